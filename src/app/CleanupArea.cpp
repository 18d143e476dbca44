// The cleanup road of the model: the confirmed cleanup of the selection, the purge of what that cleanup
// moved to the Trash, and the export of a receipt. Every step that can block runs on a worker; the
// model's fields change on the GUI thread only.
//
// A cleanup is on record before it touches anything: the in-progress entry is saved first, and each
// event of the executor is committed to the journal (through the GUI thread, which forwards it to the
// history worker) before the executor's worker is allowed to go on.

#include "app/CleanupArea.h"

#include "app/QtText.h"

#include "app/AppModel.h"

#include "app/AppModelWork.h"
#include "core/records/BrivaneError.h"
#include "core/rules/OperationLimits.h"

#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <future>
#include <mutex>
#include <unordered_set>

namespace brivane::app {

namespace {

// One thread for every write of the history file and the cleanup journal, so they reach the disk in
// the order the model asked for them. Never destroyed: a write still running at exit must not hold up
// the program's end.
QThreadPool* historyWorker() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(1);
        return created;
    }();
    return pool;
}

// Threads for the cleanup and purge runs, which block for their whole length and wait on the history
// worker between their steps; kept apart from the shared pool so they can never starve it.
QThreadPool* cleanupWorkers() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(2);
        return created;
    }();
    return pool;
}

} // namespace

