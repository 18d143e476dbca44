// The scan road of the model: the scan itself with its pause, cancel and progress, and the access
// probe, the volume figures and the scan-index catalog around it.
//
// Every operation runs on the GUI thread as a coroutine: the blocking core call goes to a worker
// thread and the coroutine resumes here with its outcome, so fields only ever change on this thread.
// After each suspension a coroutine first makes sure the area (and with it the model) still exists.
#include "app/ScanArea.h"

#include "app/AppModel.h"
#include "app/AppModelWork.h"
#include "app/AppStoragePaths.h"
#include "app/QtDate.h"
#include "app/QtText.h"

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <limits>

namespace brivane::app {

namespace {

// A scan holds its thread for minutes; it gets threads of its own so the shared pool stays free for
// the page queries, the metrics and the history that run beside it.
QThreadPool* scanWorkers() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool();
        created->setMaxThreadCount(2);
        return created;
    }();
    return pool;
}

// The scan entry of the history for a returned report; it shares the report's identifier.
HistoryEntry scanEntry(const ScanReport& report) {
    ScanSummary summary;
    summary.files = report.fileCount();
    summary.logicalBytes = report.logicalBytes;
    summary.allocatedBytes = report.allocatedBytes;
    if (report.categoryUsage) {
        for (const CategoryUsage& usage : *report.categoryUsage) {
            summary.categories[std::string(toString(usage.category))] = usage.logicalBytes;
        }
    }
    summary.issues = report.totalIssueCount.value_or(static_cast<std::int64_t>(report.issues.size()));
    summary.incomplete = report.cancelled || report.limited || report.accessDeniedCount.value_or(0) > 0;
    return HistoryEntry{report.id, report.date, "scan", summary, std::nullopt};
}

} // namespace

ScanArea::ScanArea(AppModel& model, bool validation)
    : QObject(&model), model_(model),
      scanScope_(validation ? ScanScope::selectedFolders : ScanScope::startupDisk) {}

ScanArea::~ScanArea() {
    detach();
}

void ScanArea::detach() {
    if (scanStop_) {
        scanStop_->request_stop();
        scanStop_.reset();
    }
    if (progressSink_) {
        std::lock_guard lock(progressSink_->mutex);
        progressSink_->area = nullptr;
    }
}

template <class T> void ScanArea::assignChanged(T& field, T value, Signal changed) {
    if (field == value) {
        return;
    }
    field = std::move(value);
    emit(this->*changed)();
}

template <class T> void ScanArea::assignAlways(T& field, T value, Signal changed) {
    field = std::move(value);
    emit(this->*changed)();
}

FileUrl ScanArea::catalogFolder() const {
    const AppEnvironment& environment = model_.environment();
    return AppStoragePaths::indexes(environment.bundleIdentifier, environment.home, environment.environment);
}

// ---- Fields ----

