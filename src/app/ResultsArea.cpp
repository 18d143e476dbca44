// The results road of the model: result pages and opportunities read from the scan index of the
// current report, the selection with its group selection, and the history's persistence.
//
// Every operation runs on the GUI thread as a coroutine: the blocking core call goes to a worker
// thread and the coroutine resumes here with its outcome, so fields only ever change on this thread.
// After each suspension a coroutine first makes sure the area (and with it the model) still exists.
#include "app/ResultsArea.h"

#include "app/AppModel.h"
#include "app/AppModelWork.h"
#include "app/QtDate.h"
#include "app/QtText.h"
#include "core/records/StorageAnalyzer.h"
#include "core/rules/OperationLimits.h"

#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <chrono>

namespace brivane::app {

namespace {

// A debounced load waits this long before it reads. Of two calls 100 ms apart, the first wakes at
// 180 ms, finds its token stopped and ends; the second reads at 280 ms, so only one read reaches
// the index.
constexpr std::chrono::milliseconds resultDebounce{180};

using app::qtText;
// An absent text and an empty one both come out as an empty string. The using-declaration above is
// needed: this overload would otherwise hide app::qtText, and the inner call would turn the
// std::string back into an optional and recurse into itself.
QString qtText(const std::optional<std::string>& text) {
    return text ? qtText(*text) : QString();
}

// An absent value becomes an invalid QVariant, which differs from a present value that happens to
// be empty or zero.
template <class T> QVariant qtOptional(const std::optional<T>& value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}

// The keys double as the role names in opportunityRoles(): a role whose name is not a key here
// would read as an invalid QVariant.
QVariantMap qtOpportunity(const CleanupOpportunity& opportunity) {
    const auto& descriptor = opportunity.descriptor;
    return {{"id", qtText(descriptor.id)},
            {"titleKey", qtText(descriptor.titleKey)},
            {"consequenceKey", qtText(descriptor.consequenceKey)},
            {"location", qtText(descriptor.location.path())},
            {"category", qtText(toString(descriptor.category))},
            {"risk", qtText(toString(descriptor.risk))},
            {"ruleID", qtText(descriptor.ruleID)},
            {"priority", descriptor.priority},
            {"reservesCopy", descriptor.reservesCopy},
            {"files", QVariant::fromValue<qint64>(opportunity.files)},
            {"logicalBytes", QVariant::fromValue<qint64>(opportunity.logicalBytes)},
            {"allocatedEstimate", QVariant::fromValue<qint64>(opportunity.allocatedEstimate)},
            {"hasSharedStorage", opportunity.hasSharedStorage}};
}

// The explicit qint64 matters where std::int64_t is long: QVariant has no constructor for long,
// and the plain conversion would be ambiguous.
QVariant qtInt(std::int64_t value) {
    return QVariant::fromValue<qint64>(value);
}

// Roles that depend on the scan or the cleanup part of an entry give an invalid QVariant when the
// entry lacks that part, so a view can tell "not applicable" from 0. inProgress is the exception:
// without a cleanup it reads false.
std::vector<RecordList<HistoryEntry>::Role> historyRoles() {
    return {
        {"id", [](const HistoryEntry& e) { return QVariant(qtText(e.id.toString())); }},
        {"date", [](const HistoryEntry& e) { return QVariant(qtDate(e.date)); }},
        {"kind", [](const HistoryEntry& e) { return QVariant(qtText(e.kind)); }},
        {"files", [](const HistoryEntry& e) { return e.scan ? qtInt(e.scan->files) : QVariant(); }},
        {"logicalBytes",
         [](const HistoryEntry& e) { return e.scan ? qtInt(e.scan->logicalBytes) : QVariant(); }},
        {"allocatedBytes",
         [](const HistoryEntry& e) { return e.scan ? qtInt(e.scan->allocatedBytes) : QVariant(); }},
        {"issues", [](const HistoryEntry& e) { return e.scan ? qtInt(e.scan->issues) : QVariant(); }},
        {"incomplete",
         [](const HistoryEntry& e) { return e.scan ? QVariant(e.scan->incomplete) : QVariant(); }},
        {"cleanupMode",
         [](const HistoryEntry& e) {
             return e.cleanup ? QVariant(qtText(toString(e.cleanup->mode))) : QVariant();
         }},
        {"outcomeKey",
         [](const HistoryEntry& e) {
             return e.cleanup ? QVariant(qtText(e.cleanup->outcomeKey())) : QVariant();
         }},
        {"resultCount",
         [](const HistoryEntry& e) {
             return e.cleanup ? qtInt(static_cast<std::int64_t>(e.cleanup->results.size())) : QVariant();
         }},
        {"pendingTrashBytes",
         [](const HistoryEntry& e) {
             return e.cleanup ? qtInt(e.cleanup->pendingTrashBytes()) : QVariant();
         }},
        {"inProgress",
         [](const HistoryEntry& e) { return QVariant(e.cleanup && e.cleanup->inProgress.value_or(false)); }},
        {"cleanup", [](const HistoryEntry& e) { return qtOptional(e.cleanup); }},
    };
}

std::vector<RecordList<CleanupOpportunity>::Role> opportunityRoles() {
    std::vector<RecordList<CleanupOpportunity>::Role> roles;
    for (const auto* name :
         {"id", "titleKey", "consequenceKey", "location", "category", "risk", "ruleID", "priority",
          "reservesCopy", "files", "logicalBytes", "allocatedEstimate", "hasSharedStorage"}) {
        // The closure owns its key as a QString, because it outlives the loop. Each read of one
        // role builds the whole map of the opportunity and takes a single value from it.
        roles.push_back({name, [key = QString::fromLatin1(name)](const CleanupOpportunity& opportunity) {
                             return qtOpportunity(opportunity).value(key);
                         }});
    }
    return roles;
}

// Folds only A to Z, independent of the locale: "REPORT" is found in "/a/report.txt", while bytes
// outside ASCII, such as those of an accented letter, must match exactly.
bool containsIgnoringAsciiCase(std::string_view text, std::string_view part) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// The scan index's filter clauses, for a report that has no index: the same predicates on the
// report's own files and the same order.
std::vector<FileRecord> filteredReportFiles(const std::vector<FileRecord>& files,
                                            const ResultFilter& filter) {
    // Taken once, so that every file is measured against the same moment. With unusedDays = 30 the
    // cutoff lies 2,592,000 seconds before now; with 0 it goes unused.
    const double cutoff =
        platform::Date::now().unixSeconds() - static_cast<double>(filter.unusedDays) * 86'400.0;
    const auto matches = [&](const FileRecord& file) {
        const std::string& path = file.url.path();
        // The minimum applies to the same size the rows are sorted by, so switching the sort can
        // also change which files pass.
        const std::int64_t size = filter.sortByAllocated ? file.identity.allocated : file.identity.size;
        // An unset optional or an empty query lets every file through; the set ones must all hold.
        // A file of exactly the minimum size is kept.
        if (size < filter.minimumSize || (filter.risk && file.risk != *filter.risk) ||
            (filter.category && file.category != *filter.category) ||
            (filter.kind && classifyFileKind(file.url) != *filter.kind) ||
            (!filter.query.empty() && !containsIgnoringAsciiCase(path, filter.query))) {
            return false;
        }
        if (filter.location) {
            const std::string& location = *filter.location;
            // The trailing slash keeps siblings out: "/home/a" takes in "/home/a/x" but not
            // "/home/ab/x". The root already ends in one, and appending another would give "//",
            // which ordinary absolute paths do not start with.
            const std::string prefix = location == "/" ? "/" : location + "/";
            if (path != location && !path.starts_with(prefix)) {
                return false;
            }
        }
        // A missing group and an empty group name both mean that the file has no known copy.
        if (filter.duplicatesOnly && file.duplicateGroup.value_or("").empty()) {
            return false;
        }
        // The opportunity is derived from the record itself, so a file for which the engine gives
        // no descriptor, or one without an id, never matches.
        if (filter.opportunityID) {
            const auto descriptor = OpportunityEngine::descriptor(file);
            if (!descriptor || descriptor->id.empty() || descriptor->id != *filter.opportunityID) {
                return false;
            }
        }
        // Both times must be at or before the cutoff: a file last read 90 days ago but modified
        // yesterday is not unused. An unknown access time counts as 0 and drops the file, since
        // nothing then shows that it went unread.
        if (filter.unusedDays > 0) {
            const double accessed = file.lastAccessed ? file.lastAccessed->unixSeconds() : 0;
            if (accessed <= 0 || accessed > cutoff ||
                static_cast<double>(file.identity.modifiedSeconds) > cutoff) {
                return false;
            }
        }
        // Looks for "/." anywhere in the path, so a plain file inside a hidden directory, as in
        // "/home/a/.cache/x", is dropped too, while the dot in "/home/a/b.txt" has no slash before
        // it and does no harm.
        return !(filter.hideHidden && path.find("/.") != std::string::npos);
    };
    std::vector<FileRecord> kept;
    std::copy_if(files.begin(), files.end(), std::back_inserter(kept), matches);
    // Equal allocated sizes keep the order of the report, which is what the stable sort is for;
    // equal logical sizes are ordered by path instead.
    if (filter.sortByAllocated) {
        std::stable_sort(kept.begin(), kept.end(), [](const FileRecord& a, const FileRecord& b) {
            return a.identity.allocated > b.identity.allocated;
        });
    } else {
        std::stable_sort(kept.begin(), kept.end(), [](const FileRecord& a, const FileRecord& b) {
            if (a.identity.size != b.identity.size) {
                return a.identity.size > b.identity.size;
            }
            return a.url.path() < b.url.path();
        });
    }
    return kept;
}

// The selection is full at exactly the limit, so callers ask before inserting a new path, not
// after.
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
    // Everything is captured by value: the worker shares ownership of the repository and reads no
    // field of the area, which may change or vanish while the read runs.
    return onWorker([repository, index, filter, offset, stop] {
        return repository->page(index, filter, offset, OperationLimits::resultPageSize, stop);
    });
}

} // namespace

