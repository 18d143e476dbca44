/*
 * Holds the filter choices of the results pages and derives everything the page shows around its
 * list: options, chips, headings, counts and paging. The functions in the results namespace
 * compute from plain values; ResultsBrowserState gathers those values from its members and the
 * bound model and hands the results to QML. Edits and model signals meet in evaluate(), which
 * refreshes the derived values and, while the page is shown, queues a check that requests a reload
 * only for a changed filter. pageShown() must run before any reload is requested.
 */
#include "ui/pages/results/ResultsBrowserState.h"

#include "app/AppModel.h"
#include "app/Localization.h"
#include "app/QtText.h"
#include "core/rules/OperationLimits.h"
#include "ui/kit/DesignSystem.h"

#include <QMetaObject>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace brivane::ui {

using app::qtText;

namespace results {

namespace {

// "/a/b/" gives "b", "/" stays "/", and a text without a slash comes back whole.
std::string lastPathComponent(const std::string& path) {
    std::string_view view(path);
    while (view.size() > 1 && view.back() == '/') {
        view.remove_suffix(1);
    }
    const auto slash = view.rfind('/');
    if (slash == std::string_view::npos || view.size() == 1) {
        return std::string(view);
    }
    return std::string(view.substr(slash + 1));
}

// The text of a category, which for the large files is the one key that differs from the raw value.
std::string categoryTextKey(std::string_view raw) {
    return raw == "largeFiles" ? "large" : std::string(raw);
}

} // namespace

std::int64_t largeFileFloorBytes(std::int64_t megabytes) noexcept {
    if (megabytes <= 0) {
        return 0;
    }
    // The largest count that can still be multiplied. Testing against it first avoids signed
    // overflow, and larger settings are held at the maximum.
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max() / bytesPerMegabyte;
    if (megabytes > largest) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return megabytes * bytesPerMegabyte;
}

// Joins what the user chose on the page (members) with what the model dictates (inputs): the page,
// the opened opportunity and the settings.
ResultFilter buildFilter(const FilterMembers& members, const ModelInputs& inputs) {
    ResultFilter filter;
    filter.query = members.query;
    filter.sortByAllocated = true;
    filter.risk = parse<RiskLevel>(members.risk);
    filter.category = parse<FileCategory>(members.category);
    filter.kind = parse<FileKind>(members.kind);
    if (inputs.page == app::AppPage::large) {
        // The stricter limit wins on the large files page. With a setting of 100 MB, the choice 0
        // still means 100 MB, while a choice of 1024 MB raises the limit to that.
        filter.minimumSize = std::max(members.minimumSize, largeFileFloorBytes(inputs.largeFileMinimumMB));
    } else {
        filter.minimumSize = std::max<std::int64_t>(members.minimumSize, 0);
    }
    // "all" is the members' word for no restriction; the filter expresses the same by leaving the
    // location empty.
    if (members.location != "all") {
        filter.location = members.location;
    }
    filter.duplicatesOnly = inputs.page == app::AppPage::duplicates;
    filter.opportunityID = inputs.opportunityID;
    filter.unusedDays = members.unusedDays;
    filter.hideHidden = !inputs.showHiddenResults;
    return filter;
}

// Goes through buildFilter() with untouched members, so it gives the filter that the browser
// itself builds for this opportunity when nothing else is chosen.
ResultFilter opportunityFilter(const std::string& opportunityID, bool showHiddenResults) {
    ModelInputs inputs;
    inputs.page = app::AppPage::smart;
    inputs.showHiddenResults = showHiddenResults;
    inputs.opportunityID = opportunityID;
    return buildFilter(FilterMembers{}, inputs);
}

// Counts the members that differ from their neutral value, each once. A query, a kind and an age
// of 90 days give 3; the page and the opportunity do not count, as they are not choices made in
// the filter panel.
int activeFilterCount(const FilterMembers& members) {
    int count = 0;
    count += members.query.empty() ? 0 : 1;
    count += members.risk != "all" ? 1 : 0;
    count += members.category != "all" ? 1 : 0;
    count += members.kind != "all" ? 1 : 0;
    count += members.minimumSize > 0 ? 1 : 0;
    count += members.location != "all" ? 1 : 0;
    count += members.unusedDays > 0 ? 1 : 0;
    return count;
}

// Suggestions take the place of the list only on the smart page and only while nothing narrows the
// results, be it an opportunity or a single filter.
bool guided(const FilterMembers& members, const ModelInputs& inputs, bool showSuggestions) {
    return inputs.page == app::AppPage::smart && showSuggestions && !inputs.opportunityID.has_value() &&
           activeFilterCount(members) == 0;
}

std::vector<std::int64_t> ageOptions(std::int64_t storedUnusedDays) {
    // The set sorts and drops duplicates: a stored 200 gives 0, 90, 180, 200, 365, 730, while a
    // stored 365 adds nothing.
    std::set<std::int64_t> days{90, 180, 365, 730};
    if (storedUnusedDays >= 1) {
        days.insert(storedUnusedDays);
    }
    // 0 stands for no age limit and goes first. A stored value below 1 was not inserted above, so
    // 0 cannot appear twice.
    std::vector<std::int64_t> options{0};
    options.insert(options.end(), days.begin(), days.end());
    return options;
}

QString sizeText(std::int64_t bytes, const QLocale& locale) {
    return QString(QChar(0x2265)) + QLatin1Char(' ') + byteCount(bytes, locale);
}

std::vector<Option> sizeOptions(app::AppPage page, std::int64_t largeFileMinimumMB, const Translate& t,
                                const QLocale& locale) {
    const bool large = page == app::AppPage::large;
    std::vector<Option> options;
    // The value 0 means no choice of one's own. On the large files page buildFilter() raises it to
    // the floor from the settings, so the entry shows that floor instead of "all".
    options.push_back({QVariant(qint64{0}),
                       large ? sizeText(largeFileFloorBytes(largeFileMinimumMB), locale) : qtText(t("all"))});
    for (const std::int64_t megabytes : {10, 100, 1024, 10240}) {
        // Sizes up to the floor would select the same files as the first entry. With a setting of
        // 100 the list is the floor, 1024 and 10240.
        if (large && megabytes <= largeFileMinimumMB) {
            continue;
        }
        const std::int64_t bytes = megabytes * bytesPerMegabyte;
        options.push_back({QVariant(qint64{bytes}), sizeText(bytes, locale)});
    }
    return options;
}

std::vector<Option> ageOptionList(std::int64_t storedUnusedDays, const Translate& t) {
    std::vector<Option> options;
    for (const std::int64_t days : ageOptions(storedUnusedDays)) {
        options.push_back({QVariant(qint64{days}),
                           days == 0 ? qtText(t("all")) : countText(days, "filter.days", QLocale(), t)});
    }
    return options;
}

std::vector<Option> categoryOptions(const Translate& t) {
    std::vector<Option> options{{QVariant(QStringLiteral("all")), qtText(t("all"))}};
    for (const FileCategory category : allCases<FileCategory>()) {
        const std::string raw(toString(category));
        // The value is the raw name that buildFilter() parses back; only the text goes through the
        // key that may differ from it.
        options.push_back({QVariant(qtText(raw)), qtText(t(categoryTextKey(raw)))});
    }
    return options;
}

std::vector<Option> kindOptions(const Translate& t) {
    std::vector<Option> options{{QVariant(QStringLiteral("all")), qtText(t("all"))}};
    for (const FileKind kind : allCases<FileKind>()) {
        const std::string raw(toString(kind));
        options.push_back({QVariant(qtText(raw)), qtText(t("kind." + raw))});
    }
    return options;
}

std::vector<Option> riskOptions(const Translate& t) {
    std::vector<Option> options;
    // Each tag serves both as the option's value and as the key of its text.
    for (const char* tag : {"all", "assisted", "review", "protected"}) {
        options.push_back({QVariant(QString::fromLatin1(tag)), qtText(t(tag))});
    }
    return options;
}

bool folderExists(const std::string& path) {
    struct stat status {};
    // stat follows links, and a path it cannot reach, for lack of rights too, counts as absent.
    return ::stat(path.c_str(), &status) == 0;
}

std::vector<std::string> macPlaces(const std::string& home) {
    // A home of "/" becomes an empty base, so that the last entry reads "/Library" and not
    // "//Library".
    const std::string base = home == "/" ? std::string() : home;
    return {"/Applications", "/Library", "/System", "/private", base + "/Library"};
}

std::vector<std::string> locationOptions(const std::string& home, const std::vector<std::string>& roots,
                                         const std::optional<std::string>& filterLocation,
                                         const FolderExists& exists) {
    // The set merges places that arrive by several ways, such as a scan root that is also the
    // home, and returns them in byte order of their paths.
    std::set<std::string> paths{home};
    for (const std::string& place : macPlaces(home)) {
        // Only these places are tested for existence; the folders further down are offered whether
        // or not they exist.
        if (exists(place)) {
            paths.insert(place);
        }
    }
    const std::string base = home == "/" ? std::string() : home;
    for (const char* folder : {"Downloads", "Desktop", "Documents", ".npm"}) {
        paths.insert(base + "/" + folder);
    }
    // The Linux homes keep caches, settings and application data in these folders; the system's
    // programs and variable data lie in the others.
    for (const char* folder : {".cache", ".config", ".local/share"}) {
        paths.insert(base + "/" + folder);
    }
    for (const char* folder : {"/usr", "/opt", "/var"}) {
        paths.insert(folder);
    }
    paths.insert(roots.begin(), roots.end());
    // The model's current location always gets an entry, so that the selection has something to
    // point at even for a folder deep in the tree.
    if (filterLocation) {
        paths.insert(*filterLocation);
    }
    return {paths.begin(), paths.end()};
}

// Gives one chip for each active member except the query and the risk, which activeFilterCount()
// does count. The number in the filter label can therefore exceed the number of chips.
std::vector<Chip> chips(const FilterMembers& members, const Translate& t, const QLocale& locale) {
    std::vector<Chip> result;
    if (members.category != "all") {
        const auto category = parse<FileCategory>(members.category);
        // A name that parse does not know has no text of its own and is shown as "other"; the
        // member keeps its value.
        result.push_back(
            {"category", qtText(t(category ? categoryTextKey(members.category) : std::string("other")))});
    }
    if (members.kind != "all") {
        result.push_back({"kind", qtText(t("kind." + members.kind))});
    }
    if (members.minimumSize > 0) {
        result.push_back({"minimumSize", sizeText(members.minimumSize, locale)});
    }
    if (members.location != "all") {
        result.push_back({"location", qtText(lastPathComponent(members.location))});
    }
    if (members.unusedDays > 0) {
        result.push_back({"unusedDays", qtText(t("filter.unused")) + QLatin1Char(' ') +
                                            countText(members.unusedDays, "filter.days", locale, t)});
    }
    return result;
}

// The names are those that chips() hands out, so a new chip needs a branch here as well. An
// unknown name changes nothing.
void clearChip(FilterMembers& members, std::string_view member) {
    if (member == "category") {
        members.category = "all";
    } else if (member == "kind") {
        members.kind = "all";
    } else if (member == "minimumSize") {
        members.minimumSize = 0;
    } else if (member == "location") {
        members.location = "all";
    } else if (member == "unusedDays") {
        members.unusedDays = 0;
    }
}

QString filtersLabel(int activeCount, const Translate& t) {
    QString label = qtText(t("ui.filters"));
    // No number is added at zero; three active filters append " (3)".
    if (activeCount >= 1) {
        label += QStringLiteral(" (%1)").arg(activeCount);
    }
    return label;
}

Heading heading(app::AppPage page, const std::optional<CleanupOpportunity>& opportunity,
                std::int64_t largeFileMinimumMB, const Translate& t, const QLocale& locale) {
    // An opened opportunity takes over the whole heading, whatever the page. Its subtitle joins
    // the number of files and their estimated size.
    if (opportunity) {
        return {qtText(t(opportunity->descriptor.titleKey)),
                countText(opportunity->files, "files", locale, t) + QStringLiteral(" \u00B7 ") +
                    byteCount(opportunity->allocatedEstimate, locale)};
    }
    Heading result{qtText(t(toString(page))), {}};
    switch (page) {
    case app::AppPage::large:
        // The translated text carries "%@" where the size floor belongs. It is the same floor that
        // buildFilter() applies, so heading and list agree.
        result.subtitle =
            qtText(t("ui.large.subtitle"))
                .replace(QStringLiteral("%@"), byteCount(largeFileFloorBytes(largeFileMinimumMB), locale));
        break;
    case app::AppPage::duplicates:
        result.subtitle = qtText(t("duplicate.note"));
        break;
    default:
        result.subtitle = qtText(t("ui.results.subtitle"));
        break;
    }
    return result;
}

QString selectGroupLabel(std::int64_t files, const Translate& t) {
    // A group of exactly the maximum still gets the plain label; one file more switches to the
    // batch wording.
    return qtText(
        t(files > OperationLimits::maximumSelectionFiles ? "selection.batch" : "opportunity.selectGroup"));
}

QString countLine(std::int64_t total, const Translate& t, const QLocale& locale) {
    return countText(total, "filter.matches", locale, t);
}

QString countingLine(const Translate& t) {
    return qtText(t("filter.counting"));
}

std::int64_t totalAtLeast(std::int64_t offset, std::int64_t pageCount) {
    // A lower bound for use while the count is still running: a full page may be followed by more,
    // so it adds one. Were a page 100 rows, offset 200 with 100 rows would give 301 and allow a
    // next page, while 40 rows would give 240 and end there.
    return offset + pageCount + (pageCount >= OperationLimits::resultPageSize ? 1 : 0);
}

EmptyList emptyList(app::AppPage page, int activeFilters, bool opportunityOpen, const ScanReport* report) {
    // An empty list is put down to the filters unless the duplicates page is unfiltered, has no
    // opportunity open and has a report behind it. Only then can the report explain why there are
    // no duplicates.
    if (page != app::AppPage::duplicates || activeFilters > 0 || opportunityOpen || report == nullptr) {
        return {"line.3.horizontal.decrease.circle", "filter.empty", "filter.empty.detail"};
    }
    if (report->mode == ScanMode::quick) {
        return {"square.on.square", "duplicate.none", "duplicate.deep"};
    }
    // The detail key is empty when the comparison was complete; emptyDetail() turns that into an
    // empty text without a lookup.
    return {"square.on.square", "duplicate.none",
            report->duplicateComparisonLimited ? "duplicate.limit" : ""};
}

bool pagerShown(bool isGuided, std::int64_t total, bool loading) {
    // While rows are loading the pager stays visible even if the known total fits on one page.
    return !isGuided && (total > OperationLimits::resultPageSize || loading);
}

QString rangeText(std::int64_t offset, std::int64_t pageCount, std::optional<std::int64_t> total,
                  const Translate& t, const QLocale& locale) {
    // With a known total the first number cannot exceed it, so an empty result reads 0–0 of 0.
    // Without one, it moves past the offset only if the page has rows. Offset 200 with 40 rows of
    // 240 reads 201–240 of 240.
    const std::int64_t first = total ? std::min(offset + 1, *total) : offset + (pageCount > 0 ? 1 : 0);
    return integerText(first, locale) + QChar(0x2013) + integerText(offset + pageCount, locale) +
           QLatin1Char(' ') + qtText(t("of")) + QLatin1Char(' ') +
           (total ? integerText(*total, locale) : QString(QChar(0x2026)));
}

std::int64_t previousOffset(std::int64_t offset) {
    // Held at 0, so an offset that is not a multiple of the page size still leads back to the
    // first page.
    return std::max<std::int64_t>(offset - OperationLimits::resultPageSize, 0);
}

bool hasNextPage(std::int64_t offset, std::int64_t pageCount, std::int64_t total) {
    return offset + pageCount < total;
}

QString selectionSummary(std::int64_t selectedCount, std::int64_t selectedBytes, const Translate& t,
                         const QLocale& locale) {
    if (selectedCount <= 0) {
        return qtText(t("guided.choose"));
    }
    return countText(selectedCount, "selected", locale, t) + QStringLiteral(" \u00B7 ") +
           byteCount(selectedBytes, locale);
}

QString rowLocation(const std::string& path, const QString& home) {
    std::string_view view(path);
    const auto slash = view.rfind('/');
    std::string parent = slash == std::string_view::npos ? std::string() : std::string(view.substr(0, slash));
    // For "/b" the cut leaves nothing although the parent is the root, so it is put back. A path
    // without any slash keeps an empty parent.
    if (parent.empty() && slash == 0) {
        parent = "/";
    }
    return displayPath(QString::fromStdString(parent), home);
}

std::string_view categoryColor(FileCategory category) {
    switch (category) {
    case FileCategory::diagnostics:
    case FileCategory::caches:
        return "mint";
    case FileCategory::downloads:
    case FileCategory::largeFiles:
    case FileCategory::aiData:
        return "blue";
    case FileCategory::duplicates:
    case FileCategory::applicationData:
        return "purple";
    case FileCategory::developer:
        return "amber";
    case FileCategory::systemFiles:
    case FileCategory::other:
        // These categories share the return below, which also answers a value outside the enum.
        // Without a default branch, the compiler can warn when a new category is not handled.
        break;
    }
    return "secondary";
}

// Applies to duplicates only, and only to a whole path component: "/a/node_modules/x" counts,
// "/a/my_node_modules/x" does not.
bool showsDependencyNote(const FileRecord& record) {
    if (!record.duplicateGroup) {
        return false;
    }
    const std::string& path = record.url.path();
    std::size_t start = 0;
    // After a trailing slash start equals the size; the search then finds nothing, the component
    // is empty and the loop ends below.
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const auto component =
            std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component == "node_modules") {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

} // namespace results

namespace {

QVariantList optionList(const std::vector<results::Option>& options) {
    QVariantList list;
    for (const auto& option : options) {
        list.push_back(
            QVariantMap{{QStringLiteral("value"), option.value}, {QStringLiteral("text"), option.text}});
    }
    return list;
}

} // namespace

ResultsBrowserState::ResultsBrowserState(QObject* parent) : QObject(parent) {}

QObject* ResultsBrowserState::model() const {
    return model_.get();
}

void ResultsBrowserState::setModel(QObject* object) {
    if (!model_.bind(object)) {
        return;
    }
    if (app::AppModel* model = model_.get()) {
        // The last known values are taken before the signals are connected, so that the handlers
        // react only to differences from the state found here.
        lastPage_ = model->page();
        lastOpportunityID_ = model->results()->resultFilter().opportunityID;
        lastLocation_ = model->results()->resultFilter().location;
        // Used for every signal that may alter a derived value, whether or not it touches the
        // filter. The arrival of new rows calls it too, and causes no further reload because the
        // filter is then equal to the announced one.
        auto derived = [this] { evaluate(); };
        model_.connect(model, &app::AppModel::pageChanged, this, [this] { pageChanged(); });
        app::ResultsArea* results = model->results();
        model_.connect(results, &app::ResultsArea::resultFilterChanged, this,
                       [this] { modelFilterChanged(); });
        // The offset is not part of the filter, so paging refreshes the values and scrolls up
        // without going through evaluate().
        model_.connect(results, &app::ResultsArea::resultOffsetChanged, this, [this] {
            emit derivedChanged();
            emit scrollToTop();
        });
        for (auto signal :
             {&app::SettingsArea::largeFileMinimumMBChanged, &app::SettingsArea::showHiddenResultsChanged,
              &app::SettingsArea::unusedDaysChanged, &app::SettingsArea::languageChanged}) {
            model_.connect(model->settings(), signal, this, derived);
        }
        model_.connect(model->scan(), &app::ScanArea::rootsChanged, this, derived);
        for (auto signal :
             {&app::ResultsArea::currentOpportunityChanged, &app::ResultsArea::resultTotalChanged,
              &app::ResultsArea::resultFilesChanged, &app::ResultsArea::loadingResultsChanged,
              &app::ResultsArea::countingResultsChanged, &app::ResultsArea::selectedChanged,
              &app::ResultsArea::selectedBytesChanged, &app::ResultsArea::reportChanged}) {
            model_.connect(results, signal, this, derived);
        }
    }
    emit modelChanged();
    emit derivedChanged();
}

QString ResultsBrowserState::query() const {
    return qtText(members_.query);
}
QString ResultsBrowserState::risk() const {
    return qtText(members_.risk);
}
QString ResultsBrowserState::category() const {
    return qtText(members_.category);
}
QString ResultsBrowserState::kind() const {
    return qtText(members_.kind);
}
QString ResultsBrowserState::location() const {
    return qtText(members_.location);
}

void ResultsBrowserState::setQuery(const QString& value) {
    std::string text = value.toStdString();
    // An equal value ends here, in this setter and in those that follow. A control that writes
    // back what it has just read thus starts no new round of signals.
    if (members_.query == text) {
        return;
    }
    members_.query = std::move(text);
    membersEdited();
}
void ResultsBrowserState::setRisk(const QString& value) {
    std::string text = value.toStdString();
    if (members_.risk == text) {
        return;
    }
    members_.risk = std::move(text);
    membersEdited();
}
void ResultsBrowserState::setCategory(const QString& value) {
    std::string text = value.toStdString();
    if (members_.category == text) {
        return;
    }
    members_.category = std::move(text);
    membersEdited();
}
void ResultsBrowserState::setKind(const QString& value) {
    std::string text = value.toStdString();
    if (members_.kind == text) {
        return;
    }
    members_.kind = std::move(text);
    membersEdited();
}
void ResultsBrowserState::setMinimumSize(qint64 value) {
    if (members_.minimumSize == value) {
        return;
    }
    members_.minimumSize = value;
    membersEdited();
}
void ResultsBrowserState::setUnusedDays(qint64 value) {
    if (members_.unusedDays == value) {
        return;
    }
    members_.unusedDays = value;
    membersEdited();
}
void ResultsBrowserState::setLocation(const QString& value) {
    std::string text = value.toStdString();
    if (members_.location == text) {
        return;
    }
    members_.location = std::move(text);
    membersEdited();
}

void ResultsBrowserState::setShowSuggestions(bool value) {
    if (showSuggestions_ != value) {
        showSuggestions_ = value;
        emit flagsChanged();
        // guided() depends on this flag, so the derived values must be announced as well. The
        // flags below affect no derived value computed here and only announce themselves.
        evaluate();
    }
}
void ResultsBrowserState::setAdvancedFilters(bool value) {
    if (advancedFilters_ != value) {
        advancedFilters_ = value;
        emit flagsChanged();
    }
}
void ResultsBrowserState::setShowGroupImpact(bool value) {
    if (showGroupImpact_ != value) {
        showGroupImpact_ = value;
        emit flagsChanged();
    }
}
void ResultsBrowserState::setShowCoverage(bool value) {
    if (showCoverage_ != value) {
        showCoverage_ = value;
        emit flagsChanged();
    }
}

// Read afresh at each call, so nothing here can lag behind the model. Without a model the defaults
// of ModelInputs apply. The opportunity comes from the model's filter because no member of this
// object holds it.
results::ModelInputs ResultsBrowserState::inputs() const {
    results::ModelInputs inputs;
    if (model_) {
        inputs.page = model_->page();
        inputs.largeFileMinimumMB = model_->settings()->largeFileMinimumMB();
        inputs.showHiddenResults = model_->settings()->showHiddenResults();
        inputs.opportunityID = model_->results()->resultFilter().opportunityID;
    }
    return inputs;
}

ResultFilter ResultsBrowserState::currentFilter() const {
    return results::buildFilter(members_, inputs());
}

void ResultsBrowserState::membersEdited() {
    emit membersChanged();
    evaluate();
}

// Every input of the filter notifies the derived values at once; whether the rows must be reloaded is
// decided once the current event has been handled, so that the several changes of one user action
// (a page switch replaces the model's filter, then the page) announce one reload with the final value.
void ResultsBrowserState::evaluate() {
    emit derivedChanged();
    if (!shown_) {
        return;
    }
    // Naming this object as the context drops the queued call if the object is destroyed before
    // its turn.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The page may have been hidden between the queueing and this point.
            if (!shown_) {
                return;
            }
            ResultFilter filter = currentFilter();
            // Several changes in one event queue several checks. The first announces the final
            // filter, and the others find it equal and stop.
            if (announced_ && *announced_ == filter) {
                return;
            }
            // Copied here because the filter itself is moved into the signal below.
            announced_ = filter;
            ++reloadCount_;
            emit reloadRequested(app::ResultFilterValue(std::move(filter)));
            emit scrollToTop();
        },
        Qt::QueuedConnection);
}

