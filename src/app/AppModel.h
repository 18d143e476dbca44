#pragma once

#include "app/AppPage.h"
#include "app/CleanupArea.h"
#include "app/InsightArea.h"
#include "app/InsightServices.h"
#include "app/RecordListModel.h"
#include "app/ResultsArea.h"
#include "app/ScanArea.h"
#include "app/SettingsArea.h"
#include "app/Workspace.h"
#include "core/cleanup/CleanupExecutor.h"
#include "core/cleanup/CleanupReceipt.h"
#include "core/history/ServicesHistory.h"
#include "core/index/ScanIndex.h"
#include "core/insight/PermissionManager.h"
#include "core/insight/SimulatorRuntimeInventory.h"
#include "core/insight/SystemDiagnostics.h"
#include "core/insight/VulnerabilityAudit.h"
#include "core/io/ScanControl.h"
#include "core/io/Services.h"
#include "core/records/Models.h"
#include "core/records/ModelsCleanup.h"
#include "core/rules/CleanupOpportunity.h"
#include "core/scan/DiskScanner.h"
#include "platform/BuildInfo.h"
#include "platform/Environment.h"
#include "platform/FileUrl.h"
#include "platform/HomeDirectory.h"
#include "platform/LoginItem.h"
#include "platform/UserDefaults.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace brivane::app {

struct AppEnvironment;
template <class T> struct WorkOutcome;

// The long-lived core services of the model, built once when the model is created.
struct AppServices {
    std::shared_ptr<ResourceMonitor> resourceMonitor;
    std::shared_ptr<CleanupReceiptExporter> receiptExporter;
    std::shared_ptr<StorageMetricsRepository> metricsRepository;
    std::shared_ptr<ScanIndexRepository> indexRepository;
    std::shared_ptr<PermissionManager> permissions;
    std::shared_ptr<ScanHistoryRepository> historyRepository;
    std::shared_ptr<DiskScanner> scanner;
    std::shared_ptr<CleanupExecutor> executor;

    // The system's services for the environment's home folder and build: the history repository
    // keeps the build's history file (and the journal beside it); the scanner writes its indexes into
    // the build's catalog folder; scanner and executor each get their own safety policy
    // for the home folder; the executor asks the system's open-file and process checks, moves into the
    // user's Trash and measures the volumes' free space.
    static AppServices system(const AppEnvironment& environment);

    // The insight services of the side tools and the dependency audit, and the desktop actions.
    // Absent ones (a test's partial set) are the system's, made on first use.
    std::shared_ptr<InsightServices> insights;
    std::shared_ptr<Workspace> workspace;
};

// What the model is created in: the build, the user's folders, the settings store, the login-item
// status and the factory of its services. Tests hand in their own folders, store and fake services.
struct AppEnvironment {
    std::string bundleIdentifier{platform::bundleIdentifier};
    platform::FileUrl home = platform::homeDirectory();
    platform::EnvironmentLookup environment = platform::processEnvironment;
    // Absent: the program's standard settings store.
    std::shared_ptr<platform::UserDefaults> defaults;
    // Absent: the system's preferred languages.
    std::optional<std::vector<std::string>> preferredLanguages;
    // Absent: the status of the desktop's autostart entry for the program.
    std::function<platform::LoginItem::Status()> loginItemStatus;
    // Absent: AppServices::system.
    std::function<AppServices(const AppEnvironment&)> makeServices;
};

// The one object through which the views see and drive the program. It lives on the GUI thread and
// every member is read and written there; work done elsewhere hands its results back to this thread
// before a field changes.
//
// Every field the views read is a property with a change signal. A field of a type with equality
// (flags, counters, texts, pages, scopes, paths, the filter, the result page, the selection) notifies
// only when an assignment changes it; a report, a sample, the progress and the lists of opportunities,
// history entries, applications, issues and processes notify on every assignment. The derived members
// (busy, the activity key, the colour scheme, the byte and count figures, the current opportunity)
// notify whenever one of their inputs does. The result page, the history, the opportunities and the
// applications are also list models with roles, read in place.
//
// The seven settings with a setter write their key to the settings store on every assignment, also
// of an equal value; a setting of the wrong stored type reads as its default.
class AppModel : public QObject {
    Q_OBJECT
    // The areas reach the services, the environment and the error of the root.
    friend class InsightArea;
    friend class CleanupArea;
    friend class ScanArea;
    friend class ResultsArea;

    Q_PROPERTY(brivane::app::ScanArea* scan READ scan CONSTANT)
    Q_PROPERTY(brivane::app::SettingsArea* settings READ settings CONSTANT)
    Q_PROPERTY(brivane::app::InsightArea* insight READ insight CONSTANT)
    Q_PROPERTY(brivane::app::CleanupArea* cleanup READ cleanup CONSTANT)
    Q_PROPERTY(brivane::app::ResultsArea* results READ results CONSTANT)