// The three list models keep pointers to the fields of this area, so those fields may only be
// replaced between the beginReset() and endReset() of their model, as the setters do. The models
// are children of this object as well as held by unique_ptr; the unique_ptr deletes them first,
// which takes them off the child list, so none is deleted twice.
ResultsArea::ResultsArea(AppModel& model) : QObject(&model), model_(model) {
    resultFilesModel_ = std::make_unique<ResultRowsModel>(&resultFiles_, &selected_, this);
    // The duplicates page shows its rows grouped.
    connect(&model_, &AppModel::pageChanged, this,
            [this] { resultFilesModel_->setGrouped(model_.page() == AppPage::duplicates); });
    opportunitiesModel_ =
        std::make_unique<RecordList<CleanupOpportunity>>(&opportunities_, opportunityRoles(), this);
    historyModel_ = std::make_unique<RecordList<HistoryEntry>>(&history_, historyRoles(), this);
    connectDerivedMembers();
}

// Only asks the running work to stop and does not wait for it. A coroutine that resumes later
// finds its QPointer empty and returns before it touches a field.
ResultsArea::~ResultsArea() {
    detach();
    stopResultsLoad();
}

// Unlike cancelGroupSelection(), sets no flag and so emits no signal, which suits the destructor.
void ResultsArea::detach() {
    if (selectionTask_) {
        selectionTask_->request_stop();
    }
}

