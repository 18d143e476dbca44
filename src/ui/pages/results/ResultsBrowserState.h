#pragma once

#include "app/AppModel.h"
#include "app/AppPage.h"
#include "core/index/ScanIndex.h"
#include "core/records/Models.h"
#include "core/rules/CleanupOpportunity.h"
#include "ui/kit/ModelSubscription.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brivane::ui {

// The decisions of the results browser, as plain functions of its view state and of the model members
// it reads, so that tables can pin each one.
namespace results {

// Looks a text up by key in the current language.
using Translate = std::function<std::string(std::string_view)>;

inline constexpr std::int64_t bytesPerMegabyte = 1'048'576;

// The seven filter members the user edits. The texts "all" and the empty query, and 0 for the two
// numbers, mean no restriction.
struct FilterMembers {
    std::string query;
    std::string risk{"all"};
    std::string category{"all"};
    std::string kind{"all"};
    std::int64_t minimumSize = 0;
    std::int64_t unusedDays = 0;
    std::string location{"all"};
    bool operator==(const FilterMembers&) const = default;
};

// What the filter takes from the model: the page shown, the settings, and the open opportunity.
struct ModelInputs {
    app::AppPage page = app::AppPage::smart;
    std::int64_t largeFileMinimumMB = 100;
    bool showHiddenResults = true;
    std::optional<std::string> opportunityID;
};

// `megabytes` x 1,048,576 bytes, the large page's size floor. A stored value so large that the product
// leaves the 64-bit range saturates; a negative one means no floor.
std::int64_t largeFileFloorBytes(std::int64_t megabytes) noexcept;

// The query the rows are loaded with.
ResultFilter buildFilter(const FilterMembers& members, const ModelInputs& inputs);
// The filter that opening an opportunity loads at once: the opportunity alone, with the fields the
// browser derives from the settings, so that the browser's own filter for the same state is equal
// and the first page shown is already the right one.
ResultFilter opportunityFilter(const std::string& opportunityID, bool showHiddenResults);
int activeFilterCount(const FilterMembers& members);
bool guided(const FilterMembers& members, const ModelInputs& inputs, bool showSuggestions);

// The age picker's choices: 0 (all), then 90, 180, 365, 730 and the stored default when it is at
// least 1, without duplicates, ascending.
std::vector<std::int64_t> ageOptions(std::int64_t storedUnusedDays);

// One choice of a picker: its value and its text.
struct Option {
    QVariant value;
    QString text;
    bool operator==(const Option&) const = default;
};
// "≥ " and the file-style byte count.
QString sizeText(std::int64_t bytes, const QLocale& locale);
std::vector<Option> sizeOptions(app::AppPage page, std::int64_t largeFileMinimumMB, const Translate& t,
                                const QLocale& locale);
std::vector<Option> ageOptionList(std::int64_t storedUnusedDays, const Translate& t);
std::vector<Option> categoryOptions(const Translate& t);
std::vector<Option> kindOptions(const Translate& t);
std::vector<Option> riskOptions(const Translate& t);

// Whether a folder exists on this machine (stat() succeeds).
using FolderExists = std::function<bool(const std::string& path)>;
bool folderExists(const std::string& path);

// The macOS places the location picker offers only where they exist: /Applications, /Library,
// /System, /private and the home's Library.
std::vector<std::string> macPlaces(const std::string& home);

// The folders the location picker offers: the home folder, those of `macPlaces` that `exists`
// finds, the usual folders of the home (Downloads, Desktop, Documents, .npm), the Linux places
// (~/.cache, ~/.config, ~/.local/share, /usr, /opt, /var), the chosen roots and the location of the
// model's filter; without duplicates, in ascending text order.
std::vector<std::string> locationOptions(const std::string& home, const std::vector<std::string>& roots,
                                         const std::optional<std::string>& filterLocation,
                                         const FolderExists& exists = folderExists);

// One removable chip of an advanced filter in force: which member it clears, and its title.
struct Chip {
    std::string member;
    QString title;
    bool operator==(const Chip&) const = default;
};
std::vector<Chip> chips(const FilterMembers& members, const Translate& t, const QLocale& locale);
// Clears the one member a chip names; any other name changes nothing.
void clearChip(FilterMembers& members, std::string_view member);
// The label of the filters toggle: "Filters", and " (N)" once a filter is active.
QString filtersLabel(int activeCount, const Translate& t);

// The title and subtitle of the header.
struct Heading {
    QString title;
    QString subtitle;
    bool operator==(const Heading&) const = default;
};
Heading heading(app::AppPage page, const std::optional<CleanupOpportunity>& opportunity,
                std::int64_t largeFileMinimumMB, const Translate& t, const QLocale& locale);
// The label of the group selection button.
QString selectGroupLabel(std::int64_t files, const Translate& t);

// The count line above the rows; while the rows are shown and their total is still counted, the
// counting text.
QString countLine(std::int64_t total, const Translate& t, const QLocale& locale);
QString countingLine(const Translate& t);
// What is known of the total while it is counted: the rows up to the end of the page, and one more
// when the page is full (more may follow).
std::int64_t totalAtLeast(std::int64_t offset, std::int64_t pageCount);

// The list without rows: on the duplicates page, with nothing the user filters by and no opportunity
// open, what the scan did about duplicates (a quick scan compares no contents, a deep one may have hit
// its limit); otherwise that no file matches the filters. An empty detail key means no detail.
struct EmptyList {
    std::string_view symbol;
    std::string_view titleKey;
    std::string_view detailKey;
    bool operator==(const EmptyList&) const = default;
};
EmptyList emptyList(app::AppPage page, int activeFilters, bool opportunityOpen, const ScanReport* report);

// The pager: whether it is shown, its range text, and where previous and next lead.
bool pagerShown(bool isGuided, std::int64_t total, bool loading);
// An absent total (still counted) shows as an ellipsis.
QString rangeText(std::int64_t offset, std::int64_t pageCount, std::optional<std::int64_t> total,
                  const Translate& t, const QLocale& locale);
std::int64_t previousOffset(std::int64_t offset);
bool hasNextPage(std::int64_t offset, std::int64_t pageCount, std::int64_t total);

// The summary line of the selection bar.
QString selectionSummary(std::int64_t selectedCount, std::int64_t selectedBytes, const Translate& t,
                         const QLocale& locale);

// The rows of the duplicates page, grouped (the results area lays its rows out by them).
using app::DuplicateGroup;
using app::duplicateGroups;

// The location a row shows: the record's folder, the home folder written as "~".
QString rowLocation(const std::string& path, const QString& home);
// The colour of a category's icon: "mint", "blue", "purple", "amber" or "secondary".
std::string_view categoryColor(FileCategory category);
// The dependency note of the detail sheet: a duplicate with a path component exactly "node_modules".
bool showsDependencyNote(const FileRecord& record);

} // namespace results