    Q_PROPERTY(QString page READ pageProperty WRITE setPageProperty NOTIFY pageChanged)
    Q_PROPERTY(bool menuBarEnabled READ menuBarEnabled WRITE setMenuBarEnabled NOTIFY menuBarEnabledChanged)
    Q_PROPERTY(bool loginEnabled READ loginEnabled NOTIFY loginEnabledChanged)
    Q_PROPERTY(bool loginNeedsApproval READ loginNeedsApproval NOTIFY loginNeedsApprovalChanged)
    Q_PROPERTY(bool showHiddenResults READ showHiddenResults WRITE setShowHiddenResults NOTIFY
                   showHiddenResultsChanged)
    Q_PROPERTY(int unusedDays READ unusedDaysProperty WRITE setUnusedDaysProperty NOTIFY unusedDaysChanged)
    Q_PROPERTY(int largeFileMinimumMB READ largeFileMinimumMBProperty WRITE setLargeFileMinimumMBProperty
                   NOTIFY largeFileMinimumMBChanged)
    Q_PROPERTY(
        QStringList excludedFolderPaths READ excludedFolderPathsProperty NOTIFY excludedFolderPathsChanged)
    Q_PROPERTY(QVariant resourceSnapshot READ resourceSnapshotProperty NOTIFY resourceSnapshotChanged)
    Q_PROPERTY(QString resourceError READ resourceErrorProperty NOTIFY resourceErrorChanged)
    Q_PROPERTY(QVariant topProcesses READ topProcessesProperty NOTIFY topProcessesChanged)
    Q_PROPERTY(
        QString processInventoryError READ processInventoryErrorProperty NOTIFY processInventoryErrorChanged)
    Q_PROPERTY(QVariant securityReport READ securityReportProperty NOTIFY securityReportChanged)
    Q_PROPERTY(bool auditingSecurity READ auditingSecurity NOTIFY auditingSecurityChanged)
    Q_PROPERTY(bool verifyingSignatures READ verifyingSignatures NOTIFY verifyingSignaturesChanged)
    Q_PROPERTY(QVariantMap signatureResults READ signatureResultsProperty NOTIFY signatureResultsChanged)
    Q_PROPERTY(QVariant dependencyReport READ dependencyReportProperty NOTIFY dependencyReportChanged)
    Q_PROPERTY(bool auditingDependencies READ auditingDependencies NOTIFY auditingDependenciesChanged)
    Q_PROPERTY(QString dependencyError READ dependencyErrorProperty NOTIFY dependencyErrorChanged)
    Q_PROPERTY(bool initializing READ initializing NOTIFY initializingChanged)
    Q_PROPERTY(bool choosingFolders READ choosingFolders NOTIFY choosingFoldersChanged)
    Q_PROPERTY(bool loadingCacheSize READ loadingCacheSize NOTIFY loadingCacheSizeChanged)
    Q_PROPERTY(bool finishingScan READ finishingScan NOTIFY finishingScanChanged)
    Q_PROPERTY(bool finishingCleanup READ finishingCleanup NOTIFY finishingCleanupChanged)
    Q_PROPERTY(QDateTime scanStartedAt READ scanStartedAtProperty NOTIFY scanStartedAtChanged)
    Q_PROPERTY(QVariantMap metrics READ metricsProperty NOTIFY metricsChanged)
    Q_PROPERTY(bool loadingMetrics READ loadingMetrics NOTIFY loadingMetricsChanged)
    Q_PROPERTY(QString metricsError READ metricsErrorProperty NOTIFY metricsErrorChanged)
    Q_PROPERTY(bool exportingReceipt READ exportingReceipt NOTIFY exportingReceiptChanged)
    Q_PROPERTY(QString receiptSavedURL READ receiptSavedURLProperty NOTIFY receiptSavedURLChanged)
    Q_PROPERTY(QString receiptSavedOperationID READ receiptSavedOperationIDProperty NOTIFY
                   receiptSavedOperationIDChanged)
    Q_PROPERTY(QStringList roots READ rootsProperty NOTIFY rootsChanged)
    Q_PROPERTY(QString mode READ modeProperty NOTIFY modeChanged)
    Q_PROPERTY(QString scanScope READ scanScopeProperty WRITE setScanScopeProperty NOTIFY scanScopeChanged)
    Q_PROPERTY(
        bool showAccessGuide READ showAccessGuide WRITE setShowAccessGuide NOTIFY showAccessGuideChanged)
    Q_PROPERTY(QVariant accessReport READ accessReportProperty NOTIFY accessReportChanged)
    Q_PROPERTY(bool checkingAccess READ checkingAccess NOTIFY checkingAccessChanged)
    Q_PROPERTY(QVariant simulatorRuntimes READ simulatorRuntimesProperty NOTIFY simulatorRuntimesChanged)
    Q_PROPERTY(bool loadingRuntimes READ loadingRuntimes NOTIFY loadingRuntimesChanged)
    Q_PROPERTY(
        QString runtimeInventoryError READ runtimeInventoryErrorProperty NOTIFY runtimeInventoryErrorChanged)
    Q_PROPERTY(bool showRuntimeManager READ showRuntimeManager WRITE setShowRuntimeManager NOTIFY
                   showRuntimeManagerChanged)
    Q_PROPERTY(double cacheBytes READ cacheBytesProperty NOTIFY cacheBytesChanged)
    Q_PROPERTY(bool purging READ purging NOTIFY purgingChanged)
    Q_PROPERTY(bool clearingCache READ clearingCache NOTIFY clearingCacheChanged)
    Q_PROPERTY(QString lastOutcomeExplanation READ lastOutcomeExplanationProperty NOTIFY
                   lastOutcomeExplanationChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
    Q_PROPERTY(bool cancellingScan READ cancellingScan NOTIFY cancellingScanChanged)
    Q_PROPERTY(bool scanCannotStop READ scanCannotStop NOTIFY scanCannotStopChanged)
    Q_PROPERTY(bool cancellingCleanup READ cancellingCleanup NOTIFY cancellingCleanupChanged)
    // The step a running cleanup is in: "cleanup.step.record", "cleanup.step.read", "cleanup.step.check",
    // or empty when none runs.
    Q_PROPERTY(QString cleanupStep READ cleanupStep NOTIFY cleanupStepChanged)
    Q_PROPERTY(double purgeProgress READ purgeProgressProperty NOTIFY purgeProgressChanged)
    Q_PROPERTY(double purgeTotal READ purgeTotalProperty NOTIFY purgeTotalChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY pausedChanged)
    Q_PROPERTY(bool cleaning READ cleaning NOTIFY cleaningChanged)
    Q_PROPERTY(QVariantMap progress READ progressProperty NOTIFY progressChanged)
    Q_PROPERTY(double cleanupProgress READ cleanupProgressProperty NOTIFY cleanupProgressChanged)
    Q_PROPERTY(QString activeCleanupID READ activeCleanupIDProperty NOTIFY activeCleanupIDChanged)
    Q_PROPERTY(double cleanupTotal READ cleanupTotalProperty NOTIFY cleanupTotalChanged)
    Q_PROPERTY(QVariant cleanupReport READ cleanupReportProperty NOTIFY cleanupReportChanged)
    Q_PROPERTY(bool showCleanupResult READ showCleanupResult WRITE setShowCleanupResult NOTIFY
                   showCleanupResultChanged)
    Q_PROPERTY(QAbstractListModel* applications READ applicationsModel CONSTANT)
    Q_PROPERTY(QVariant applicationIssues READ applicationIssuesProperty NOTIFY applicationIssuesChanged)
    Q_PROPERTY(bool applicationInventoryLimited READ applicationInventoryLimited NOTIFY
                   applicationInventoryLimitedChanged)
    // An applications inventory has finished in this run (so an empty list is an answer, not a
    // list not yet taken).
    Q_PROPERTY(bool applicationsInspected READ applicationsInspected NOTIFY applicationsInspectedChanged)
    Q_PROPERTY(bool loadingApplications READ loadingApplications NOTIFY loadingApplicationsChanged)
    Q_PROPERTY(QString error READ errorProperty WRITE setErrorProperty NOTIFY errorChanged)
    Q_PROPERTY(QString language READ languageProperty WRITE setLanguageProperty NOTIFY languageChanged)
    Q_PROPERTY(
        QString appearance READ appearanceProperty WRITE setAppearanceProperty NOTIFY appearanceChanged)
    Q_PROPERTY(bool dryRun READ dryRun WRITE setDryRun NOTIFY dryRunChanged)

    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString activityTitleKey READ activityTitleKeyProperty NOTIFY activityTitleKeyChanged)
    Q_PROPERTY(QString scheme READ schemeProperty NOTIFY schemeChanged)
    Q_PROPERTY(bool canPurgeCurrentReport READ canPurgeCurrentReport NOTIFY canPurgeCurrentReportChanged)
    Q_PROPERTY(double purgeEligibleBytes READ purgeEligibleBytesProperty NOTIFY purgeEligibleBytesChanged)

public:
    // Reads the settings and the login-item status, picks the starting scope and builds the services.
    // Cannot fail; starts in the start-up state (initializing, so busy).
    explicit AppModel(AppEnvironment environment = {}, QObject* parent = nullptr);
    ~AppModel() override;