// Derived values are computed on each read and have no field to compare, so their change signals
// are chained to those of their inputs. They can therefore fire although the value came out the
// same, and twice when both inputs are announced, as for selectedBytes after a selection change.
void ResultsArea::connectDerivedMembers() {
    const auto feed = [this](std::initializer_list<Signal> inputs, Signal derived) {
        for (Signal input : inputs) {
            connect(this, input, this, derived);
        }
    };
    feed({&ResultsArea::opportunitiesChanged}, &ResultsArea::regenerableBytesChanged);
    feed({&ResultsArea::opportunitiesChanged}, &ResultsArea::manualReviewBytesChanged);
    feed({&ResultsArea::reportChanged}, &ResultsArea::protectedFileCountChanged);
    feed({&ResultsArea::selectedChanged, &ResultsArea::selectedRecordsChanged},
         &ResultsArea::selectedBytesChanged);
    feed({&ResultsArea::opportunitiesChanged, &ResultsArea::resultFilterChanged},
         &ResultsArea::currentOpportunityChanged);
}

// An equal value is neither stored nor announced. The field is written before the signal goes out,
// so a handler that reads it back, or a derived member computed from it, sees the new value.
template <class T> void ResultsArea::assignChanged(T& field, T value, Signal changed) {
    if (field == value) {
        return;
    }
    field = std::move(value);
    emit(this->*changed)();
}

// Announces an equal value as well, and needs no operator== on T.
template <class T> void ResultsArea::assignAlways(T& field, T value, Signal changed) {
    field = std::move(value);
    emit(this->*changed)();
}

// ---- Derived members ----

