#pragma once

#include "app/RecordListModel.h"
#include "app/ResultRows.h"
#include "app/ResultsValues.h"
#include "core/index/ScanIndex.h"
#include "core/records/Models.h"
#include "core/records/ModelsCleanup.h"
#include "core/rules/CleanupOpportunity.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace brivane::app {

class AppModel;
struct Stager;

// The records of the selected paths, keyed by path.
using SelectedRecordMap = std::map<std::string, FileRecord>;

// The results road of the model: the report of the last scan, the result page read from its index
// with the filter, total, offset and load state, the cleanup opportunities of that index, the
// selection for the next cleanup with the group selection, and the history of scans and cleanups.
// Flags, counters, texts, the filter, the page and the selection notify when they change; the report,
// the opportunities and the history on every assignment. The derived figures notify whenever one of
// their inputs does. The page, the opportunities and the history are list models read in place.
class ResultsArea : public QObject {
    Q_OBJECT

    Q_PROPERTY(brivane::app::ReportSummary reportSummary READ reportSummary NOTIFY reportChanged)
    Q_PROPERTY(brivane::app::ResultFilterValue resultFilter READ resultFilterValue WRITE setResultFilterValue
                   NOTIFY resultFilterChanged)
    Q_PROPERTY(QAbstractListModel* resultFiles READ resultFilesModel CONSTANT)
    Q_PROPERTY(qint64 resultTotal READ resultTotalProperty NOTIFY resultTotalChanged)
    Q_PROPERTY(qint64 resultOffset READ resultOffsetProperty NOTIFY resultOffsetChanged)
    Q_PROPERTY(bool loadingResults READ loadingResults NOTIFY loadingResultsChanged)
    Q_PROPERTY(bool countingResults READ countingResults NOTIFY countingResultsChanged)
    Q_PROPERTY(QString resultLoadError READ resultLoadErrorProperty NOTIFY resultLoadErrorChanged)
    Q_PROPERTY(QAbstractListModel* opportunities READ opportunitiesModel CONSTANT)
    Q_PROPERTY(bool loadingOpportunities READ loadingOpportunities NOTIFY loadingOpportunitiesChanged)
    Q_PROPERTY(QStringList selected READ selectedProperty NOTIFY selectedChanged)
    Q_PROPERTY(QVariant selectedRecords READ selectedRecordsProperty NOTIFY selectedRecordsChanged)
    Q_PROPERTY(bool selectingGroup READ selectingGroup NOTIFY selectingGroupChanged)
    Q_PROPERTY(double groupSelectionProgress READ groupSelectionProgressProperty NOTIFY
                   groupSelectionProgressChanged)
    Q_PROPERTY(bool selectionLimited READ selectionLimited NOTIFY selectionLimitedChanged)
    Q_PROPERTY(bool cancellingSelection READ cancellingSelection NOTIFY cancellingSelectionChanged)
    Q_PROPERTY(QAbstractListModel* history READ historyModel CONSTANT)

    Q_PROPERTY(double regenerableBytes READ regenerableBytesProperty NOTIFY regenerableBytesChanged)
    Q_PROPERTY(double manualReviewBytes READ manualReviewBytesProperty NOTIFY manualReviewBytesChanged)
    Q_PROPERTY(double protectedFileCount READ protectedFileCountProperty NOTIFY protectedFileCountChanged)
    Q_PROPERTY(qint64 selectedBytes READ selectedBytes NOTIFY selectedBytesChanged)
    Q_PROPERTY(
        QVariantMap currentOpportunity READ currentOpportunityProperty NOTIFY currentOpportunityChanged)

public:
    // `model` holds the page, the settings, the services and the error these operations read and set.
    explicit ResultsArea(AppModel& model);
    ~ResultsArea() override;

    // ---- Fields ----
    const std::optional<ScanReport>& report() const noexcept { return report_; }
    const ResultFilter& resultFilter() const noexcept { return resultFilter_; }
    const std::vector<FileRecord>& resultFiles() const noexcept { return resultFiles_; }
    // The rows of the page as the views bind them: with a "selected" role, and on the duplicates page
    // grouped by identical copies with a header on each group's first row; reset whenever the page
    // is replaced or the grouping changes.
    ResultRowsModel* resultRows() const noexcept { return resultFilesModel_.get(); }
    QAbstractListModel* resultFilesModel() const noexcept { return resultFilesModel_.get(); }
    std::int64_t resultTotal() const noexcept { return resultTotal_; }
    std::int64_t resultOffset() const noexcept { return resultOffset_; }
    bool loadingResults() const noexcept { return loadingResults_; }
    // The page's rows are shown and their total is still being counted; resultTotal is the previous
    // one meanwhile.
    bool countingResults() const noexcept { return countingResults_; }
    const std::optional<std::string>& resultLoadError() const noexcept { return resultLoadError_; }
    const std::vector<CleanupOpportunity>& opportunities() const noexcept { return opportunities_; }
    QAbstractListModel* opportunitiesModel() const noexcept { return opportunitiesModel_.get(); }
    bool loadingOpportunities() const noexcept { return loadingOpportunities_; }
    const std::set<std::string>& selected() const noexcept { return selected_; }
    const SelectedRecordMap& selectedRecords() const noexcept { return selectedRecords_; }
    bool selectingGroup() const noexcept { return selectingGroup_; }
    std::int64_t groupSelectionProgress() const noexcept { return groupSelectionProgress_; }
    bool selectionLimited() const noexcept { return selectionLimited_; }
    bool cancellingSelection() const noexcept { return cancellingSelection_; }
    const std::vector<HistoryEntry>& history() const noexcept { return history_; }
    QAbstractListModel* historyModel() const noexcept { return historyModel_.get(); }
    // True when the path is selected; what the result rows' "selected" role shows.
    bool isSelected(const std::string& path) const { return selected_.count(path) != 0; }