    // ---- Areas ----
    ScanArea* scan() const noexcept { return scan_; }
    // The scan area's members on the root, for the views and tests that still reach them here.
    ScanScope scanScope() const noexcept { return scan_->scanScope(); }
    void setScanScope(ScanScope value) { scan_->setScanScope(value); }
    ScanMode mode() const noexcept { return scan_->mode(); }
    void setMode(ScanMode value) { scan_->setMode(value); }
    const std::vector<ScanRoot>& roots() const noexcept { return scan_->roots(); }
    void setRoots(std::vector<ScanRoot> value) { scan_->setRoots(std::move(value)); }
    bool scanning() const noexcept { return scan_->scanning(); }
    void setScanning(bool value) { scan_->setScanning(value); }
    bool paused() const noexcept { return scan_->paused(); }
    void setPaused(bool value) { scan_->setPaused(value); }
    bool cancellingScan() const noexcept { return scan_->cancellingScan(); }
    void setCancellingScan(bool value) { scan_->setCancellingScan(value); }
    bool scanCannotStop() const noexcept { return scan_->scanCannotStop(); }
    void setScanCannotStop(bool value) { scan_->setScanCannotStop(value); }
    bool finishingScan() const noexcept { return scan_->finishingScan(); }
    void setFinishingScan(bool value) { scan_->setFinishingScan(value); }
    const std::optional<Date>& scanStartedAt() const noexcept { return scan_->scanStartedAt(); }
    void setScanStartedAt(std::optional<Date> value) { scan_->setScanStartedAt(value); }
    const ScanProgress& progress() const noexcept { return scan_->progress(); }
    void setProgress(ScanProgress value) { scan_->setProgress(std::move(value)); }
    bool showAccessGuide() const noexcept { return scan_->showAccessGuide(); }
    void setShowAccessGuide(bool value) { scan_->setShowAccessGuide(value); }
    const std::optional<DiskAccessReport>& accessReport() const noexcept { return scan_->accessReport(); }
    void setAccessReport(std::optional<DiskAccessReport> value) { scan_->setAccessReport(std::move(value)); }
    bool checkingAccess() const noexcept { return scan_->checkingAccess(); }
    void setCheckingAccess(bool value) { scan_->setCheckingAccess(value); }
    const std::optional<StorageMetrics>& metrics() const noexcept { return scan_->metrics(); }
    void setMetrics(std::optional<StorageMetrics> value) { scan_->setMetrics(std::move(value)); }
    bool loadingMetrics() const noexcept { return scan_->loadingMetrics(); }
    void setLoadingMetrics(bool value) { scan_->setLoadingMetrics(value); }
    const std::optional<std::string>& metricsError() const noexcept { return scan_->metricsError(); }
    void setMetricsError(std::optional<std::string> value) { scan_->setMetricsError(std::move(value)); }
    std::int64_t cacheBytes() const noexcept { return scan_->cacheBytes(); }
    void setCacheBytes(std::int64_t value) { scan_->setCacheBytes(value); }
    bool loadingCacheSize() const noexcept { return scan_->loadingCacheSize(); }
    void setLoadingCacheSize(bool value) { scan_->setLoadingCacheSize(value); }
    bool clearingCache() const noexcept { return scan_->clearingCache(); }
    void setClearingCache(bool value) { scan_->setClearingCache(value); }
    const std::shared_ptr<ScanControl>& scanControl() const noexcept { return scan_->scanControl(); }
    void setScanControl(std::shared_ptr<ScanControl> control) { scan_->setScanControl(std::move(control)); }
    bool metricsRefreshRequested() const noexcept { return scan_->metricsRefreshRequested(); }
    void setMetricsRefreshRequested(bool value) noexcept { scan_->setMetricsRefreshRequested(value); }
    QString scanScopeProperty() const { return scan_->scanScopeProperty(); }
    void setScanScopeProperty(const QString& value) { scan_->setScanScopeProperty(value); }
    QString modeProperty() const { return scan_->modeProperty(); }
    QStringList rootsProperty() const { return scan_->rootsProperty(); }
    QDateTime scanStartedAtProperty() const { return scan_->scanStartedAtProperty(); }
    QVariantMap progressProperty() const { return scan_->progressProperty(); }
    QVariant accessReportProperty() const { return scan_->accessReportProperty(); }
    QVariantMap metricsProperty() const { return scan_->metricsProperty(); }
    QString metricsErrorProperty() const { return scan_->metricsErrorProperty(); }
    double cacheBytesProperty() const { return scan_->cacheBytesProperty(); }
    Q_INVOKABLE void startScan() { scan_->startScan(); }
    Q_INVOKABLE void continueDiskScan() { scan_->continueDiskScan(); }
    Q_INVOKABLE void beginScan() { scan_->beginScan(); }
    Q_INVOKABLE void togglePause() { scan_->togglePause(); }
    Q_INVOKABLE void cancelScan() { scan_->cancelScan(); }
    Q_INVOKABLE void checkAccess() { scan_->checkAccess(); }
    Q_INVOKABLE void refreshMetrics() { scan_->refreshMetrics(); }
    QCoro::Task<> updateCacheSize() { return scan_->updateCacheSize(); }
    Q_INVOKABLE void requestCacheSize() { scan_->requestCacheSize(); }
    Q_INVOKABLE void clearAnalysisCache() { scan_->clearAnalysisCache(); }