std::int64_t ResultsArea::regenerableBytes() const noexcept {
    std::int64_t total = 0;
    for (const auto& opportunity : opportunities_) {
        // The bound must stay the complement of the one in manualReviewBytes(), or an opportunity
        // would be counted twice or not at all. Priorities 10, 20 and 30 with 5, 3 and 7 MB give 8
        // MB here and 7 MB there.
        if (opportunity.descriptor.priority <= 20) {
            total += opportunity.allocatedEstimate;
        }
    }
    return total;
}

std::int64_t ResultsArea::manualReviewBytes() const noexcept {
    std::int64_t total = 0;
    for (const auto& opportunity : opportunities_) {
        if (opportunity.descriptor.priority > 20) {
            total += opportunity.allocatedEstimate;
        }
    }
    return total;
}

std::int64_t ResultsArea::protectedFileCount() const noexcept {
    if (!report_) {
        return 0;
    }
    // What is neither for review nor assisted counts as protected: 100 files with 30 and 20 of
    // those leave 50. The lower bound keeps counts that do not add up from showing a negative
    // number.
    return std::max<std::int64_t>(0,
                                  report_->fileCount() - report_->reviewCount() - report_->assistedCount());
}

namespace {
// The selected records that are not protected, in no particular order.
std::vector<FileRecord> unprotectedSelection(const std::set<std::string>& selected,
                                             const std::map<std::string, FileRecord>& records) {
    std::vector<FileRecord> files;
    // Paths and records are separate fields with separate setters, and emptySelectedPaths() clears
    // only the paths. A file therefore counts as selected only when it is in both; a record left
    // without its path, or a path without its record, is ignored.
    for (const auto& [path, record] : records) {
        if (selected.count(path) != 0 && record.risk != RiskLevel::protected_) {
            files.push_back(record);
        }
    }
    return files;
}
} // namespace

std::vector<FileRecord> ResultsArea::selectedFiles() const {
    auto files = unprotectedSelection(selected_, selectedRecords_);
    // Equal sizes stay in path order, because the map hands its records over sorted by path and
    // the sort is stable.
    std::stable_sort(files.begin(), files.end(), [](const FileRecord& a, const FileRecord& b) {
        return a.identity.allocated > b.identity.allocated;
    });
    return files;
}

std::int64_t ResultsArea::selectedBytes() const {
    // Starts from the same unprotected records as selectedFiles(), so the figure and the list
    // always cover the same files; the order plays no part and the sort is spared.
    return StorageAnalyzer::allocatedEstimate(unprotectedSelection(selected_, selectedRecords_));
}

std::optional<CleanupOpportunity> ResultsArea::currentOpportunity() const {
    if (!resultFilter_.opportunityID) {
        return std::nullopt;
    }
    // The filter can name an opportunity that is not in the list, for instance before the list is
    // loaded. The result is then empty, just as without a filter.
    const auto found =
        std::find_if(opportunities_.begin(), opportunities_.end(), [&](const CleanupOpportunity& o) {
            return o.descriptor.id == *resultFilter_.opportunityID;
        });
    if (found == opportunities_.end()) {
        return std::nullopt;
    }
    return *found;
}

QVariantMap ResultsArea::currentOpportunityProperty() const {
    const auto opportunity = currentOpportunity();
    return opportunity ? qtOpportunity(*opportunity) : QVariantMap();
}

// ---- History ----

QCoro::Task<bool> ResultsArea::persistHistory() {
    QPointer<ResultsArea> self(this);
    // Trimmed in memory before anything else, so the shown history respects the limit even when
    // there is no repository or the save fails. A result of false does not bring the dropped
    // entries back.
    setHistory(OperationLimits::retainedHistory(history_));
    auto repository = model_.services().historyRepository;
    if (!repository) {
        co_return false;
    }
    // The worker gets its own copy of the entries, taken on this thread, so the history may change
    // again while the save is running.
    auto savedWork = onWorker([repository, entries = history_] { repository->save(entries); });
    auto saved = co_await savedWork;
    if (!self) {
        co_return false;
    }
    if (!saved.value) {
        model_.setError(describeFailure(saved.error, model_));
        co_return false;
    }
    co_return true;
}

// ---- Result pages and opportunities ----

void ResultsArea::stopResultsLoad() {
    // The stop request lives in a state shared with the tokens, so the load still sees it after
    // the source is reset here.
    if (resultsStop_) {
        resultsStop_->request_stop();
        resultsStop_.reset();
    }
}