// The view state of the results browser and what follows from it, for the QML page. It holds the seven
// filter members and the mode and sheet flags, reads the model members the filter depends on, and
// announces `reloadRequested` exactly when the filter it computes differs, field by field, from the
// last one it announced (and once when the page is shown): the page answers with the model's
// refreshResults. It also carries the page's reactions to page and opportunity changes.
class ResultsBrowserState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY membersChanged)
    Q_PROPERTY(QString risk READ risk WRITE setRisk NOTIFY membersChanged)
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY membersChanged)
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY membersChanged)
    Q_PROPERTY(qint64 minimumSize READ minimumSize WRITE setMinimumSize NOTIFY membersChanged)
    Q_PROPERTY(qint64 unusedDays READ unusedDays WRITE setUnusedDays NOTIFY membersChanged)
    Q_PROPERTY(QString location READ location WRITE setLocation NOTIFY membersChanged)
    Q_PROPERTY(bool showSuggestions READ showSuggestions WRITE setShowSuggestions NOTIFY flagsChanged)
    Q_PROPERTY(bool advancedFilters READ advancedFilters WRITE setAdvancedFilters NOTIFY flagsChanged)
    Q_PROPERTY(bool showGroupImpact READ showGroupImpact WRITE setShowGroupImpact NOTIFY flagsChanged)
    Q_PROPERTY(bool showCoverage READ showCoverage WRITE setShowCoverage NOTIFY flagsChanged)
    Q_PROPERTY(int activeFilterCount READ activeFilterCount NOTIFY membersChanged)
    Q_PROPERTY(bool guided READ guided NOTIFY derivedChanged)
    Q_PROPERTY(brivane::app::ResultFilterValue filter READ filter NOTIFY derivedChanged)
    Q_PROPERTY(QString filtersLabel READ filtersLabel NOTIFY derivedChanged)
    Q_PROPERTY(QVariantList chips READ chips NOTIFY derivedChanged)
    Q_PROPERTY(QVariantList sizeOptions READ sizeOptions NOTIFY derivedChanged)
    Q_PROPERTY(QVariantList ageOptions READ ageOptions NOTIFY derivedChanged)
    Q_PROPERTY(QVariantList locationOptions READ locationOptions NOTIFY derivedChanged)
    Q_PROPERTY(QVariantList categoryOptions READ categoryOptions NOTIFY derivedChanged)
    Q_PROPERTY(QVariantList kindOptions READ kindOptions NOTIFY derivedChanged)
    Q_PROPERTY(QVariantList riskOptions READ riskOptions NOTIFY derivedChanged)
    Q_PROPERTY(QString title READ title NOTIFY derivedChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY derivedChanged)
    Q_PROPERTY(bool hasOpportunity READ hasOpportunity NOTIFY derivedChanged)
    Q_PROPERTY(QString selectGroupLabel READ selectGroupLabel NOTIFY derivedChanged)
    Q_PROPERTY(QString impactText READ impactText NOTIFY derivedChanged)
    Q_PROPERTY(QString countLine READ countLine NOTIFY derivedChanged)
    Q_PROPERTY(QString emptySymbol READ emptySymbol NOTIFY derivedChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY derivedChanged)
    Q_PROPERTY(QString emptyDetail READ emptyDetail NOTIFY derivedChanged)
    Q_PROPERTY(bool pagerShown READ pagerShown NOTIFY derivedChanged)
    Q_PROPERTY(QString rangeText READ rangeText NOTIFY derivedChanged)
    Q_PROPERTY(bool hasPrevious READ hasPrevious NOTIFY derivedChanged)
    Q_PROPERTY(bool hasNext READ hasNext NOTIFY derivedChanged)
    Q_PROPERTY(qint64 previousOffset READ previousOffset NOTIFY derivedChanged)
    Q_PROPERTY(qint64 nextOffset READ nextOffset NOTIFY derivedChanged)
    Q_PROPERTY(bool pageHasAssisted READ pageHasAssisted NOTIFY derivedChanged)
    Q_PROPERTY(QString selectionSummary READ selectionSummary NOTIFY derivedChanged)
    Q_PROPERTY(bool hasSelectableSelection READ hasSelectableSelection NOTIFY derivedChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY derivedChanged)
    Q_PROPERTY(bool hasReport READ hasReport NOTIFY derivedChanged)
    Q_PROPERTY(QString coverageText READ coverageText NOTIFY derivedChanged)
    Q_PROPERTY(bool partialReport READ partialReport NOTIFY derivedChanged)
    Q_PROPERTY(bool reportHasIssues READ reportHasIssues NOTIFY derivedChanged)
    Q_PROPERTY(double opportunityFiles READ opportunityFiles NOTIFY derivedChanged)
    Q_PROPERTY(int reloadCount READ reloadCount NOTIFY reloadRequested)

