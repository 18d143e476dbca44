// The selection: the files chosen for the next cleanup, kept as the set of their paths (the authority)
// with the record selected under each path beside it. Protected files never enter it and it never
// grows beyond 50,000 paths.

#include "app/AppModel.h"

#include "app/AppModelWork.h"
#include "core/rules/OperationLimits.h"

#include <QPointer>

#include <unordered_set>

namespace brivane::app {

namespace {

bool selectionFull(const std::set<std::string>& selected) {
    return static_cast<std::int64_t>(selected.size()) >= OperationLimits::maximumSelectionFiles;
}

// The opportunity's records, largest allocated size first.
ResultFilter groupFilter(const std::string& opportunityID) {
    ResultFilter filter;
    filter.sortByAllocated = true;
    filter.opportunityID = opportunityID;
    return filter;
}

// One page of the group, read on a worker; built outside the coroutine so that it keeps nothing but
// the named awaitable across its suspension.
auto groupPage(std::shared_ptr<ScanIndexRepository> repository, FileUrl index, ResultFilter filter,
               std::int64_t offset, std::stop_token stop) {
    return onWorker([repository, index, filter, offset, stop] {
        return repository->page(index, filter, offset, OperationLimits::resultPageSize, stop);
    });
}

} // namespace

void AppModel::selectionChanged(const std::vector<std::string>& paths) {
    emit selectedChanged();
    emit selectedRecordsChanged();
    if (paths.empty() || resultFiles_.empty()) {
        return;
    }
    const std::unordered_set<std::string> changed(paths.begin(), paths.end());
    const int role = resultFilesModel_->roleNames().key("selected", -1);
    for (std::size_t row = 0; row < resultFiles_.size(); ++row) {
        if (changed.count(resultFiles_[row].url.path()) != 0) {
            const QModelIndex index = resultFilesModel_->index(static_cast<int>(row));
            emit resultFilesModel_->dataChanged(index, index, {role});
        }
    }
}

void AppModel::selectionChangedOnPage() {
    emit selectedChanged();
    emit selectedRecordsChanged();
    if (resultFiles_.empty()) {
        return;
    }
    const int role = resultFilesModel_->roleNames().key("selected", -1);
    emit resultFilesModel_->dataChanged(resultFilesModel_->index(0),
                                        resultFilesModel_->index(static_cast<int>(resultFiles_.size()) - 1),
                                        {role});
}

bool AppModel::addToSelection(const FileRecord& record) {
    const std::string& path = record.url.path();
    if (selected_.count(path) == 0 && selectionFull(selected_)) {
        return false;
    }
    selected_.insert(path);
    selectedRecords_.insert_or_assign(path, record);
    return true;
}

bool AppModel::selectInOrder(const std::vector<FileRecord>& records, std::optional<RiskLevel> only,
                             const FileRecord* kept) {
    std::vector<std::string> changed;
    bool withinLimit = true;
    for (const FileRecord& record : records) {
        if (!record.canSelect() || (only && record.risk != *only)) {
            continue;
        }
        if (&record == kept) {
            selected_.erase(record.url.path());
            selectedRecords_.erase(record.url.path());
            changed.push_back(record.url.path());
            continue;
        }
        if (!addToSelection(record)) {
            setSelectionLimited(true);
            withinLimit = false;
            break;
        }
        changed.push_back(record.url.path());
    }
    if (!changed.empty()) {
        selectionChanged(changed);
    }
    return withinLimit;
}

void AppModel::toggleSelection(const FileRecord& record) {
    if (busy() || !record.canSelect()) {
        return;
    }
    const std::string path = record.url.path();
    if (selected_.count(path) != 0) {
        selected_.erase(path);
        selectedRecords_.erase(path);
    } else if (!addToSelection(record)) {
        setSelectionLimited(true);
        return;
    }
    selectionChanged({path});
}

void AppModel::toggleSelection(int resultRow) {
    if (resultRow < 0 || static_cast<std::size_t>(resultRow) >= resultFiles_.size()) {
        return;
    }
    const FileRecord record = resultFiles_[static_cast<std::size_t>(resultRow)];
    toggleSelection(record);
}

void AppModel::selectAssisted() {
    if (busy() || loadingResults_) {
        return;
    }
    selectInOrder(resultFiles_, RiskLevel::assisted);
}

void AppModel::openOpportunity(const CleanupOpportunity& opportunity) {
    // The fields the results browser derives from the page and the settings are set as it sets them,
    // so that this first page already holds the rows the browser then asks for (an empty filter
    // would show rows in logical-size order, hidden files included, until the browser's reload).
    ResultFilter filter;
    filter.sortByAllocated = true;
    filter.hideHidden = !settings_->showHiddenResults();
    filter.opportunityID = opportunity.descriptor.id;
    setResultFilter(std::move(filter));
    setPage(AppPage::smart);
    refreshResults(0, std::nullopt, false);
}

void AppModel::openOpportunity(int opportunityRow) {
    if (opportunityRow < 0 || static_cast<std::size_t>(opportunityRow) >= opportunities_.size()) {
        return;
    }
    const CleanupOpportunity opportunity = opportunities_[static_cast<std::size_t>(opportunityRow)];
    openOpportunity(opportunity);
}

// GCC 12 warns falsely about the emptied optional text inside the filter comparison.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void AppModel::clearOpportunityFilter() {
    ResultFilter filter = resultFilter_;
    filter.opportunityID.reset();
    setResultFilter(std::move(filter));
    refreshResults(0, std::nullopt, false);
}
#pragma GCC diagnostic pop