void ResultsArea::refreshResults(std::int64_t offset, std::optional<ResultFilter> filter, bool debounce) {
    stopResultsLoad();
    // A stopped load returns without lowering its flags. The loading flag is set on both roads
    // below, but this one would stay up if the old load was stopped while counting.
    setCountingResults(false);
    if (filter) {
        setResultFilter(std::move(*filter));
    }
    if (report_ && report_->indexURL) {
        setLoadingResults(true);
        setResultLoadError(std::nullopt);
        // A fresh source for each load: a token from the stopped one would end the new load at
        // once.
        resultsStop_.emplace();
        runResultsLoad(*report_->indexURL, resultFilter_, offset, debounce, resultsStop_->get_token());
        return;
    }
    // Without an index there are no pages: all matching files are shown at once, so the requested
    // offset is ignored, the total equals the number of rows and the offset is 0.
    std::vector<FileRecord> files =
        report_ ? filteredReportFiles(report_->files, resultFilter_) : std::vector<FileRecord>{};
    const auto total = static_cast<std::int64_t>(files.size());
    setResultFiles(std::move(files));
    setResultTotal(total);
    setResultOffset(0);
    setLoadingResults(false);
}

void ResultsArea::refreshResults(qint64 offset, const ResultFilterValue& filter, bool debounce) {
    refreshResults(static_cast<std::int64_t>(offset), filter.filter(), debounce);
}

void ResultsArea::loadResultsPage(qint64 offset) {
    // No filter is passed, so the current one stays in force and only the position moves; paging
    // also skips the debounce.
    refreshResults(static_cast<std::int64_t>(offset), std::nullopt, false);
}

// The parameters are taken by value because refreshResults() returns at the first suspension, and
// references to its arguments or to resultFilter_ could then be dangling or changed.
QCoro::Task<> ResultsArea::runResultsLoad(FileUrl index, ResultFilter filter, std::int64_t offset,
                                          bool debounce, std::stop_token stop) {
    QPointer<ResultsArea> self(this);
    if (debounce) {
        QTimer wait;
        wait.setSingleShot(true);
        wait.setTimerType(Qt::PreciseTimer);
        wait.start(resultDebounce);
        co_await wait;
    }
    // A load superseded or cancelled meanwhile ends without touching anything: the newer load or
    // the cancel settles the flags.
    if (!self || stop.stop_requested()) {
        co_return;
    }
    auto repository = model_.services().indexRepository;
    if (!repository) {
        // This is still the current load, so nobody else would lower the flag that
        // refreshResults() raised.
        setLoadingResults(false);
        co_return;
    }
    // The rows are read first and shown as soon as they land; a total the repository does not know
    // yet is counted after them.
    auto rowsWork = onWorker(
        [=] { return repository->rows(index, filter, offset, OperationLimits::resultPageSize, stop); });
    auto page = co_await rowsWork;
    if (!self || stop.stop_requested()) {
        co_return;
    }
    if (!page.value) {
        if (isCancellation(page.error)) {
            co_return;
        }
        // A failed read leaves the previous rows, offset and total in place; only the error and
        // the loading flag change.
        setResultLoadError(describeFailure(page.error, model_));
        setLoadingResults(false);
        co_return;
    }
    setResultFiles(std::move(page.value->files));
    setResultOffset(offset);
    if (page.value->total) {
        setResultTotal(*page.value->total);
        setLoadingResults(false);
        co_return;
    }
    // Raised before the loading flag drops, so there is no moment when both are down while the
    // total still belongs to an earlier result.
    setCountingResults(true);
    setLoadingResults(false);
    auto countWork = onWorker([=] { return repository->count(index, filter, stop); });
    auto counted = co_await countWork;
    if (!self || stop.stop_requested()) {
        co_return;
    }
    // The rows are already on show and stay there when the count fails; the total keeps its
    // earlier value.
    if (!counted.value) {
        if (!isCancellation(counted.error)) {
            setResultLoadError(describeFailure(counted.error, model_));
        }
        setCountingResults(false);
        co_return;
    }
    setResultTotal(*counted.value);
    setCountingResults(false);
}

// Settles both flags itself, because the stopped coroutine ends without touching them.
void ResultsArea::cancelResultsLoading() {
    stopResultsLoad();
    setLoadingResults(false);
    setCountingResults(false);
}