public:
    explicit ResultsBrowserState(QObject* parent = nullptr);

    QObject* model() const;
    void setModel(QObject* model);
    app::AppModel* appModel() const { return model_.get(); }

    QString query() const;
    void setQuery(const QString& value);
    QString risk() const;
    void setRisk(const QString& value);
    QString category() const;
    void setCategory(const QString& value);
    QString kind() const;
    void setKind(const QString& value);
    qint64 minimumSize() const { return members_.minimumSize; }
    void setMinimumSize(qint64 value);
    qint64 unusedDays() const { return members_.unusedDays; }
    void setUnusedDays(qint64 value);
    QString location() const;
    void setLocation(const QString& value);
    bool showSuggestions() const { return showSuggestions_; }
    void setShowSuggestions(bool value);
    bool advancedFilters() const { return advancedFilters_; }
    void setAdvancedFilters(bool value);
    bool showGroupImpact() const { return showGroupImpact_; }
    void setShowGroupImpact(bool value);
    bool showCoverage() const { return showCoverage_; }
    void setShowCoverage(bool value);

    const results::FilterMembers& members() const { return members_; }
    results::ModelInputs inputs() const;
    ResultFilter currentFilter() const;

    int activeFilterCount() const;
    bool guided() const;
    app::ResultFilterValue filter() const;
    QString filtersLabel() const;
    QVariantList chips() const;
    QVariantList sizeOptions() const;
    QVariantList ageOptions() const;
    QVariantList locationOptions() const;
    QVariantList categoryOptions() const;
    QVariantList kindOptions() const;
    QVariantList riskOptions() const;
    QString title() const;
    QString subtitle() const;
    bool hasOpportunity() const;
    QString selectGroupLabel() const;
    QString impactText() const;
    QString countLine() const;
    QString emptySymbol() const;
    QString emptyTitle() const;
    QString emptyDetail() const;
    bool pagerShown() const;
    QString rangeText() const;
    bool hasPrevious() const;
    bool hasNext() const;
    qint64 previousOffset() const;
    qint64 nextOffset() const;
    bool pageHasAssisted() const;
    QString selectionSummary() const;
    bool hasSelectableSelection() const;
    int selectedCount() const;
    bool hasReport() const;
    // The coverage strip's count of examined files.
    QString coverageText() const;
    bool partialReport() const;
    bool reportHasIssues() const;
    // The open group's file count as a number of QML: a double, exact below 2^53.
    double opportunityFiles() const;
    int reloadCount() const { return reloadCount_; }

    // Returns the seven filter members to their initial values; the flags stay.
    Q_INVOKABLE void resetFilters();
    Q_INVOKABLE void clearChip(const QString& member);
    // The page was shown: takes location and category from the model's filter and asks for the first
    // load. Until then no reload is announced and the model's changes cause no reaction.
    Q_INVOKABLE void pageShown();
    // The page was hidden: no reload is announced until it is shown again.
    Q_INVOKABLE void pageHidden();
    // The file name of a path (for chips and the preview title).
    Q_INVOKABLE QString lastComponent(const QString& path) const;

signals:
    void modelChanged();
    void membersChanged();
    void flagsChanged();
    void derivedChanged();
    // The rows must be loaded again with `filter` from offset 0 (debounced).
    void reloadRequested(const brivane::app::ResultFilterValue& filter);
    // The list must scroll back to its top (a new filter, or another page offset).
    void scrollToTop();

private:
    void membersEdited();
    void modelFilterChanged();
    void pageChanged();
    void evaluate();
    // The total, or while it is counted what is known of it.
    std::int64_t knownTotal() const;
    QString text(std::string_view key) const;
    results::Translate translator() const;

    ModelSubscription model_;
    results::FilterMembers members_;
    bool showSuggestions_ = true;
    bool advancedFilters_ = false;
    bool showGroupImpact_ = false;
    bool showCoverage_ = false;
    bool shown_ = false;
    std::optional<ResultFilter> announced_;
    std::optional<std::string> lastOpportunityID_;
    std::optional<std::string> lastLocation_;
    // Which macOS places exist, looked up once per home (the picker asks on every change).
    mutable std::optional<std::pair<std::string, std::set<std::string>>> existingPlaces_;
    app::AppPage lastPage_ = app::AppPage::home;
    int reloadCount_ = 0;
};

} // namespace brivane::ui