void ScanArea::setScanScope(ScanScope value) {
    assignChanged(scanScope_, value, &ScanArea::scanScopeChanged);
}
void ScanArea::setMode(ScanMode value) {
    assignChanged(mode_, value, &ScanArea::modeChanged);
}
void ScanArea::setRoots(std::vector<ScanRoot> value) {
    assignChanged(roots_, std::move(value), &ScanArea::rootsChanged);
}
void ScanArea::setScanning(bool value) {
    assignChanged(scanning_, value, &ScanArea::scanningChanged);
}
void ScanArea::setPaused(bool value) {
    assignChanged(paused_, value, &ScanArea::pausedChanged);
}
void ScanArea::setCancellingScan(bool value) {
    assignChanged(cancellingScan_, value, &ScanArea::cancellingScanChanged);
}
void ScanArea::setScanCannotStop(bool value) {
    assignChanged(scanCannotStop_, value, &ScanArea::scanCannotStopChanged);
}
void ScanArea::setFinishingScan(bool value) {
    assignChanged(finishingScan_, value, &ScanArea::finishingScanChanged);
}
void ScanArea::setScanStartedAt(std::optional<Date> value) {
    assignChanged(scanStartedAt_, value, &ScanArea::scanStartedAtChanged);
}
void ScanArea::setProgress(ScanProgress value) {
    assignAlways(progress_, std::move(value), &ScanArea::progressChanged);
}
void ScanArea::setShowAccessGuide(bool value) {
    assignChanged(showAccessGuide_, value, &ScanArea::showAccessGuideChanged);
}
void ScanArea::setAccessReport(std::optional<DiskAccessReport> value) {
    assignAlways(accessReport_, std::move(value), &ScanArea::accessReportChanged);
}
void ScanArea::setCheckingAccess(bool value) {
    assignChanged(checkingAccess_, value, &ScanArea::checkingAccessChanged);
}
void ScanArea::setMetrics(std::optional<StorageMetrics> value) {
    assignAlways(metrics_, std::move(value), &ScanArea::metricsChanged);
}
void ScanArea::setLoadingMetrics(bool value) {
    assignChanged(loadingMetrics_, value, &ScanArea::loadingMetricsChanged);
}
void ScanArea::setMetricsError(std::optional<std::string> value) {
    assignChanged(metricsError_, std::move(value), &ScanArea::metricsErrorChanged);
}
void ScanArea::setCacheBytes(std::int64_t value) {
    assignChanged(cacheBytes_, value, &ScanArea::cacheBytesChanged);
}
void ScanArea::setLoadingCacheSize(bool value) {
    assignChanged(loadingCacheSize_, value, &ScanArea::loadingCacheSizeChanged);
}
void ScanArea::setChoosingFolders(bool value) {
    assignChanged(choosingFolders_, std::move(value), &ScanArea::choosingFoldersChanged);
}

void ScanArea::setClearingCache(bool value) {
    assignChanged(clearingCache_, value, &ScanArea::clearingCacheChanged);
}

// ---- Property forms ----

QString ScanArea::scanScopeProperty() const {
    return qtText(toString(scanScope_));
}

QString ScanArea::modeProperty() const {
    return qtText(toString(mode_));
}

QStringList ScanArea::rootsProperty() const {
    QStringList list;
    for (const auto& root : roots_) {
        list.append(qtText(root.url.path()));
    }
    return list;
}

QDateTime ScanArea::scanStartedAtProperty() const {
    return qtDate(scanStartedAt_);
}

QVariantMap ScanArea::progressProperty() const {
    return {{"visited", QVariant::fromValue<qint64>(progress_.visited)},
            {"bytes", QVariant::fromValue<qint64>(progress_.bytes)},
            {"currentFolder", qtText(progress_.currentFolder)},
            {"paused", progress_.paused}};
}

QVariant ScanArea::accessReportProperty() const {
    return accessReport_ ? QVariant::fromValue(*accessReport_) : QVariant();
}

QString ScanArea::metricsErrorProperty() const {
    return metricsError_ ? qtText(*metricsError_) : QString();
}

void ScanArea::setScanScopeProperty(const QString& value) {
    if (const auto scope = parse<ScanScope>(value.toStdString())) {
        setScanScope(*scope);
    }
}

// ---- Scans ----

void ScanArea::startScan() {
    if (model_.busy()) {
        return;
    }
    // Linux has no disk-access permission to grant: a scan reads what the account may read and
    // reports the rest as issues, so the access guide only informs (from the coverage card and the
    // settings page) and never stands before a first scan.
    beginScan();
}

void ScanArea::continueDiskScan() {
    model_.storeSetting("diskAccessGuideSeen", true);
    setShowAccessGuide(false);
    beginScan();
}