QCoro::Task<> ResultsArea::updateOpportunities() {
    QPointer<ResultsArea> self(this);
    setLoadingOpportunities(true);
    if (report_ && report_->indexURL && model_.services().indexRepository) {
        auto repository = model_.services().indexRepository;
        auto readWork =
            onWorker([repository, index = *report_->indexURL] { return repository->opportunities(index); });
        auto read = co_await readWork;
        if (!self) {
            co_return;
        }
        // A failed read keeps the opportunities shown so far, whereas a report without an index
        // empties the list below.
        if (read.value) {
            setOpportunities(std::move(*read.value));
        } else {
            model_.setError(describeFailure(read.error, model_));
        }
    } else {
        setOpportunities({});
    }
    setLoadingOpportunities(false);
}

void ResultsArea::dropAnalysis() {
    // The load is stopped first, or a page landing later would put rows back into the emptied
    // list. The filter and the history are left alone.
    cancelResultsLoading();
    clearSelection();
    setReport(std::nullopt);
    setResultFiles({});
    setResultTotal(0);
    setResultOffset(0);
    setOpportunities({});
}

// ---- Selection ----

void ResultsArea::selectionChanged(const std::vector<std::string>& paths) {
    // Expects both selection fields to be updated already, since handlers of either signal may
    // read the two together. The paths only narrow down which rows are refreshed.
    emit selectedChanged();
    emit selectedRecordsChanged();
    resultFilesModel_->selectionChanged(paths);
}

void ResultsArea::selectionChangedOnPage() {
    emit selectedChanged();
    emit selectedRecordsChanged();
    resultFilesModel_->selectionChangedEverywhere();
}

bool ResultsArea::addToSelection(const FileRecord& record) {
    const std::string& path = record.url.path();
    // The limit refuses new paths only: with a full selection, a path already in it still succeeds
    // and gets its record renewed. Nothing is announced here; that is left to the caller.
    if (selected_.count(path) == 0 && selectionFull(selected_)) {
        return false;
    }
    selected_.insert(path);
    selectedRecords_.insert_or_assign(path, record);
    return true;
}

bool ResultsArea::selectInOrder(const std::vector<FileRecord>& records, std::optional<RiskLevel> only,
                                const FileRecord* kept) {
    std::vector<std::string> changed;
    bool withinLimit = true;
    for (const FileRecord& record : records) {
        // Skipped records neither use up the limit nor lose a selection they already have.
        if (!record.canSelect() || (only && record.risk != *only)) {
            continue;
        }
        // Compares addresses, so kept must point into records; a copy of the record would never
        // match and would be selected like the rest.
        if (&record == kept) {
            selected_.erase(record.url.path());
            selectedRecords_.erase(record.url.path());
            changed.push_back(record.url.path());
            continue;
        }
        if (!addToSelection(record)) {
            // The first refusal ends the walk. What was added before it stays selected, which is
            // why the order of the records decides who gets in.
            setSelectionLimited(true);
            withinLimit = false;
            break;
        }
        changed.push_back(record.url.path());
    }
    // One announcement for the whole batch, also when the limit cut it short, because the records
    // before the refusal did change.
    if (!changed.empty()) {
        selectionChanged(changed);
    }
    return withinLimit;
}

void ResultsArea::toggleSelection(const FileRecord& record) {
    if (model_.busy() || !record.canSelect()) {
        return;
    }
    // A copy, since the caller's record may live in selectedRecords_, where the erase below would
    // destroy it before the path is announced.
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

// The row is a position in resultFiles_. With grouped rows a view's own row differs from it and
// must first be translated with ResultRowsModel::sourceRow().
void ResultsArea::toggleSelection(int resultRow) {
    if (resultRow < 0 || static_cast<std::size_t>(resultRow) >= resultFiles_.size()) {
        return;
    }
    const FileRecord record = resultFiles_[static_cast<std::size_t>(resultRow)];
    toggleSelection(record);
}

void ResultsArea::selectAssisted() {
    // Acts on the rows of the current page only, not on the whole result, and is refused while a
    // load is about to replace them.
    if (model_.busy() || loadingResults_) {
        return;
    }
    selectInOrder(resultFiles_, RiskLevel::assisted);
}

void ResultsArea::openOpportunity(const CleanupOpportunity& opportunity) {
    // The fields the results browser derives from the page and the settings are set as it sets them,
    // so that this first page already holds the rows the browser then asks for (an empty filter
    // would show rows in logical-size order, hidden files included, until the browser's reload).
    ResultFilter filter;
    filter.sortByAllocated = true;
    filter.hideHidden = !model_.settings()->showHiddenResults();
    filter.opportunityID = opportunity.descriptor.id;
    setResultFilter(std::move(filter));
    // The filter is in place before the page changes, so whoever reacts to the new page already
    // reads it.
    model_.setPage(AppPage::smart);
    refreshResults(0, std::nullopt, false);
}

void ResultsArea::openOpportunity(int opportunityRow) {
    if (opportunityRow < 0 || static_cast<std::size_t>(opportunityRow) >= opportunities_.size()) {
        return;
    }
    const CleanupOpportunity opportunity = opportunities_[static_cast<std::size_t>(opportunityRow)];
    openOpportunity(opportunity);
}

// GCC 12 warns falsely about the emptied optional text inside the filter comparison.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void ResultsArea::clearOpportunityFilter() {
    // Works on a copy, because the setter compares with the field: an edit in place would look
    // like no change and send no signal.
    ResultFilter filter = resultFilter_;
    filter.opportunityID.reset();
    setResultFilter(std::move(filter));
    refreshResults(0, std::nullopt, false);
}
#pragma GCC diagnostic pop