void ResultsBrowserState::pageChanged() {
    if (!model_) {
        return;
    }
    const app::AppPage page = model_->page();
    if (page == lastPage_) {
        return;
    }
    lastPage_ = page;
    // A switch between result pages starts with clean filters. While hidden, the members are left
    // alone, since pageShown() takes location and category from the model later.
    if (shown_ && app::isResultPage(page)) {
        members_ = results::FilterMembers{};
        emit membersChanged();
        // This may call evaluate() itself; the second call below adds no second reload, as the
        // queued checks compare filters.
        setShowSuggestions(true);
    }
    evaluate();
}

// Takes over changes that others make to the model's filter. Only a new opportunity or a new
// location affects the members; other differences lead just to a fresh evaluation.
void ResultsBrowserState::modelFilterChanged() {
    if (!model_) {
        return;
    }
    const ResultFilter& filter = model_->results()->resultFilter();
    if (filter.opportunityID != lastOpportunityID_) {
        // Noted even while the page is hidden, so that a change seen then is not mistaken for a
        // new one later.
        lastOpportunityID_ = filter.opportunityID;
        if (shown_) {
            members_ = results::FilterMembers{};
            emit membersChanged();
            setShowGroupImpact(false);
        }
    }
    // Comes after the reset above, so a location that arrives together with a new opportunity is
    // kept and not wiped.
    if (filter.location != lastLocation_) {
        lastLocation_ = filter.location;
        if (shown_) {
            const std::string location = filter.location.value_or("all");
            if (members_.location != location) {
                members_.location = location;
                emit membersChanged();
            }
        }
    }
    evaluate();
}