    // ---- Derived members ----
    // Reclaimable bytes of the opportunities of priority 20 or less, and of those above 20.
    std::int64_t regenerableBytes() const noexcept;
    std::int64_t manualReviewBytes() const noexcept;
    // Files of the report that are neither reviewable nor assisted; 0 without a report, never negative.
    std::int64_t protectedFileCount() const noexcept;
    // The three as numbers of QML, which are doubles and exact below 2^53.
    double regenerableBytesProperty() const noexcept { return static_cast<double>(regenerableBytes()); }
    double manualReviewBytesProperty() const noexcept { return static_cast<double>(manualReviewBytes()); }
    double protectedFileCountProperty() const noexcept { return static_cast<double>(protectedFileCount()); }
    // The selected records that are not protected, largest allocated size first.
    std::vector<FileRecord> selectedFiles() const;
    // The allocated estimate of those records, each storage key once.
    std::int64_t selectedBytes() const;
    // The first opportunity whose id is the filter's opportunity id.
    std::optional<CleanupOpportunity> currentOpportunity() const;

    // ---- Result pages and opportunities ----
    // An index repository left out of the model's services (a view test's model) loads nothing.

    // Loads the result page at `offset` (after storing `filter` when one is given), superseding any
    // load still running; `debounce` waits 180 ms first so that a burst of filter edits costs one
    // query. Without a scan index the report's own files, filtered, are the page. Returns at once.
    void refreshResults(std::int64_t offset = 0, std::optional<ResultFilter> filter = std::nullopt,
                        bool debounce = false);
    // The same for the views: with the filter the browser computed, or (loadResultsPage) with the
    // current filter and no wait, as the pager and the retry ask.
    Q_INVOKABLE void refreshResults(qint64 offset, const brivane::app::ResultFilterValue& filter,
                                    bool debounce);
    Q_INVOKABLE void loadResultsPage(qint64 offset);
    Q_INVOKABLE void cancelResultsLoading();
    // Reads the cleanup opportunities of the current scan index.
    QCoro::Task<> updateOpportunities();

    // ---- Selection ----

    // Selects or deselects one file; a protected file never enters, and a new path is refused with
    // selectionLimited once 50,000 paths are selected. Ignored while busy.
    void toggleSelection(const FileRecord& record);
    // The same for a row of the current result page.
    Q_INVOKABLE void toggleSelection(int resultRow);
    // Selects the assisted files of the current result page, in page order, up to the limit.
    Q_INVOKABLE void selectAssisted();
    // Shows the smart page filtered to one opportunity (by value, or by its row in the list).
    void openOpportunity(const CleanupOpportunity& opportunity);
    Q_INVOKABLE void openOpportunity(int opportunityRow);
    // Selects every selectable file of the opportunity the filter names, 500 records at a time from
    // the scan index, keeping one copy where the opportunity must keep one.
    Q_INVOKABLE void selectCurrentOpportunity();
    Q_INVOKABLE void cancelGroupSelection();
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void clearOpportunityFilter();

    // ---- History ----
    // Trims the history to what is retained and saves it; false (with the error set) when the save
    // failed, the trimmed history staying in memory.
    QCoro::Task<bool> persistHistory();

    // Property forms for the views.
    ResultFilterValue resultFilterValue() const { return ResultFilterValue(resultFilter_); }
    // The report without its file list; not present without a report.
    ReportSummary reportSummary() const { return report_ ? ReportSummary(*report_) : ReportSummary(); }
    qint64 resultTotalProperty() const { return resultTotal_; }
    qint64 resultOffsetProperty() const { return resultOffset_; }
    QString resultLoadErrorProperty() const;
    QStringList selectedProperty() const;
    QVariant selectedRecordsProperty() const;
    // The files the group selection has gone through, as a number of QML (exact below 2^53).
    double groupSelectionProgressProperty() const { return static_cast<double>(groupSelectionProgress_); }
    QVariantMap currentOpportunityProperty() const;

signals:
    void reportChanged();
    void resultFilterChanged();
    void resultFilesChanged();
    void resultTotalChanged();
    void resultOffsetChanged();
    void loadingResultsChanged();
    void countingResultsChanged();
    void resultLoadErrorChanged();
    void opportunitiesChanged();
    void loadingOpportunitiesChanged();
    void selectedChanged();
    void selectedRecordsChanged();
    void selectingGroupChanged();
    void groupSelectionProgressChanged();
    void selectionLimitedChanged();
    void cancellingSelectionChanged();
    void historyChanged();