void AppModel::clearSelection() {
    const bool hadSelection = !selected_.empty() || !selectedRecords_.empty();
    selected_.clear();
    selectedRecords_.clear();
    setSelectionLimited(false);
    if (hadSelection) {
        selectionChangedOnPage();
    }
}

void AppModel::cancelGroupSelection() {
    setCancellingSelection(true);
    if (selectionTask_) {
        selectionTask_->request_stop();
    }
}

void AppModel::selectCurrentOpportunity() {
    if (busy()) {
        return;
    }
    const auto opportunity = currentOpportunity();
    if (!opportunity || !resultFilter_.opportunityID) {
        return;
    }
    if (!report_ || !report_->indexURL || !services_.indexRepository) {
        return;
    }
    setSelectingGroup(true);
    setCancellingSelection(false);
    setGroupSelectionProgress(0);
    setSelectionLimited(false);
    selectionTask_.emplace();
    runGroupSelection(*opportunity, *report_->indexURL, selectionTask_->get_token());
}

QCoro::Task<> AppModel::runGroupSelection(CleanupOpportunity opportunity, FileUrl index,
                                          std::stop_token stop) {
    QPointer<AppModel> self(this);
    const auto repository = services_.indexRepository;
    const ResultFilter filter = groupFilter(opportunity.descriptor.id);
    std::int64_t offset = 0;
    while (!stop.stop_requested()) {
        auto reading = groupPage(repository, index, filter, offset, stop);
        const WorkOutcome<FilePage> read = co_await reading;
        if (!self) {
            co_return;
        }
        if (read.error) {
            if (!isCancellation(read.error) && !stop.stop_requested()) {
                setError(describeFailure(read.error, *this));
            }
            break;
        }
        if (stop.stop_requested() || read.value->files.empty()) {
            break;
        }
        const FilePage& page = *read.value;
        // One copy of a group that must keep one stays: the largest, even if it was selected.
        const FileRecord* kept =
            opportunity.descriptor.reservesCopy && offset == 0 ? &page.files.front() : nullptr;
        if (!selectInOrder(page.files, std::nullopt, kept)) {
            break;
        }
        offset += static_cast<std::int64_t>(page.files.size());
        setGroupSelectionProgress(offset);
        if (offset >= page.total) {
            break;
        }
    }
    setSelectingGroup(false);
}

} // namespace brivane::app