void ResultsArea::clearSelection() {
    // Noted before the clearing, so that an already empty selection triggers no refresh. The limit
    // flag is reset either way.
    const bool hadSelection = !selected_.empty() || !selectedRecords_.empty();
    selected_.clear();
    selectedRecords_.clear();
    setSelectionLimited(false);
    if (hadSelection) {
        selectionChangedOnPage();
    }
}

void ResultsArea::cancelGroupSelection() {
    // Only requests the stop. The run lowers the selecting flag itself once it notices, and files
    // selected up to then stay selected.
    setCancellingSelection(true);
    if (selectionTask_) {
        selectionTask_->request_stop();
    }
}

void ResultsArea::selectCurrentOpportunity() {
    if (model_.busy()) {
        return;
    }
    const auto opportunity = currentOpportunity();
    if (!opportunity || !resultFilter_.opportunityID) {
        return;
    }
    if (!report_ || !report_->indexURL || !model_.services().indexRepository) {
        return;
    }
    // The state is reset before the coroutine starts, because the run may raise the limit flag
    // again through selectInOrder().
    setSelectingGroup(true);
    setCancellingSelection(false);
    setGroupSelectionProgress(0);
    setSelectionLimited(false);
    selectionTask_.emplace();
    runGroupSelection(*opportunity, *report_->indexURL, selectionTask_->get_token());
}