    void regenerableBytesChanged();
    void manualReviewBytesChanged();
    void protectedFileCountChanged();
    void selectedBytesChanged();
    void currentOpportunityChanged();

private:
    // The scan, the cleanup, the folder commands and the filter resets of the root replace the
    // analysis, the history and the selection; the root forwards and stages the rest.
    friend class AppModel;
    friend class ScanArea;
    friend class CleanupArea;
    // Tests stage the fields through it.
    friend struct Stager;
    // The home page's folder explorer writes the filter through the property before it shows the
    // smart page.
    void setResultFilter(ResultFilter value);
    void setResultFilterValue(const ResultFilterValue& value) { setResultFilter(value.filter()); }
    void setReport(std::optional<ScanReport> value);
    void setResultFiles(std::vector<FileRecord> value);
    void setResultTotal(std::int64_t value);
    void setResultOffset(std::int64_t value);
    void setLoadingResults(bool value);
    void setCountingResults(bool value);
    void setResultLoadError(std::optional<std::string> value);
    void setOpportunities(std::vector<CleanupOpportunity> value);
    void setLoadingOpportunities(bool value);
    void setSelected(std::set<std::string> value);
    void setSelectedRecords(SelectedRecordMap value);
    void setSelectingGroup(bool value);
    void setGroupSelectionProgress(std::int64_t value);
    void setSelectionLimited(bool value);
    void setCancellingSelection(bool value);
    void setHistory(std::vector<HistoryEntry> value);

    // The report's files lose the given paths (the cleanup moved them away).
    void removeFromReport(const std::set<std::string>& paths);
    // Empties the set of selected paths alone; the records follow with clearSelection().
    void emptySelectedPaths();
    // The analysis no longer matches the settings or the catalog: the report, its result page and
    // total, its opportunities and the selection are dropped, and a result load still running stops.
    void dropAnalysis();
    // Stops the running result load without touching a field.
    void stopResultsLoad();
    // Stops the group selection, so that its reads find the model gone.
    void detach();

    // Both collections change in place; the result rows whose selection changed are told so.
    void selectionChanged(const std::vector<std::string>& paths);
    void selectionChangedOnPage();
    // Adds one record unless it is protected; false when the limit refused a new path.
    bool addToSelection(const FileRecord& record);
    // Selects the records that are not protected (and, when `only` is given, of that risk alone), in
    // order, and tells of the change once. `kept`, one of the records, stays unselected: it is
    // deselected if it was selected. A new path that meets the limit sets selectionLimited and ends
    // the walk; false then.
    bool selectInOrder(const std::vector<FileRecord>& records, std::optional<RiskLevel> only,
                       const FileRecord* kept = nullptr);
    QCoro::Task<> runGroupSelection(CleanupOpportunity opportunity, FileUrl index, std::stop_token stop);
    QCoro::Task<> runResultsLoad(FileUrl index, ResultFilter filter, std::int64_t offset, bool debounce,
                                 std::stop_token stop);
    void connectDerivedMembers();

    using Signal = void (ResultsArea::*)();
    template <class T> void assignChanged(T& field, T value, Signal changed);
    template <class T> void assignAlways(T& field, T value, Signal changed);

    AppModel& model_;

    std::optional<ScanReport> report_{};
    ResultFilter resultFilter_{};
    std::vector<FileRecord> resultFiles_{};
    std::int64_t resultTotal_{0};
    std::int64_t resultOffset_{0};
    bool loadingResults_{false};
    bool countingResults_{false};
    std::optional<std::string> resultLoadError_{};
    std::vector<CleanupOpportunity> opportunities_{};
    bool loadingOpportunities_{false};
    std::set<std::string> selected_{};
    SelectedRecordMap selectedRecords_{};
    bool selectingGroup_{false};
    std::int64_t groupSelectionProgress_{0};
    bool selectionLimited_{false};
    bool cancellingSelection_{false};
    std::vector<HistoryEntry> history_{};

    std::unique_ptr<ResultRowsModel> resultFilesModel_;
    std::unique_ptr<RecordListModel> opportunitiesModel_;
    std::unique_ptr<RecordListModel> historyModel_;

    std::optional<std::stop_source> resultsStop_;
    std::optional<std::stop_source> selectionTask_;
};

} // namespace brivane::app

Q_DECLARE_METATYPE(brivane::ResultFilter)
Q_DECLARE_METATYPE(brivane::app::SelectedRecordMap)