    SettingsArea* settings() const noexcept { return settings_; }

    // The settings area's members on the root, for the views and tests that still reach them here.
    bool menuBarEnabled() const noexcept { return settings_->menuBarEnabled(); }
    void setMenuBarEnabled(bool value) { settings_->setMenuBarEnabled(value); }
    bool loginEnabled() const noexcept { return settings_->loginEnabled(); }
    // The field alone; registering the program is setLoginEnabled.
    void assignLoginEnabled(bool value) { settings_->assignLoginEnabled(value); }
    bool loginNeedsApproval() const noexcept { return settings_->loginNeedsApproval(); }
    void assignLoginNeedsApproval(bool value) { settings_->assignLoginNeedsApproval(value); }
    bool showHiddenResults() const noexcept { return settings_->showHiddenResults(); }
    void setShowHiddenResults(bool value) { settings_->setShowHiddenResults(value); }
    std::int64_t unusedDays() const noexcept { return settings_->unusedDays(); }
    void setUnusedDays(std::int64_t value) { settings_->setUnusedDays(value); }
    std::int64_t largeFileMinimumMB() const noexcept { return settings_->largeFileMinimumMB(); }
    void setLargeFileMinimumMB(std::int64_t value) { settings_->setLargeFileMinimumMB(value); }
    const std::vector<std::string>& excludedFolderPaths() const noexcept {
        return settings_->excludedFolderPaths();
    }
    void setExcludedFolderPaths(std::vector<std::string> value) {
        settings_->setExcludedFolderPaths(std::move(value));
    }
    const std::string& language() const noexcept { return settings_->language(); }
    void setLanguage(std::string value) { settings_->setLanguage(std::move(value)); }
    const std::string& appearance() const noexcept { return settings_->appearance(); }
    void setAppearance(std::string value) { settings_->setAppearance(std::move(value)); }
    bool dryRun() const noexcept { return settings_->dryRun(); }
    void setDryRun(bool value) { settings_->setDryRun(value); }
    std::optional<ColorScheme> scheme() const noexcept { return settings_->scheme(); }
    Q_INVOKABLE void setLoginEnabled(bool enabled) { settings_->setLoginEnabled(enabled); }
    Q_INVOKABLE void refreshLoginStatus() { settings_->refreshLoginStatus(); }
    int unusedDaysProperty() const { return settings_->unusedDaysProperty(); }
    void setUnusedDaysProperty(int value) { settings_->setUnusedDaysProperty(value); }
    int largeFileMinimumMBProperty() const { return settings_->largeFileMinimumMBProperty(); }
    void setLargeFileMinimumMBProperty(int value) { settings_->setLargeFileMinimumMBProperty(value); }
    QStringList excludedFolderPathsProperty() const { return settings_->excludedFolderPathsProperty(); }
    QString languageProperty() const { return settings_->languageProperty(); }
    void setLanguageProperty(const QString& value) { settings_->setLanguageProperty(value); }
    QString appearanceProperty() const { return settings_->appearanceProperty(); }
    void setAppearanceProperty(const QString& value) { settings_->setAppearanceProperty(value); }
    QString schemeProperty() const { return settings_->schemeProperty(); }