// Adopts the location and category that the model's filter already carries, which is how
// showFolderFiles() gets its folder onto this page. The other members keep their values from the
// last visit.
void ResultsBrowserState::pageShown() {
    if (model_) {
        const ResultFilter& filter = model_->results()->resultFilter();
        members_.location = filter.location.value_or("all");
        members_.category = filter.category ? std::string(toString(*filter.category)) : std::string("all");
        lastPage_ = model_->page();
        lastOpportunityID_ = filter.opportunityID;
        lastLocation_ = filter.location;
        emit membersChanged();
    }
    // Must precede evaluate(), which queues no check for a page that is not shown.
    shown_ = true;
    // Forgetting the last announcement makes each showing request its rows, even when the filter
    // is the same as before.
    announced_.reset();
    evaluate();
}

void ResultsBrowserState::pageHidden() {
    // Checks still in the queue see this and end without a reload request.
    shown_ = false;
    announced_.reset();
}

void ResultsBrowserState::resetFilters() {
    if (members_ == results::FilterMembers{}) {
        return;
    }
    members_ = results::FilterMembers{};
    membersEdited();
}

void ResultsBrowserState::clearChip(const QString& member) {
    // The change is tried on a copy, so that an unknown name, or a chip that is already clear,
    // sends no signals.
    results::FilterMembers members = members_;
    results::clearChip(members, member.toStdString());
    if (members == members_) {
        return;
    }
    members_ = std::move(members);
    membersEdited();
}