QCoro::Task<> ResultsArea::runGroupSelection(CleanupOpportunity opportunity, FileUrl index,
                                             std::stop_token stop) {
    QPointer<ResultsArea> self(this);
    const auto repository = model_.services().indexRepository;
    // Built from the opportunity alone: other restrictions of the current view, such as a query or
    // hidden files left out, do not narrow the group.
    const ResultFilter filter = groupFilter(opportunity.descriptor.id);
    std::int64_t offset = 0;
    // Walks the group page by page. With pages of 1,000 and a total of 2,500, the offsets read are
    // 0, 1,000 and 2,000; the progress then reaches 2,500 and the loop ends.
    while (!stop.stop_requested()) {
        auto reading = groupPage(repository, index, filter, offset, stop);
        const WorkOutcome<FilePage> read = co_await reading;
        if (!self) {
            co_return;
        }
        // Checked before the value is used, as a failed read has none. A cancellation is an
        // expected end and is not shown as an error.
        if (read.error) {
            if (!isCancellation(read.error) && !stop.stop_requested()) {
                model_.setError(describeFailure(read.error, model_));
            }
            break;
        }
        // A page that landed after the stop request is not selected any more. An empty page must
        // end the loop too: the offset would not advance, and the same read would repeat for as
        // long as the total is larger.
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
    // Every way out of the loop comes through here, whether finished, cancelled, failed or
    // limited; only a vanished area returns earlier.
    setSelectingGroup(false);
}

// Leaves selectedRecords_ as it is. selectedFiles() and selectedBytes() still come out empty,
// because they need the path as well.
void ResultsArea::emptySelectedPaths() {
    if (!selected_.empty()) {
        selected_.clear();
        selectionChangedOnPage();
    }
}

void ResultsArea::removeFromReport(const std::set<std::string>& paths) {
    if (!report_) {
        return;
    }
    // Edits the report in place, so the signal is sent by hand. Neither the rows on show nor the
    // selection are touched; a list built from the report's files follows at the next
    // refreshResults().
    std::erase_if(report_->files, [&](const FileRecord& file) { return paths.count(file.url.path()) != 0; });
    emit reportChanged();
}

// ---- Fields ----

void ResultsArea::setReport(std::optional<ScanReport> value) {
    assignAlways(report_, std::move(value), &ResultsArea::reportChanged);
}

void ResultsArea::setResultFilter(ResultFilter value) {
    assignChanged(resultFilter_, std::move(value), &ResultsArea::resultFilterChanged);
}

void ResultsArea::setResultFiles(std::vector<FileRecord> value) {
    // An equal page causes no model reset, so the views keep their rows when a reload brings
    // nothing new.
    if (resultFiles_ == value) {
        return;
    }
    // The model refers to this vector by position, so it must know of the change before the old
    // page goes. The signal follows after endReset(), when the model and the field agree again.
    resultFilesModel_->beginReset();
    resultFiles_ = std::move(value);
    resultFilesModel_->endReset();
    emit resultFilesChanged();
}

void ResultsArea::setResultTotal(std::int64_t value) {
    assignChanged(resultTotal_, std::move(value), &ResultsArea::resultTotalChanged);
}

void ResultsArea::setResultOffset(std::int64_t value) {
    assignChanged(resultOffset_, std::move(value), &ResultsArea::resultOffsetChanged);
}

void ResultsArea::setCountingResults(bool value) {
    assignChanged(countingResults_, std::move(value), &ResultsArea::countingResultsChanged);
}

void ResultsArea::setLoadingResults(bool value) {
    assignChanged(loadingResults_, std::move(value), &ResultsArea::loadingResultsChanged);
}

QString ResultsArea::resultLoadErrorProperty() const {
    return qtText(resultLoadError_);
}

void ResultsArea::setResultLoadError(std::optional<std::string> value) {
    assignChanged(resultLoadError_, std::move(value), &ResultsArea::resultLoadErrorChanged);
}

void ResultsArea::setOpportunities(std::vector<CleanupOpportunity> value) {
    // No comparison here: even an equal list resets the model and is announced.
    opportunitiesModel_->beginReset();
    opportunities_ = std::move(value);
    opportunitiesModel_->endReset();
    emit opportunitiesChanged();
}

void ResultsArea::setLoadingOpportunities(bool value) {
    assignChanged(loadingOpportunities_, std::move(value), &ResultsArea::loadingOpportunitiesChanged);
}

QStringList ResultsArea::selectedProperty() const {
    QStringList list;
    list.reserve(static_cast<qsizetype>(selected_.size()));
    // The set is ordered, so the list comes out sorted by path and not in the order of selection.
    for (const auto& path : selected_) {
        list.append(qtText(path));
    }
    return list;
}

void ResultsArea::setSelected(std::set<std::string> value) {
    if (selected_ == value) {
        return;
    }
    selected_ = std::move(value);
    // Replaces the paths only; the records need setSelectedRecords(). Until both are set, the
    // selected bytes cover just the paths that have a record.
    emit selectedChanged();
    resultFilesModel_->selectionChangedEverywhere();
}

QVariant ResultsArea::selectedRecordsProperty() const {
    return QVariant::fromValue(selectedRecords_);
}

void ResultsArea::setSelectedRecords(SelectedRecordMap value) {
    assignChanged(selectedRecords_, std::move(value), &ResultsArea::selectedRecordsChanged);
}

void ResultsArea::setSelectingGroup(bool value) {
    assignChanged(selectingGroup_, std::move(value), &ResultsArea::selectingGroupChanged);
}

void ResultsArea::setGroupSelectionProgress(std::int64_t value) {
    assignChanged(groupSelectionProgress_, std::move(value), &ResultsArea::groupSelectionProgressChanged);
}

void ResultsArea::setSelectionLimited(bool value) {
    assignChanged(selectionLimited_, std::move(value), &ResultsArea::selectionLimitedChanged);
}

void ResultsArea::setCancellingSelection(bool value) {
    assignChanged(cancellingSelection_, std::move(value), &ResultsArea::cancellingSelectionChanged);
}

void ResultsArea::setHistory(std::vector<HistoryEntry> value) {
    // The model reads history_ through a pointer, so the replacement is bracketed, and the signal
    // is sent only when the rows are valid again.
    historyModel_->beginReset();
    history_ = std::move(value);
    historyModel_->endReset();
    emit historyChanged();
}

} // namespace brivane::app