    ResultsArea* results() const noexcept { return results_; }
    InsightArea* insight() const noexcept { return insight_; }
    CleanupArea* cleanup() const noexcept { return cleanup_; }
    // The cleanup area's members on the root, for the views and tests that still reach them here.
    bool finishingCleanup() const noexcept { return cleanup_->finishingCleanup(); }
    void setFinishingCleanup(bool value) { cleanup_->setFinishingCleanup(value); }
    bool exportingReceipt() const noexcept { return cleanup_->exportingReceipt(); }
    void setExportingReceipt(bool value) { cleanup_->setExportingReceipt(value); }
    const std::optional<FileUrl>& receiptSavedURL() const noexcept { return cleanup_->receiptSavedURL(); }
    void setReceiptSavedURL(std::optional<FileUrl> value) { cleanup_->setReceiptSavedURL(std::move(value)); }
    const std::optional<Uuid>& receiptSavedOperationID() const noexcept {
        return cleanup_->receiptSavedOperationID();
    }
    void setReceiptSavedOperationID(std::optional<Uuid> value) {
        cleanup_->setReceiptSavedOperationID(std::move(value));
    }
    bool purging() const noexcept { return cleanup_->purging(); }
    void setPurging(bool value) { cleanup_->setPurging(value); }
    const std::optional<std::string>& lastOutcomeExplanation() const noexcept {
        return cleanup_->lastOutcomeExplanation();
    }
    void setLastOutcomeExplanation(std::optional<std::string> value) {
        cleanup_->setLastOutcomeExplanation(std::move(value));
    }
    bool cancellingCleanup() const noexcept { return cleanup_->cancellingCleanup(); }
    void setCancellingCleanup(bool value) { cleanup_->setCancellingCleanup(value); }
    std::int64_t purgeProgress() const noexcept { return cleanup_->purgeProgress(); }
    void setPurgeProgress(std::int64_t value) { cleanup_->setPurgeProgress(value); }
    std::int64_t purgeTotal() const noexcept { return cleanup_->purgeTotal(); }
    void setPurgeTotal(std::int64_t value) { cleanup_->setPurgeTotal(value); }
    bool cleaning() const noexcept { return cleanup_->cleaning(); }
    void setCleaning(bool value) { cleanup_->setCleaning(value); }
    std::int64_t cleanupProgress() const noexcept { return cleanup_->cleanupProgress(); }
    void setCleanupProgress(std::int64_t value) { cleanup_->setCleanupProgress(value); }
    const std::optional<Uuid>& activeCleanupID() const noexcept { return cleanup_->activeCleanupID(); }
    void setActiveCleanupID(std::optional<Uuid> value) { cleanup_->setActiveCleanupID(std::move(value)); }
    std::int64_t cleanupTotal() const noexcept { return cleanup_->cleanupTotal(); }
    void setCleanupTotal(std::int64_t value) { cleanup_->setCleanupTotal(value); }
    const std::optional<CleanupReport>& cleanupReport() const noexcept { return cleanup_->cleanupReport(); }
    void setCleanupReport(std::optional<CleanupReport> value) {
        cleanup_->setCleanupReport(std::move(value));
    }
    bool showCleanupResult() const noexcept { return cleanup_->showCleanupResult(); }
    void setShowCleanupResult(bool value) { cleanup_->setShowCleanupResult(value); }
    QString cleanupStep() const { return cleanup_->cleanupStep(); }
    void setCleanupStep(const QString& value) { cleanup_->setCleanupStep(value); }
    QString receiptSavedURLProperty() const { return cleanup_->receiptSavedURLProperty(); }
    QString receiptSavedOperationIDProperty() const { return cleanup_->receiptSavedOperationIDProperty(); }
    QString lastOutcomeExplanationProperty() const { return cleanup_->lastOutcomeExplanationProperty(); }
    double purgeProgressProperty() const { return cleanup_->purgeProgressProperty(); }
    double purgeTotalProperty() const { return cleanup_->purgeTotalProperty(); }
    double cleanupProgressProperty() const { return cleanup_->cleanupProgressProperty(); }
    QString activeCleanupIDProperty() const { return cleanup_->activeCleanupIDProperty(); }
    double cleanupTotalProperty() const { return cleanup_->cleanupTotalProperty(); }
    double purgeEligibleBytesProperty() const { return cleanup_->purgeEligibleBytesProperty(); }
    QVariant cleanupReportProperty() const { return cleanup_->cleanupReportProperty(); }
    bool canPurgeCurrentReport() const { return cleanup_->canPurgeCurrentReport(); }
    std::int64_t purgeEligibleBytes() const { return cleanup_->purgeEligibleBytes(); }
    const std::shared_ptr<CleanupControl>& cleanupControl() const noexcept {
        return cleanup_->cleanupControl();
    }
    Q_INVOKABLE void executeCleanup() { cleanup_->executeCleanup(); }
    Q_INVOKABLE void cancelCleanup() { cleanup_->cancelCleanup(); }
    Q_INVOKABLE void purgeCurrentCaches() { cleanup_->purgeCurrentCaches(); }
    void exportReceipt(const CleanupReport& report, bool includePaths) {
        cleanup_->exportReceipt(report, includePaths);
    }
    Q_INVOKABLE void exportReceipt(const QVariant& report, bool includePaths) {
        cleanup_->exportReceipt(report, includePaths);
    }
    Q_INVOKABLE void answerReceiptPanel(bool accepted, const QUrl& file) {
        cleanup_->answerReceiptPanel(accepted, file);
    }
    using ReceiptPanel = CleanupArea::ReceiptPanel;
    const std::optional<ReceiptPanel>& receiptPanel() const noexcept { return cleanup_->receiptPanel(); }
    static QString receiptFileName(const Uuid& id) { return CleanupArea::receiptFileName(id); }
    static std::string receiptApplicationVersion(std::string_view buildVersion = platform::shortVersion) {
        return CleanupArea::receiptApplicationVersion(buildVersion);
    }