QString ResultsBrowserState::lastComponent(const QString& path) const {
    QString text = path;
    // The length test keeps "/" itself from being chopped to nothing; "/a/b/" becomes "/a/b" and
    // then gives "b".
    while (text.size() > 1 && text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    const auto slash = text.lastIndexOf(QLatin1Char('/'));
    return slash < 0 || text.size() == 1 ? text : text.mid(slash + 1);
}

QString ResultsBrowserState::text(std::string_view key) const {
    return QString::fromStdString(model_ ? model_->text(key) : app::t(key));
}

results::Translate ResultsBrowserState::translator() const {
    // The returned function may be called after the model has gone. The guarded pointer then reads
    // null, and the texts come from the general lookup instead.
    QPointer<app::AppModel> model = model_.get();
    return [model](std::string_view key) { return model ? model->text(key) : app::t(key); };
}

int ResultsBrowserState::activeFilterCount() const {
    return results::activeFilterCount(members_);
}
bool ResultsBrowserState::guided() const {
    return results::guided(members_, inputs(), showSuggestions_);
}
app::ResultFilterValue ResultsBrowserState::filter() const {
    return app::ResultFilterValue(currentFilter());
}
QString ResultsBrowserState::filtersLabel() const {
    return results::filtersLabel(activeFilterCount(), translator());
}

QVariantList ResultsBrowserState::chips() const {
    QVariantList list;
    for (const auto& chip : results::chips(members_, translator(), QLocale())) {
        list.push_back(QVariantMap{{QStringLiteral("member"), QString::fromStdString(chip.member)},
                                   {QStringLiteral("title"), chip.title}});
    }
    return list;
}

QVariantList ResultsBrowserState::sizeOptions() const {
    const auto in = inputs();
    return optionList(results::sizeOptions(in.page, in.largeFileMinimumMB, translator(), QLocale()));
}

QVariantList ResultsBrowserState::ageOptions() const {
    // Without a model the age falls back to 365, which is among the fixed choices and so adds no
    // entry.
    return optionList(results::ageOptionList(model_ ? model_->settings()->unusedDays() : 365, translator()));
}

QVariantList ResultsBrowserState::locationOptions() const {
    const std::string home = model_ ? model_->environment().home.path() : platform::homeDirectory().path();
    std::vector<std::string> roots;
    std::optional<std::string> location;
    if (model_) {
        for (const auto& root : model_->scan()->roots()) {
            roots.push_back(root.url.path());
        }
        location = model_->results()->resultFilter().location;
    }
    QVariantList list;
    list.push_back(
        QVariantMap{{QStringLiteral("value"), QStringLiteral("all")}, {QStringLiteral("text"), text("all")}});
    const QString qtHome = QString::fromStdString(home);
    // The places are tested on disk once per home and then remembered, which keeps later calls
    // free of file system access. A folder created afterwards appears only after the home has
    // changed or in a new object.
    if (!existingPlaces_ || existingPlaces_->first != home) {
        std::set<std::string> existing;
        for (const std::string& place : results::macPlaces(home)) {
            if (results::folderExists(place)) {
                existing.insert(place);
            }
        }
        existingPlaces_.emplace(home, std::move(existing));
    }
    const std::set<std::string>& existing = existingPlaces_->second;
    const auto exists = [&existing](const std::string& path) { return existing.contains(path); };
    for (const auto& path : results::locationOptions(home, roots, location, exists)) {
        const QString qtPath = QString::fromStdString(path);
        list.push_back(QVariantMap{{QStringLiteral("value"), qtPath},
                                   {QStringLiteral("text"), displayPath(qtPath, qtHome)}});
    }
    return list;
}

QVariantList ResultsBrowserState::categoryOptions() const {
    return optionList(results::categoryOptions(translator()));
}
QVariantList ResultsBrowserState::kindOptions() const {
    return optionList(results::kindOptions(translator()));
}
QVariantList ResultsBrowserState::riskOptions() const {
    return optionList(results::riskOptions(translator()));
}

QString ResultsBrowserState::title() const {
    if (!model_) {
        return {};
    }
    return results::heading(model_->page(), model_->results()->currentOpportunity(),
                            model_->settings()->largeFileMinimumMB(), translator(), QLocale())
        .title;
}

QString ResultsBrowserState::subtitle() const {
    if (!model_) {
        return {};
    }
    return results::heading(model_->page(), model_->results()->currentOpportunity(),
                            model_->settings()->largeFileMinimumMB(), translator(), QLocale())
        .subtitle;
}

bool ResultsBrowserState::hasOpportunity() const {
    return model_ && model_->results()->currentOpportunity().has_value();
}

QString ResultsBrowserState::selectGroupLabel() const {
    const auto opportunity = model_ ? model_->results()->currentOpportunity() : std::nullopt;
    // Without an opportunity the count is 0, which gives the plain group label.
    return results::selectGroupLabel(opportunity ? opportunity->files : 0, translator());
}

QString ResultsBrowserState::impactText() const {
    const auto opportunity = model_ ? model_->results()->currentOpportunity() : std::nullopt;
    return opportunity ? text(opportunity->descriptor.consequenceKey) : QString();
}

namespace {
results::EmptyList emptyListOf(const ResultsBrowserState& state, const app::AppModel* model) {
    // Points into the model's report and is used only within this call. Without a model the page
    // counts as smart, which leads to the wording about filters.
    const ScanReport* report = model && model->results()->report() ? &*model->results()->report() : nullptr;
    return results::emptyList(model ? model->page() : app::AppPage::smart, state.activeFilterCount(),
                              model && model->results()->resultFilter().opportunityID.has_value(), report);
}
} // namespace

QString ResultsBrowserState::emptySymbol() const {
    const std::string_view symbol = emptyListOf(*this, model_.get()).symbol;
    return qtText(symbol);
}
QString ResultsBrowserState::emptyTitle() const {
    return text(emptyListOf(*this, model_.get()).titleKey);
}
QString ResultsBrowserState::emptyDetail() const {
    const std::string_view key = emptyListOf(*this, model_.get()).detailKey;
    return key.empty() ? QString() : text(key);
}

QString ResultsBrowserState::countLine() const {
    // While the count runs, the stored total is not yet the one for this filter, so a waiting text
    // is shown in its place.
    if (model_ && model_->results()->countingResults()) {
        return results::countingLine(translator());
    }
    return results::countLine(model_ ? model_->results()->resultTotal() : 0, translator(), QLocale());
}

// Needs a bound model, which pagerShown() and hasNext() test before they call it. During a count
// it returns the lower bound from totalAtLeast(), so paging works before the exact total is known.
std::int64_t ResultsBrowserState::knownTotal() const {
    const app::ResultsArea& area = *model_->results();
    return area.countingResults()
               ? results::totalAtLeast(area.resultOffset(),
                                       static_cast<std::int64_t>(area.resultFiles().size()))
               : area.resultTotal();
}

bool ResultsBrowserState::pagerShown() const {
    return model_ && results::pagerShown(guided(), knownTotal(), model_->results()->loadingResults());
}

QString ResultsBrowserState::rangeText() const {
    if (!model_) {
        return {};
    }
    const app::ResultsArea& area = *model_->results();
    // A missing total stands for a count still running, and the text then ends in an ellipsis
    // instead of a number.
    return results::rangeText(area.resultOffset(), static_cast<std::int64_t>(area.resultFiles().size()),
                              area.countingResults() ? std::nullopt : std::optional(area.resultTotal()),
                              translator(), QLocale());
}

bool ResultsBrowserState::hasPrevious() const {
    return model_ && model_->results()->resultOffset() > 0;
}

bool ResultsBrowserState::hasNext() const {
    // While counting, a full page is taken to have a successor; once the total is known, the
    // comparison is exact.
    return model_ && results::hasNextPage(model_->results()->resultOffset(),
                                          static_cast<std::int64_t>(model_->results()->resultFiles().size()),
                                          knownTotal());
}

qint64 ResultsBrowserState::previousOffset() const {
    return results::previousOffset(model_ ? model_->results()->resultOffset() : 0);
}
qint64 ResultsBrowserState::nextOffset() const {
    // Not limited by the total; hasNext() tells whether rows exist at this offset.
    return (model_ ? model_->results()->resultOffset() : 0) + OperationLimits::resultPageSize;
}

bool ResultsBrowserState::pageHasAssisted() const {
    if (!model_) {
        return false;
    }
    // Looks only at the rows of the current page, so assisted files on other pages do not count.
    const auto& files = model_->results()->resultFiles();
    return std::any_of(files.begin(), files.end(),
                       [](const FileRecord& r) { return r.risk == RiskLevel::assisted; });
}

QString ResultsBrowserState::selectionSummary() const {
    if (!model_) {
        return {};
    }
    return results::selectionSummary(static_cast<std::int64_t>(model_->results()->selected().size()),
                                     model_->results()->selectedBytes(), translator(), QLocale());
}

int ResultsBrowserState::selectedCount() const {
    return model_ ? static_cast<int>(model_->results()->selected().size()) : 0;
}

bool ResultsBrowserState::hasReport() const {
    return model_ && model_->results()->report().has_value();
}

QString ResultsBrowserState::coverageText() const {
    // Tested first because the report is optional, and reading it when empty would be undefined.
    // The two checks below rely on the same order.
    if (!hasReport()) {
        return {};
    }
    return countText(model_->results()->report()->fileCount(), "coverage.examined", QLocale(),
                     [this](std::string_view key) { return text(key); });
}

bool ResultsBrowserState::partialReport() const {
    // A scan that was cancelled and one that reached a limit both leave the figures incomplete.
    return hasReport() && (model_->results()->report()->cancelled || model_->results()->report()->limited);
}

bool ResultsBrowserState::reportHasIssues() const {
    return hasReport() && !model_->results()->report()->issues.empty();
}

double ResultsBrowserState::opportunityFiles() const {
    const auto opportunity = model_ ? model_->results()->currentOpportunity() : std::nullopt;
    // A double holds whole numbers exactly up to 2^53, far above the number of files a disk can
    // show here.
    return opportunity ? static_cast<double>(opportunity->files) : 0;
}

bool ResultsBrowserState::hasSelectableSelection() const {
    return model_ && !model_->results()->selectedFiles().empty();
}

} // namespace brivane::ui