void ScanArea::beginScan() {
    if (model_.busy()) {
        return;
    }
    if (scanScope_ == ScanScope::selectedFolders && roots_.empty()) {
        chooseFolders(true, false);
        return;
    }
    ResultsArea& results = *model_.results();
    results.stopResultsLoad();
    results.setLoadingResults(false);
    results.setCountingResults(false);
    results.setResultLoadError(std::nullopt);

    results.setReport(std::nullopt);
    results.setOpportunities({});
    if (results.resultFilter().opportunityID) {
        ResultFilter filter = results.resultFilter();
        filter.opportunityID.reset();
        results.setResultFilter(std::move(filter));
    }

    setScanStartedAt(Date::now());
    setScanning(true);
    setCancellingScan(false);
    setScanCannotStop(false);
    results.setSelectionLimited(false);
    setPaused(false);
    setProgress(ScanProgress{});

    results.setSelected({});
    results.setSelectedRecords({});
    results.setResultFiles({});
    results.setResultTotal(0);

    setScanControl(std::make_shared<ScanControl>());

    std::vector<ScanRoot> roots;
    switch (scanScope_) {
    case ScanScope::startupDisk:
        roots.push_back(ScanRoot::make(FileUrl::fromPath("/", true)));
        break;
    case ScanScope::userJunk:
        roots.push_back(ScanRoot::make(model_.environment().home));
        break;
    case ScanScope::selectedFolders:
        roots = roots_;
        break;
    }
    if (scanStop_) {
        scanStop_->request_stop();
    }
    scanStop_.emplace();
    runScan(std::move(roots), mode_, scanControl(), scanScope_, scanStop_->get_token(), ++scanGeneration_);
}