    // The insight area's members on the root, for the views and tests that still reach them here.
    const std::optional<ResourceSnapshot>& resourceSnapshot() const noexcept {
        return insight_->resourceSnapshot();
    }
    void setResourceSnapshot(std::optional<ResourceSnapshot> value) {
        insight_->setResourceSnapshot(std::move(value));
    }
    const std::optional<std::string>& resourceError() const noexcept { return insight_->resourceError(); }
    void setResourceError(std::optional<std::string> value) { insight_->setResourceError(std::move(value)); }
    const std::vector<ProcessResourceUsage>& topProcesses() const noexcept {
        return insight_->topProcesses();
    }
    void setTopProcesses(std::vector<ProcessResourceUsage> value) {
        insight_->setTopProcesses(std::move(value));
    }
    const std::optional<std::string>& processInventoryError() const noexcept {
        return insight_->processInventoryError();
    }
    void setProcessInventoryError(std::optional<std::string> value) {
        insight_->setProcessInventoryError(std::move(value));
    }
    const std::optional<SecurityAuditReport>& securityReport() const noexcept {
        return insight_->securityReport();
    }
    void setSecurityReport(std::optional<SecurityAuditReport> value) {
        insight_->setSecurityReport(std::move(value));
    }
    bool auditingSecurity() const noexcept { return insight_->auditingSecurity(); }
    void setAuditingSecurity(bool value) { insight_->setAuditingSecurity(value); }
    bool verifyingSignatures() const noexcept { return insight_->verifyingSignatures(); }
    void setVerifyingSignatures(bool value) { insight_->setVerifyingSignatures(value); }
    const std::map<std::string, SecurityFindingState>& signatureResults() const noexcept {
        return insight_->signatureResults();
    }
    void setSignatureResults(std::map<std::string, SecurityFindingState> value) {
        insight_->setSignatureResults(std::move(value));
    }
    const std::optional<DependencyAuditReport>& dependencyReport() const noexcept {
        return insight_->dependencyReport();
    }
    void setDependencyReport(std::optional<DependencyAuditReport> value) {
        insight_->setDependencyReport(std::move(value));
    }
    bool auditingDependencies() const noexcept { return insight_->auditingDependencies(); }
    void setAuditingDependencies(bool value) { insight_->setAuditingDependencies(value); }
    const std::optional<std::string>& dependencyError() const noexcept { return insight_->dependencyError(); }
    void setDependencyError(std::optional<std::string> value) {
        insight_->setDependencyError(std::move(value));
    }
    const std::vector<SimulatorRuntimeStorage>& simulatorRuntimes() const noexcept {
        return insight_->simulatorRuntimes();
    }
    void setSimulatorRuntimes(std::vector<SimulatorRuntimeStorage> value) {
        insight_->setSimulatorRuntimes(std::move(value));
    }
    bool loadingRuntimes() const noexcept { return insight_->loadingRuntimes(); }
    void setLoadingRuntimes(bool value) { insight_->setLoadingRuntimes(value); }
    const std::optional<std::string>& runtimeInventoryError() const noexcept {
        return insight_->runtimeInventoryError();
    }
    void setRuntimeInventoryError(std::optional<std::string> value) {
        insight_->setRuntimeInventoryError(std::move(value));
    }
    bool showRuntimeManager() const noexcept { return insight_->showRuntimeManager(); }
    void setShowRuntimeManager(bool value) { insight_->setShowRuntimeManager(value); }
    const std::vector<InstalledApplication>& applications() const noexcept {
        return insight_->applications();
    }
    void setApplications(std::vector<InstalledApplication> value) {
        insight_->setApplications(std::move(value));
    }
    const std::vector<ScanIssue>& applicationIssues() const noexcept { return insight_->applicationIssues(); }
    void setApplicationIssues(std::vector<ScanIssue> value) {
        insight_->setApplicationIssues(std::move(value));
    }
    bool applicationInventoryLimited() const noexcept { return insight_->applicationInventoryLimited(); }
    void setApplicationInventoryLimited(bool value) { insight_->setApplicationInventoryLimited(value); }
    bool applicationsInspected() const noexcept { return insight_->applicationsInspected(); }
    void setApplicationsInspected(bool value) { insight_->setApplicationsInspected(value); }
    bool loadingApplications() const noexcept { return insight_->loadingApplications(); }
    void setLoadingApplications(bool value) { insight_->setLoadingApplications(value); }
    QVariant resourceSnapshotProperty() const { return insight_->resourceSnapshotProperty(); }
    QString resourceErrorProperty() const { return insight_->resourceErrorProperty(); }
    QVariant topProcessesProperty() const { return insight_->topProcessesProperty(); }
    QString processInventoryErrorProperty() const { return insight_->processInventoryErrorProperty(); }
    QVariant securityReportProperty() const { return insight_->securityReportProperty(); }
    QVariantMap signatureResultsProperty() const { return insight_->signatureResultsProperty(); }
    QVariant dependencyReportProperty() const { return insight_->dependencyReportProperty(); }
    QString dependencyErrorProperty() const { return insight_->dependencyErrorProperty(); }
    QVariant simulatorRuntimesProperty() const { return insight_->simulatorRuntimesProperty(); }
    QString runtimeInventoryErrorProperty() const { return insight_->runtimeInventoryErrorProperty(); }
    QVariant applicationIssuesProperty() const { return insight_->applicationIssuesProperty(); }
    QAbstractListModel* applicationsModel() const noexcept { return insight_->applicationsModel(); }
    Q_INVOKABLE void refreshRuntimeInventory() { insight_->refreshRuntimeInventory(); }
    QCoro::Task<> sampleResources(bool includeProcesses) {
        return insight_->sampleResources(includeProcesses);
    }
    Q_INVOKABLE void requestResourceSample(bool includeProcesses) {
        insight_->requestResourceSample(includeProcesses);
    }
    Q_INVOKABLE void auditSecurity() { insight_->auditSecurity(); }
    Q_INVOKABLE void cancelSecurityAudit() { insight_->cancelSecurityAudit(); }
    Q_INVOKABLE void verifyAppSignatures() { insight_->verifyAppSignatures(); }
    Q_INVOKABLE void cancelSignatureVerification() { insight_->cancelSignatureVerification(); }
    Q_INVOKABLE void loadApplications() { insight_->loadApplications(); }
    Q_INVOKABLE void auditDependencies(bool consent) { insight_->auditDependencies(consent); }
    Q_INVOKABLE void cancelDependencyAudit() { insight_->cancelDependencyAudit(); }
    static std::vector<FileRecord> dependencyManifests(const std::vector<FileRecord>& records) {
        return InsightArea::dependencyManifests(records);
    }