// The blocking calls of the operations below, started on their workers. They are built here, in
// plain functions, so that the coroutines only await a named awaitable and keep no lambda or
// temporary alive across a suspension.
namespace {

using Done = WorkOutcome<std::monostate>;

auto journalWrite(std::shared_ptr<ScanHistoryRepository> repository, CleanupEvent event) {
    return onWorker(historyWorker(), [repository, event] { repository->recordCleanupEvent(event); });
}

auto historyWrite(std::shared_ptr<ScanHistoryRepository> repository, Uuid id, bool unfinished,
                  std::vector<HistoryEntry> history) {
    return onWorker(historyWorker(), [repository, id, unfinished, history] {
        if (unfinished) {
            repository->save(history);
        } else {
            repository->completeCleanup(id, history);
        }
    });
}

// The duplicate records the executor needs to find a kept copy: one read of at most 40,000.
auto duplicateRead(std::shared_ptr<ScanIndexRepository> repository, FileUrl index, std::stop_token stop) {
    return onWorker([repository, index, stop] {
        ResultFilter duplicates;
        duplicates.duplicatesOnly = true;
        return repository->page(index, duplicates, 0, 40'000, stop);
    });
}

auto indexRemoval(std::shared_ptr<ScanIndexRepository> repository, FileUrl index,
                  std::vector<std::string> paths) {
    return onWorker([repository, index, paths] { repository->remove(index, paths); });
}

// A cleanup run as handed to its worker: the executor, what it is asked to do, and the run's switches.
struct ExecutorRun {
    std::shared_ptr<CleanupExecutor> executor;
    CleanupExecutor::Request request;
    std::shared_ptr<CleanupControl> control;
    std::stop_token stop;
};

auto executorRun(std::shared_ptr<ExecutorRun> run) {
    return onWorker(cleanupWorkers(),
                    [run] { return run->executor->execute(run->request, *run->control, run->stop); });
}

auto purgeRun(std::shared_ptr<CleanupExecutor> executor, CleanupReport report, std::set<Uuid> eligible,
              std::shared_ptr<CleanupControl> control, CleanupExecutor::EventCallback onEvent,
              std::stop_token stop) {
    return onWorker(cleanupWorkers(), [executor, report, eligible, control, onEvent, stop] {
        return executor->purgeTrashed(report, eligible, *control, nullptr, onEvent, stop);
    });
}

auto receiptWrite(std::shared_ptr<CleanupReceiptExporter> exporter, CleanupReport report, FileUrl destination,
                  bool includePaths) {
    return onWorker([exporter, report, destination, includePaths] {
        exporter->export_(report, CleanupArea::receiptApplicationVersion(), destination, includePaths);
    });
}

HistoryEntry cleanupEntry(const CleanupReport& report) {
    return HistoryEntry{report.id, report.date, "cleanup", std::nullopt, report};
}

// The history with the report's entry in place of the one with its id, else first.
std::vector<HistoryEntry> withEntry(std::vector<HistoryEntry> entries, const CleanupReport& report) {
    const auto same = std::find_if(entries.begin(), entries.end(),
                                   [&](const HistoryEntry& e) { return e.id == report.id; });
    if (same != entries.end()) {
        *same = cleanupEntry(report);
    } else {
        entries.insert(entries.begin(), cleanupEntry(report));
    }
    return OperationLimits::retainedHistory(entries);
}

std::set<std::string> trashedPaths(const CleanupReport& report) {
    std::set<std::string> trashed;
    for (const CleanupResult& result : report.results) {
        if (result.status == OperationStatus::trashed) {
            trashed.insert(result.originalURL.path());
        }
    }
    return trashed;
}

CleanupReport abandonedReport(CleanupReport report) {
    report.inProgress = false;
    report.cancelled = true;
    report.results.clear();
    return report;
}

// The text about the newest outcome: a simulation, files still in the Trash, or nothing to say. A
// purge works on a Trash cleanup's report, so only the last two apply to it.
std::optional<std::string> outcomeOfRun(const CleanupReport& report) {
    if (report.mode == CleanupMode::dryRun) {
        return "last.simulation";
    }
    if (report.pendingTrashBytes() >= 1) {
        return "last.trash";
    }
    return std::nullopt;
}

} // namespace

CleanupArea::CleanupArea(AppModel& model) : QObject(&model), model_(model) {
    connect(this, &CleanupArea::cleanupReportChanged, this, &CleanupArea::canPurgeCurrentReportChanged);
    connect(this, &CleanupArea::cleanupReportChanged, this, &CleanupArea::purgeEligibleBytesChanged);
}

CleanupArea::~CleanupArea() = default;

// ---- Fields ----

template <class T> void CleanupArea::assignChanged(T& field, T value, Signal changed) {
    if (field == value) {
        return;
    }
    field = std::move(value);
    emit(this->*changed)();
}

template <class T> void CleanupArea::assignAlways(T& field, T value, Signal changed) {
    field = std::move(value);
    emit(this->*changed)();
}

void CleanupArea::setCleaning(bool value) {
    assignChanged(cleaning_, value, &CleanupArea::cleaningChanged);
}
void CleanupArea::setFinishingCleanup(bool value) {
    assignChanged(finishingCleanup_, value, &CleanupArea::finishingCleanupChanged);
}
void CleanupArea::setCancellingCleanup(bool value) {
    assignChanged(cancellingCleanup_, value, &CleanupArea::cancellingCleanupChanged);
}
void CleanupArea::setCleanupStep(const QString& value) {
    assignChanged(cleanupStep_, value, &CleanupArea::cleanupStepChanged);
}
void CleanupArea::setCleanupProgress(std::int64_t value) {
    assignChanged(cleanupProgress_, value, &CleanupArea::cleanupProgressChanged);
}
void CleanupArea::setCleanupTotal(std::int64_t value) {
    assignChanged(cleanupTotal_, value, &CleanupArea::cleanupTotalChanged);
}
void CleanupArea::setActiveCleanupID(std::optional<Uuid> value) {
    assignChanged(activeCleanupID_, std::move(value), &CleanupArea::activeCleanupIDChanged);
}
QString CleanupArea::activeCleanupIDProperty() const {
    return activeCleanupID_ ? qtText(activeCleanupID_->toString()) : QString();
}
void CleanupArea::setCleanupReport(std::optional<CleanupReport> value) {
    assignAlways(cleanupReport_, std::move(value), &CleanupArea::cleanupReportChanged);
}
QVariant CleanupArea::cleanupReportProperty() const {
    return cleanupReport_ ? QVariant::fromValue(*cleanupReport_) : QVariant();
}
void CleanupArea::setShowCleanupResult(bool value) {
    assignChanged(showCleanupResult_, value, &CleanupArea::showCleanupResultChanged);
}
void CleanupArea::setPurging(bool value) {
    assignChanged(purging_, value, &CleanupArea::purgingChanged);
}
void CleanupArea::setPurgeProgress(std::int64_t value) {
    assignChanged(purgeProgress_, value, &CleanupArea::purgeProgressChanged);
}
void CleanupArea::setPurgeTotal(std::int64_t value) {
    assignChanged(purgeTotal_, value, &CleanupArea::purgeTotalChanged);
}
void CleanupArea::setLastOutcomeExplanation(std::optional<std::string> value) {
    assignChanged(lastOutcomeExplanation_, std::move(value), &CleanupArea::lastOutcomeExplanationChanged);
}
QString CleanupArea::lastOutcomeExplanationProperty() const {
    return lastOutcomeExplanation_ ? qtText(*lastOutcomeExplanation_) : QString();
}
void CleanupArea::setExportingReceipt(bool value) {
    assignChanged(exportingReceipt_, value, &CleanupArea::exportingReceiptChanged);
}
void CleanupArea::setReceiptSavedURL(std::optional<FileUrl> value) {
    assignChanged(receiptSavedURL_, std::move(value), &CleanupArea::receiptSavedURLChanged);
}
QString CleanupArea::receiptSavedURLProperty() const {
    return receiptSavedURL_ ? qtText(receiptSavedURL_->path()) : QString();
}
void CleanupArea::setReceiptSavedOperationID(std::optional<Uuid> value) {
    assignChanged(receiptSavedOperationID_, std::move(value), &CleanupArea::receiptSavedOperationIDChanged);
}
QString CleanupArea::receiptSavedOperationIDProperty() const {
    return receiptSavedOperationID_ ? qtText(receiptSavedOperationID_->toString()) : QString();
}

// ---- Derived members ----

bool CleanupArea::canPurgeCurrentReport() const {
    return cleanupReport_ && cleanupReport_->mode == CleanupMode::trash &&
           !cleanupReport_->purgeEligibleIDs().empty();
}

std::int64_t CleanupArea::purgeEligibleBytes() const {
    if (!cleanupReport_) {
        return 0;
    }
    CleanupReport eligible = *cleanupReport_;
    std::erase_if(eligible.results,
                  [](const CleanupResult& result) { return !result.canPermanentlyRemove.value_or(false); });
    return eligible.pendingTrashBytes();
}

// ---- The executor's callbacks ----

// Lets the executor's worker reach the model while it exists. The worker posts while holding the
// lock, so the model cannot go away between the test and the post; a post that the model never
// runs (because it was destroyed first) drops its promise, which the worker reads as a refusal.
struct CleanupArea::CleanupBridge {
    std::mutex mutex;
    CleanupArea* model = nullptr;
};

void CleanupArea::detach() {
    if (cleanupBridge_) {
        std::lock_guard lock(cleanupBridge_->mutex);
        cleanupBridge_->model = nullptr;
    }
    if (cleanupTask_) {
        cleanupTask_->request_stop();
    }
    if (cleanupControl_) {
        cleanupControl_->cancel();
    }
}

std::shared_ptr<CleanupArea::CleanupBridge> CleanupArea::cleanupBridge() {
    if (!cleanupBridge_) {
        cleanupBridge_ = std::make_shared<CleanupBridge>();
        cleanupBridge_->model = this;
    }
    return cleanupBridge_;
}

CleanupExecutor::EventCallback CleanupArea::journalEvents() {
    return [bridge = cleanupBridge()](const CleanupEvent& event) {
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> answered = answer->get_future();
        {
            std::lock_guard lock(bridge->mutex);
            if (bridge->model == nullptr) {
                return false;
            }
            QMetaObject::invokeMethod(
                bridge->model,
                [model = bridge->model, event, answer]() mutable {
                    model->forwardCleanupEvent(std::move(event), std::move(answer));
                },
                Qt::QueuedConnection);
        }
        try {
            return answered.get();
        } catch (const std::future_error&) {
            return false;
        }
    };
}

CleanupExecutor::ProgressCallback CleanupArea::cleanupProgressCallback() {
    return [bridge = cleanupBridge()](std::int64_t done, std::int64_t total) {
        std::lock_guard lock(bridge->mutex);
        if (bridge->model == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(
            bridge->model,
            [model = bridge->model, done, total] {
                model->setCleanupProgress(done);
                model->setCleanupTotal(total);
            },
            Qt::QueuedConnection);
    };
}

QCoro::Task<> CleanupArea::forwardCleanupEvent(CleanupEvent event,
                                               std::shared_ptr<std::promise<bool>> answer) {
    auto recording = recordCleanupEvent(std::move(event));
    const bool recorded = co_await recording;
    answer->set_value(recorded);
}

QCoro::Task<bool> CleanupArea::recordCleanupEvent(CleanupEvent event) {
    QPointer<CleanupArea> self(this);
    const bool purgeItem = std::holds_alternative<CleanupEvent::PurgeItem>(event.value);
    auto writing = journalWrite(model_.services_.historyRepository, std::move(event));
    const Done written = co_await writing;
    if (!self) {
        co_return false;
    }
    if (written.error) {
        // The first failed event names the cause; the refusals of the events after it do not
        // replace it.
        if (!journalFailedInRun_ || !model_.error_) {
            model_.setError(describeFailure(written.error, model_));
        }
        journalFailedInRun_ = true;
        co_return false;
    }
    if (purgeItem) {
        setPurgeProgress(std::min(purgeProgress_ + 1, purgeTotal_));
    }
    co_return true;
}

QCoro::Task<bool> CleanupArea::recordCleanupUpdate(CleanupReport report) {
    QPointer<CleanupArea> self(this);
    const bool unfinished = report.inProgress.value_or(false) || report.purgeInProgress.value_or(false);
    model_.results_->setHistory(withEntry(model_.results_->history(), report));
    auto writing =
        historyWrite(model_.services_.historyRepository, report.id, unfinished, model_.results_->history());
    const Done written = co_await writing;
    if (!self) {
        co_return false;
    }
    if (written.error) {
        // After a failed journal write the repository refuses this save too; the first error names
        // the cause and stays.
        if (!journalFailedInRun_ || !model_.error_) {
            model_.setError(describeFailure(written.error, model_));
        }
        co_return false;
    }
    co_return true;
}

// ---- Cleanup ----

void CleanupArea::executeCleanup() {
    // Without an executor or a history (a view test may leave them out) there is nothing to run.
    if (model_.busy() || !model_.results_->report() || !model_.services_.executor ||
        !model_.services_.historyRepository) {
        return;
    }
    std::vector<FileRecord> files = model_.results_->selectedFiles();
    if (files.empty()) {
        return;
    }
    setCleaning(true);
    setCancellingCleanup(false);
    journalFailedInRun_ = false;
    setCleanupStep(QStringLiteral("cleanup.step.record"));
    setCleanupProgress(0);
    setCleanupTotal(static_cast<std::int64_t>(files.size()));
    setCleanupControl(std::make_shared<CleanupControl>());
    const CleanupMode mode = model_.settings_->dryRun() ? CleanupMode::dryRun : CleanupMode::trash;
    const Uuid id = Uuid::random();
    setActiveCleanupID(id);
    std::vector<FileUrl> authorizedPaths;
    authorizedPaths.reserve(files.size());
    for (const FileRecord& file : files) {
        authorizedPaths.push_back(file.url);
    }
    CleanupReport inProgress = CleanupReport::make(id, Date::now(), mode, {}, std::nullopt, std::nullopt,
                                                   false, true, std::move(authorizedPaths));
    cleanupTask_.emplace();
    runCleanup(std::move(inProgress), *model_.results_->report(), std::move(files),
               model_.results_->selected(), cleanupControl_, cleanupTask_->get_token());
}

QCoro::Task<> CleanupArea::runCleanup(CleanupReport inProgress, ScanReport scan,
                                      std::vector<FileRecord> files, std::set<std::string> authorized,
                                      std::shared_ptr<CleanupControl> control, std::stop_token stop) {
    QPointer<CleanupArea> self(this);
    const Uuid id = inProgress.id;

    // 1. On record before anything is touched.
    auto opening = recordRunStart(inProgress);
    const bool recorded = co_await opening;
    if (!self || !recorded) {
        co_return;
    }

    // 2. What the executor compares the selection with: the report's files, the selection, and the
    // duplicate copies that are to stay.
    auto run = std::make_shared<ExecutorRun>();
    run->executor = model_.services_.executor;
    CleanupExecutor::Request& request = run->request;
    request.allFiles = scan.files;
    request.allFiles.insert(request.allFiles.end(), files.begin(), files.end());
    if (scan.indexURL && model_.services_.indexRepository) {
        setCleanupStep(QStringLiteral("cleanup.step.read"));
        auto reading = duplicateRead(model_.services_.indexRepository, *scan.indexURL, stop);
        const WorkOutcome<FilePage> read = co_await reading;
        if (!self) {
            co_return;
        }
        if (read.error) {
            // The run never starts. Its entry is completed as a cancelled cleanup without results, so
            // no later start-up reports a cleanup that never touched a file as interrupted.
            // A cancel that interrupts this read ends the cleanup as well, and says so.
            model_.setError(isCancellation(read.error)
                                ? BrivaneError::fixedMessage(BrivaneError::Kind::cancelled)
                                : describeFailure(read.error, model_));
            auto abandoning = recordCleanupUpdate(abandonedReport(inProgress));
            co_await abandoning;
            if (!self) {
                co_return;
            }
            endCleanupRun();
            co_return;
        }
        request.allFiles.insert(request.allFiles.end(), read.value->files.begin(), read.value->files.end());
    }

    // 3. The run itself, on a worker of its own.
    request.files = std::move(files);
    request.roots = scan.cleanupRoots.value_or(scan.roots);
    request.authorizedIDs = std::unordered_set<std::string>(authorized.begin(), authorized.end());
    request.mode = inProgress.mode;
    request.transactionID = id;
    request.onEvent = journalEvents();
    request.progress = cleanupProgressCallback();
    run->control = control;
    run->stop = stop;
    setCleanupStep(QStringLiteral("cleanup.step.check"));
    auto running = executorRun(run);
    const WorkOutcome<CleanupReport> ran = co_await running;
    if (!self || !takeRunReport(ran)) {
        co_return;
    }
    const CleanupReport returned = *ran.value;

    // 4. The after-steps.
    setFinishingCleanup(true);
    setCleaning(false);
    setCleanupStep(QString());
    model_.results_->emptySelectedPaths();
    setShowCleanupResult(true);
    const std::set<std::string> trashed = trashedPaths(returned);
    if (!trashed.empty()) {
        model_.results_->removeFromReport(trashed);
        if (scan.indexURL && model_.services_.indexRepository) {
            auto removing = indexRemoval(model_.services_.indexRepository, *scan.indexURL,
                                         std::vector<std::string>(trashed.begin(), trashed.end()));
            const Done removed = co_await removing;
            if (!self) {
                co_return;
            }
            if (removed.error) {
                model_.setError(describeFailure(removed.error, model_));
            }
        }
    }
    model_.results_->clearSelection();
    model_.results_->refreshResults(0, std::nullopt, false);
    auto concluding = concludeRun(returned);
    co_await concluding;
    if (!self) {
        co_return;
    }
    auto opportunitiesRead = model_.results_->updateOpportunities();
    co_await opportunitiesRead;
    if (!self) {
        co_return;
    }
    setFinishingCleanup(false);
    setActiveCleanupID(std::nullopt);
    cleanupTask_.reset();
}

void CleanupArea::endCleanupRun() {
    setCleaning(false);
    setCleanupStep(QString());
    setPurging(false);
    setActiveCleanupID(std::nullopt);
    cleanupTask_.reset();
}

void CleanupArea::cancelCleanup() {
    // Only a running cleanup or purge is stopped here; a scan has its own cancel.
    if (!cleaning_ && !purging_) {
        return;
    }
    setCancellingCleanup(true);
    if (cleanupTask_) {
        cleanupTask_->request_stop();
    }
    cleanupControl_->cancel();
}

// ---- Purge ----

void CleanupArea::purgeCurrentCaches() {
    if (model_.busy() || !cleanupReport_ || !model_.services_.executor ||
        !model_.services_.historyRepository) {
        return;
    }
    std::set<Uuid> eligible = cleanupReport_->purgeEligibleIDs();
    if (eligible.empty()) {
        return;
    }
    setPurging(true);
    setCancellingCleanup(false);
    journalFailedInRun_ = false;
    setPurgeProgress(0);
    setPurgeTotal(static_cast<std::int64_t>(eligible.size()));
    setCleanupControl(std::make_shared<CleanupControl>());
    setActiveCleanupID(cleanupReport_->id);
    cleanupTask_.emplace();
    runPurge(*cleanupReport_, std::move(eligible), cleanupControl_, cleanupTask_->get_token());
}

QCoro::Task<> CleanupArea::runPurge(CleanupReport report, std::set<Uuid> eligible,
                                    std::shared_ptr<CleanupControl> control, std::stop_token stop) {
    QPointer<CleanupArea> self(this);
    CleanupReport marked = report;
    marked.purgeInProgress = true;
    auto opening = recordRunStart(std::move(marked));
    const bool recorded = co_await opening;
    if (!self || !recorded) {
        co_return;
    }
    auto running = purgeRun(model_.services_.executor, std::move(report), std::move(eligible), control,
                            journalEvents(), stop);
    const WorkOutcome<CleanupReport> ran = co_await running;
    if (!self || !takeRunReport(ran)) {
        co_return;
    }
    setPurging(false);
    setActiveCleanupID(std::nullopt);
    cleanupTask_.reset();
    auto concluding = concludeRun(*ran.value);
    co_await concluding;
}

// ---- The ends of a cleanup or purge run ----

QCoro::Task<bool> CleanupArea::recordRunStart(CleanupReport marked) {
    QPointer<CleanupArea> self(this);
    const std::vector<HistoryEntry> before = model_.results_->history();
    auto recording = recordCleanupUpdate(std::move(marked));
    const bool recorded = co_await recording;
    if (self && !recorded) {
        // The entry never reached the disk, so the in-memory history goes back to what the disk
        // holds.
        model_.results_->setHistory(before);
        endCleanupRun();
    }
    co_return recorded;
}

bool CleanupArea::takeRunReport(const WorkOutcome<CleanupReport>& ran) {
    if (ran.error) {
        // The executor reports its failures in its report; should it ever throw, what it journalled
        // stays in the journal, so the next start-up shows the run as interrupted.
        model_.setError(describeFailure(ran.error, model_));
        endCleanupRun();
        return false;
    }
    setCleanupReport(*ran.value);
    return true;
}

QCoro::Task<> CleanupArea::concludeRun(CleanupReport returned) {
    QPointer<CleanupArea> self(this);
    model_.scan()->refreshMetrics();
    const std::optional<std::string> outcome = outcomeOfRun(returned);
    auto recording = recordCleanupUpdate(std::move(returned));
    co_await recording;
    // The text follows the record, so that a purge's outcome tells that its record has landed.
    if (self) {
        setLastOutcomeExplanation(outcome);
    }
}

// ---- Receipt export ----

QString CleanupArea::receiptFileName(const Uuid& id) {
    return QStringLiteral("Keldrun-") + qtText(id.toString()).toUpper().left(8) + QStringLiteral(".json");
}

std::string CleanupArea::receiptApplicationVersion(std::string_view buildVersion) {
    return buildVersion.empty() ? std::string("development") : std::string(buildVersion);
}

void CleanupArea::exportReceipt(const CleanupReport& report, bool includePaths) {
    if (model_.busy() || !model_.services_.receiptExporter) {
        return;
    }
    setExportingReceipt(true);
    setReceiptSavedURL(std::nullopt);
    setReceiptSavedOperationID(report.id);
    const QString name = receiptFileName(report.id);
    const QString message =
        qtText(model_.text(includePaths ? "receipt.private.warning" : "receipt.redacted.detail"));
    receiptPanel_ = ReceiptPanel{name, message, report, includePaths};
    emit receiptPanelRequested(name, message);
}

void CleanupArea::exportReceipt(const QVariant& report, bool includePaths) {
    if (report.canConvert<CleanupReport>()) {
        exportReceipt(report.value<CleanupReport>(), includePaths);
    }
}

void CleanupArea::answerReceiptPanel(bool accepted, const QUrl& file) {
    if (!receiptPanel_) {
        return;
    }
    ReceiptPanel panel = std::move(*receiptPanel_);
    receiptPanel_.reset();
    const QString path = file.isLocalFile() ? file.toLocalFile() : QString();
    if (!accepted || path.isEmpty()) {
        setExportingReceipt(false);
        return;
    }
    const QByteArray bytes = path.toUtf8();
    runReceiptExport(std::move(panel.report), FileUrl::fromPath(std::string(bytes.constData(), bytes.size())),
                     panel.includePaths);
}

QCoro::Task<> CleanupArea::runReceiptExport(CleanupReport report, FileUrl destination, bool includePaths) {
    QPointer<CleanupArea> self(this);
    auto writing =
        receiptWrite(model_.services_.receiptExporter, std::move(report), destination, includePaths);
    const Done written = co_await writing;
    if (!self) {
        co_return;
    }
    if (written.error) {
        model_.setError(describeFailure(written.error, model_));
    } else {
        setReceiptSavedURL(destination);
    }
    setExportingReceipt(false);
}

} // namespace brivane::app