QCoro::Task<> ScanArea::runScan(std::vector<ScanRoot> roots, ScanMode mode,
                                std::shared_ptr<ScanControl> control, ScanScope scope, std::stop_token stop,
                                std::uint64_t generation) {
    QPointer<ScanArea> self(this);
    std::vector<FileUrl> excluded;
    for (const std::string& path : model_.settings()->excludedFolderPaths()) {
        excluded.push_back(FileUrl::fromPath(path, true));
    }

    // The scanner waits for each delivery; the delivery only posts the progress to this thread.
    if (!progressSink_) {
        progressSink_ = std::make_shared<ProgressSink>();
        progressSink_->area = this;
    }
    ScanProgressHandler progress = [sink = progressSink_, generation](const ScanProgress& value) {
        std::lock_guard lock(sink->mutex);
        if (sink->area == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(
            sink->area,
            [area = sink->area, generation, value] {
                // A delivery that arrives after its scan returned is dropped.
                if (area->scanning_ && area->scanGeneration_ == generation) {
                    area->setProgress(value);
                }
            },
            Qt::QueuedConnection);
    };

    auto scanner = model_.services().scanner;
    if (!scanner) {
        setScanning(false);
        setPaused(false);
        co_return;
    }
    auto scannedWork = onWorker(scanWorkers(), [=] {
        return scanner->scan(roots, mode, *control, std::numeric_limits<std::int64_t>::max(), scope, excluded,
                             progress, stop);
    });
    auto scanned = co_await scannedWork;
    if (!self) {
        co_return;
    }
    if (!scanned.value) {
        // The scanner turns every failure into its report; this is only reached when it could not
        // even build one (memory exhausted), and then there is nothing to show or record.
        model_.setError(describeFailure(scanned.error, model_));
        setScanning(false);
        setPaused(false);
        co_return;
    }

    // The entry is made from the report as the scan returned it.
    HistoryEntry entry = scanEntry(*scanned.value);
    model_.results()->setReport(std::move(*scanned.value));
    setFinishingScan(true);
    setScanning(false);
    setPaused(false);

    refreshMetrics();
    model_.results()->refreshResults(0, std::nullopt, false);
    auto updateOpportunitiesTask = model_.results()->updateOpportunities();
    co_await updateOpportunitiesTask;
    if (!self) {
        co_return;
    }
    auto updateCacheSizeTask = updateCacheSize();
    co_await updateCacheSizeTask;
    if (!self) {
        co_return;
    }

    std::vector<HistoryEntry> entries = model_.results()->history();
    entries.insert(entries.begin(), std::move(entry));
    model_.results()->setHistory(std::move(entries));
    auto persistHistoryTask = model_.results()->persistHistory();
    co_await persistHistoryTask;
    if (!self) {
        co_return;
    }
    setFinishingScan(false);
}

void ScanArea::togglePause() {
    const bool paused = !paused_;
    setPaused(paused);
    // Sent to the control of the scan that runs when the call is delivered.
    QMetaObject::invokeMethod(
        this, [this, paused] { scanControl()->setPaused(paused); }, Qt::QueuedConnection);
}

void ScanArea::cancelScan() {
    // The same command never reaches a cleanup or purge, which have their own cancel.
    if (!scanning_) {
        return;
    }
    setCancellingScan(true);
    // The control decides at once whether the scan can still stop: once the scanner has begun
    // finishing its index, the cancel is refused and the scan ends complete, which the activity says.
    // Only a cancel the control took stops the scan's task, whose token would otherwise cut the
    // index's finish short.
    if (!scanControl()->cancel()) {
        setScanCannotStop(true);
        return;
    }
    if (scanStop_) {
        scanStop_->request_stop();
        scanStop_.reset();
    }
}

// ---- Access, metrics and the catalog ----

void ScanArea::checkAccess() {
    if (checkingAccess_) {
        return;
    }
    setCheckingAccess(true);
    runAccessCheck();
}

QCoro::Task<> ScanArea::runAccessCheck() {
    QPointer<ScanArea> self(this);
    auto permissions = model_.services().permissions;
    if (!permissions) {
        setCheckingAccess(false);
        co_return;
    }
    auto probedWork =
        onWorker([permissions, home = model_.environment().home] { return permissions->inspect(home); });
    auto probed = co_await probedWork;
    if (!self) {
        co_return;
    }
    if (probed.value) {
        setAccessReport(*probed.value);
    }
    setCheckingAccess(false);
}

void ScanArea::refreshMetrics() {
    if (loadingMetrics_) {
        setMetricsRefreshRequested(true);
        return;
    }
    setLoadingMetrics(true);
    runMetricsRefresh();
}

QCoro::Task<> ScanArea::runMetricsRefresh() {
    QPointer<ScanArea> self(this);
    auto repository = model_.services().metricsRepository;
    if (!repository) {
        setLoadingMetrics(false);
        setMetricsRefreshRequested(false);
        co_return;
    }
    auto readWork =
        onWorker([repository, home = model_.environment().home] { return repository->metrics(home); });
    auto read = co_await readWork;
    if (!self) {
        co_return;
    }
    if (read.value) {
        setMetrics(*read.value);
        setMetricsError(std::nullopt);
    } else {
        // The last good figures stay.
        setMetricsError(describeFailure(read.error, model_));
    }
    setLoadingMetrics(false);
    if (metricsRefreshRequested()) {
        setMetricsRefreshRequested(false);
        refreshMetrics();
    }
}

void ScanArea::requestCacheSize() {
    updateCacheSize();
}

QCoro::Task<> ScanArea::updateCacheSize() {
    if (loadingCacheSize_) {
        // The running measurement may have listed the folder before the change that led to this
        // call: it measures once more when it ends.
        cacheSizeRequested_ = true;
        co_return;
    }
    if (!model_.services().indexRepository) {
        co_return;
    }
    QPointer<ScanArea> self(this);
    setLoadingCacheSize(true);
    do {
        cacheSizeRequested_ = false;
        auto repository = model_.services().indexRepository;
        auto measuredWork =
            onWorker([repository, folder = catalogFolder()] { return repository->cacheSize(folder); });
        auto measured = co_await measuredWork;
        if (!self) {
            co_return;
        }
        if (measured.value) {
            setCacheBytes(*measured.value);
        } else {
            model_.setError(describeFailure(measured.error, model_));
        }
    } while (cacheSizeRequested_);
    setLoadingCacheSize(false);
}

void ScanArea::clearAnalysisCache() {
    if (model_.busy()) {
        return;
    }
    setClearingCache(true);
    model_.results()->dropAnalysis();
    runCatalogClear();
}

QCoro::Task<> ScanArea::runCatalogClear() {
    QPointer<ScanArea> self(this);
    auto repository = model_.services().indexRepository;
    auto clearedWork = onWorker([repository, folder = catalogFolder()] {
        if (repository) {
            repository->clearOwnedCache(folder);
        }
    });
    auto cleared = co_await clearedWork;
    if (!self) {
        co_return;
    }
    if (!cleared.value) {
        // Index files deleted before the failure stay deleted; the folder is measured anyway.
        model_.setError(describeFailure(cleared.error, model_));
    }
    auto updateCacheSizeTask = updateCacheSize();
    co_await updateCacheSizeTask;
    if (!self) {
        co_return;
    }
    refreshMetrics();
    setClearingCache(false);
}

} // namespace brivane::app