    // ---- Fields ----
    AppPage page() const noexcept { return page_; }
    void setPage(AppPage value);
    bool initializing() const noexcept { return initializing_; }
    void setInitializing(bool value);
    const std::optional<std::string>& error() const noexcept { return error_; }
    void setError(std::optional<std::string> value);

    // ---- Derived members ----

    // True while start-up, a folder panel, a receipt export, a scan or its finish, a cleanup or its
    // finish, a purge, a group selection or the clearing of the catalog is under way.
    bool busy() const noexcept;
    // The key of the activity the window's header shows, by fixed priority; nothing when idle.
    std::optional<std::string_view> activityTitleKey() const noexcept;

    // ---- Pages and texts ----

    // Shows another page. Entering a result page first replaces the filter with the default one;
    // the page already shown changes nothing, not even the filter.
    void navigate(AppPage target);
    Q_INVOKABLE void navigate(const QString& target);
    // The text of a key in the current language (read from the settings at every call).
    Q_INVOKABLE QString t(const QString& key) const;
    std::string text(std::string_view key) const;
    // The pages in sidebar order, and the symbol of one.
    Q_INVOKABLE QStringList pages() const;
    Q_INVOKABLE QString pageSymbol(const QString& page) const;

    // ---- Start-up, scans, result pages, folders, access, metrics and the catalog ----
    // A service left out of the model's services (a view test's model) makes its operations do
    // nothing.

    // The start-up load, run once by the window: starts the metrics refresh and the runtime list,
    // restores the remembered folders, loads the history, works out the text about the last cleanup,
    // measures the catalog and leaves the start-up state. Only the first call does anything. `load`
    // starts it and returns at once; `startUp` is the same for a caller that awaits the end.
    Q_INVOKABLE void load();
    QCoro::Task<> startUp();

    // The scan area's folder commands on the root, for the views and tests that still reach them here.
    Q_INVOKABLE void chooseFolders(bool thenScan, bool excluding) {
        scan_->chooseFolders(thenScan, excluding);
    }
    Q_INVOKABLE void answerFolderPanel(bool accepted, const QList<QUrl>& folders) {
        scan_->answerFolderPanel(accepted, folders);
    }
    void answerFolderPanel(bool accepted, const std::vector<FileUrl>& folders) {
        scan_->answerFolderPanel(accepted, folders);
    }
    Q_INVOKABLE void cancelFolderChoice() { scan_->cancelFolderChoice(); }
    Q_INVOKABLE void removeExclusion(const QString& path) { scan_->removeExclusion(path); }
    void removeExclusion(const std::string& path) { scan_->removeExclusion(path); }
    Q_INVOKABLE void removeRoot(const QString& path) { scan_->removeRoot(path); }
    void removeRoot(const ScanRoot& root) { scan_->removeRoot(root); }
    using FolderPanel = ScanArea::FolderPanel;
    const std::optional<FolderPanel>& folderPanel() const noexcept { return scan_->folderPanel(); }
    const std::vector<FileUrl>& scopedURLs() const noexcept { return scan_->scopedURLs(); }
    bool choosingFolders() const noexcept { return scan_->choosingFolders(); }
    void setChoosingFolders(bool value) { scan_->setChoosingFolders(value); }

    // ---- Services and the model's own state ----

    const AppServices& services() const noexcept { return services_; }
    platform::UserDefaults& userDefaults() const noexcept { return *defaults_; }
    const AppEnvironment& environment() const noexcept { return environment_; }
    bool didLoad() const noexcept { return didLoad_; }
    void setDidLoad(bool value) noexcept { didLoad_ = value; }

    // Property forms of the fields for the views.
    QString pageProperty() const;
    void setPageProperty(const QString& value);
    QString errorProperty() const;
    void setErrorProperty(const QString& value);
    QString activityTitleKeyProperty() const;

    // ---- Side tools, the login item, desktop actions and the dependency audit ----
    //
    // The long tools are single-flight: each has its own flag, raised before the first suspension,
    // and a second request while it is raised is ignored. None of them makes the model busy.

    // Opens the developer tools' application; sets error to the "ui.runtime.unavailable" text when
    // it is not installed (it never is on Linux).
    Q_INVOKABLE void openXcode();
    // Shows the file in the file manager; a file that is gone sets the "file.missing" text.
    void reveal(const FileUrl& file);
    Q_INVOKABLE void reveal(const QString& path);
    // Opens the settings program at the file-access pane (true) or the storage page (false); none
    // that starts sets the "error" text.
    Q_INVOKABLE void openSettings(bool fullDiskAccess);
    // Starts the system tool with that application identifier when one is installed; else nothing.
    Q_INVOKABLE void openSystemTool(const QString& identifier);
    // Opens a web address in the browser when the text is one; nothing is reported otherwise.
    Q_INVOKABLE void openURL(const QString& text);
    Q_INVOKABLE void openTrash();
    // ---- Shutdown ----
    // Cancels every running operation, closes an open panel as dismissed, and signals
    // shutdownFinished() once no scan, cleanup, purge, group selection, catalog clearing, receipt
    // write or start-up is running any more (on the next turn of the event loop when none is). The
    // program waits for it before it destroys the model, so a cleanup stops at its next checkpoint
    // with every step journalled and a scan closes its index. Calling it again changes nothing.
    // Work that is still running `shutdownGrace` after the call (a worker stuck in the kernel, a
    // rename on a dead mount) is abandoned: the signal comes then all the same, within the program's
    // 15 seconds, and the journal already holds what that work announced.
    Q_INVOKABLE void shutdown();
    static constexpr std::chrono::milliseconds defaultShutdownGrace{10'000};
    // Another grace period (tests shorten it).
    void setShutdownGrace(std::chrono::milliseconds grace) { shutdownGrace_ = grace; }

signals:
    void pageChanged();
    void menuBarEnabledChanged();
    void loginEnabledChanged();
    void loginNeedsApprovalChanged();
    void showHiddenResultsChanged();
    void unusedDaysChanged();
    void largeFileMinimumMBChanged();
    void excludedFolderPathsChanged();
    void resourceSnapshotChanged();
    void resourceErrorChanged();
    void topProcessesChanged();
    void processInventoryErrorChanged();
    void securityReportChanged();
    void auditingSecurityChanged();
    void verifyingSignaturesChanged();
    void signatureResultsChanged();
    void dependencyReportChanged();
    void auditingDependenciesChanged();
    void dependencyErrorChanged();
    void initializingChanged();
    void choosingFoldersChanged();
    void loadingCacheSizeChanged();
    void finishingScanChanged();
    void finishingCleanupChanged();
    void scanStartedAtChanged();
    void metricsChanged();
    void loadingMetricsChanged();
    void metricsErrorChanged();
    void exportingReceiptChanged();
    void receiptSavedURLChanged();
    void receiptSavedOperationIDChanged();
    void rootsChanged();
    void modeChanged();
    void scanScopeChanged();
    void showAccessGuideChanged();
    void accessReportChanged();
    void checkingAccessChanged();
    void simulatorRuntimesChanged();
    void loadingRuntimesChanged();
    void runtimeInventoryErrorChanged();
    void showRuntimeManagerChanged();
    void cacheBytesChanged();
    void purgingChanged();
    void clearingCacheChanged();
    void lastOutcomeExplanationChanged();
    void scanningChanged();
    void cancellingScanChanged();
    void scanCannotStopChanged();
    void cancellingCleanupChanged();
    void cleanupStepChanged();
    void purgeProgressChanged();
    void purgeTotalChanged();
    void pausedChanged();
    void cleaningChanged();
    void progressChanged();
    void cleanupProgressChanged();
    void activeCleanupIDChanged();
    void cleanupTotalChanged();
    void cleanupReportChanged();
    void showCleanupResultChanged();
    void applicationsChanged();
    void applicationIssuesChanged();
    void applicationInventoryLimitedChanged();
    void applicationsInspectedChanged();
    void loadingApplicationsChanged();
    void errorChanged();
    void languageChanged();
    void appearanceChanged();
    void dryRunChanged();

    // Asks the view to open a folder dialog (folders only, several at once where it can, hidden files
    // shown) with this message and prompt, starting in `startFolder` when that is not empty; the view
    // answers with answerFolderPanel.
    void folderPanelRequested(const QString& message, const QString& prompt, const QString& startFolder);
    // The panel was dismissed by the model: the view closes its dialog without answering.
    void folderPanelDismissed();

    void busyChanged();
    void activityTitleKeyChanged();
    void schemeChanged();
    void canPurgeCurrentReportChanged();
    void purgeEligibleBytesChanged();

    // Asks the view to open a save panel for a JSON file (folders may be created) with this
    // suggested name and message; the view answers with answerReceiptPanel.
    void receiptPanelRequested(const QString& suggestedName, const QString& message);
    void shutdownFinished();

private:
    bool shuttingDown_ = false;
    bool shutdownAnnounced_ = false;
    std::chrono::milliseconds shutdownGrace_ = defaultShutdownGrace;
    bool workRunning() const noexcept;
    void finishShutdownWhenIdle();
    // Announces the end of the shutdown, once, whether or not work still runs.
    void announceShutdown();

    // Stops a running cleanup or purge and the group selection, so that their workers find the model
    // gone.
    void detachCleanupWork();

    using Signal = void (AppModel::*)();

    template <class T> void assignChanged(T& field, T value, Signal changed) {
        if (field == value) {
            return;
        }
        field = std::move(value);
        emit(this->*changed)();
    }
    template <class T> void assignAlways(T& field, T value, Signal changed) {
        field = std::move(value);
        emit(this->*changed)();
    }
    void storeSetting(std::string_view key, platform::UserDefaults::Value value);
    void connectDerivedMembers();
    // The areas' signals, repeated by the root's members of the same name.
    void forwardAreas();

    AppEnvironment environment_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::vector<std::string> preferredLanguages_;
    // Reports failed settings writes back to this thread while the model exists.
    struct WriteFailureSink;
    std::shared_ptr<WriteFailureSink> writeFailures_;

    // Children of the model, made first.
    ScanArea* scan_ = nullptr;
    SettingsArea* settings_ = nullptr;
    InsightArea* insight_ = nullptr;
    CleanupArea* cleanup_ = nullptr;
    ResultsArea* results_ = nullptr;

    AppPage page_{AppPage::home};
    bool initializing_{true};
    std::optional<std::string> error_{};

    bool didLoad_ = false;
    AppServices services_;

    // ---- Side tools, the login item, desktop actions and the dependency audit ----
    std::shared_ptr<InsightServices> insights();
    std::shared_ptr<Workspace> workspace();
    QCoro::Task<> runReveal(FileUrl file);
    QCoro::Task<> runOpenSettings(bool fullDiskAccess);
    QCoro::Task<> runOpenApplication(std::string identifier, bool reportMissing);
    // The text that says which desktop program was missing or would not start; nothing when no
    // program stands for the action.
    std::optional<std::string> launchFailureText(const Workspace::LaunchOutcome& outcome) const;
    QCoro::Task<> runOpenTrash();

    // ---- Start-up, scans, result pages, folders, access, metrics and the catalog ----
};

} // namespace brivane::app
