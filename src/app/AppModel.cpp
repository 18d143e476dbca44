#include "app/AppModel.h"

#include "app/AppDefaults.h"
#include "app/AppStoragePaths.h"
#include "app/Localization.h"
#include "app/QtDate.h"
#include "app/QtText.h"
#include "app/WindowLocale.h"
#include "core/cleanup/OperationOpenFileValidator.h"
#include "core/cleanup/ProcOpenFileChecker.h"
#include "core/cleanup/ProcessActivity.h"
#include "core/io/ScanCapacity.h"
#include "core/records/StorageAnalyzer.h"
#include "core/rules/SafetyPolicy.h"
#include "core/rules/TrashPurgePolicy.h"

#include <QDateTime>
#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace brivane::app {
namespace {

using app::qtText;
QString qtText(const std::optional<std::string>& text) {
    return text ? qtText(*text) : QString();
}

template <class Strings> QStringList qtList(const Strings& strings) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(strings.size()));
    for (const auto& text : strings) {
        list.append(qtText(text));
    }
    return list;
}

QString qtPath(const std::optional<FileUrl>& url) {
    return url ? qtText(url->path()) : QString();
}

template <class T> QVariant qtOptional(const std::optional<T>& value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}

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

QVariant qtInt(std::int64_t value) {
    return QVariant::fromValue<qint64>(value);
}

std::vector<RecordList<FileRecord>::Role> fileRoles() {
    return {
        {"path", [](const FileRecord& r) { return QVariant(qtText(r.url.path())); }},
        {"name", [](const FileRecord& r) { return QVariant(qtText(r.url.lastPathComponent())); }},
        {"root", [](const FileRecord& r) { return QVariant(qtText(r.root.path())); }},
        {"category", [](const FileRecord& r) { return QVariant(qtText(toString(r.category))); }},
        {"risk", [](const FileRecord& r) { return QVariant(qtText(toString(r.risk))); }},
        {"ruleID", [](const FileRecord& r) { return QVariant(qtText(r.ruleID)); }},
        {"explanationKey", [](const FileRecord& r) { return QVariant(qtText(r.explanationKey)); }},
        {"confidence", [](const FileRecord& r) { return QVariant(qtText(toString(r.confidence))); }},
        {"kind", [](const FileRecord& r) { return QVariant(qtText(toString(classifyFileKind(r.url)))); }},
        {"size", [](const FileRecord& r) { return qtInt(r.identity.size); }},
        {"allocated", [](const FileRecord& r) { return qtInt(r.identity.allocated); }},
        {"modified", [](const FileRecord& r) { return QVariant(qtDate(r.identity.modified())); }},
        {"lastAccessed", [](const FileRecord& r) { return QVariant(qtDate(r.lastAccessed)); }},
        {"duplicateGroup", [](const FileRecord& r) { return QVariant(qtText(r.duplicateGroup)); }},
        {"opportunityLocation", [](const FileRecord& r) { return QVariant(qtPath(r.opportunityLocation)); }},
        {"canSelect", [](const FileRecord& r) { return QVariant(r.canSelect()); }},
    };
}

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
        roles.push_back({name, [key = QString::fromLatin1(name)](const CleanupOpportunity& opportunity) {
                             return qtOpportunity(opportunity).value(key);
                         }});
    }
    return roles;
}

} // namespace

// ---- Services ----

AppServices AppServices::system(const AppEnvironment& environment) {
    AppServices services;
    services.resourceMonitor = std::make_shared<ResourceMonitor>();
    services.receiptExporter = std::make_shared<CleanupReceiptExporter>();
    services.metricsRepository = std::make_shared<StorageMetricsRepository>();
    services.indexRepository = std::make_shared<ScanIndexRepository>();
    services.permissions = std::make_shared<PermissionManager>();
    services.historyRepository = std::make_shared<ScanHistoryRepository>(
        AppStoragePaths::history(environment.bundleIdentifier, environment.home, environment.environment));
    services.scanner = std::make_shared<DiskScanner>(
        SafetyPolicy(environment.home),
        AppStoragePaths::indexes(environment.bundleIdentifier, environment.home, environment.environment),
        std::make_shared<SystemScanCapacityChecker>());
    // The guards read the kernel's tables in /proc; lsof and ps stand in where /proc is not mounted
    // (or its fdinfo names no inodes).
    auto applications = std::make_shared<ProcRunningApplications>();
    std::shared_ptr<OpenFileChecking> openFiles;
    if (ProcOpenFileChecker::available()) {
        openFiles = std::make_shared<ProcOpenFileChecker>();
    } else {
        openFiles = std::make_shared<SystemOpenFileChecker>();
    }
    std::shared_ptr<ProcessActivityChecking> activity;
    if (ProcProcessActivityChecker::available()) {
        activity = std::make_shared<ProcProcessActivityChecker>();
    } else {
        activity = std::make_shared<SystemProcessActivityChecker>(applications);
    }
    services.executor = std::make_shared<CleanupExecutor>(
        SafetyPolicy(environment.home), std::move(openFiles), std::make_shared<SystemTrashMover>(),
        std::make_shared<SystemTrashFileRemover>(), std::make_shared<SystemSpaceMeasurer>(),
        std::move(activity), applications);
    services.insights = std::make_shared<SystemInsightServices>();
    SystemWorkspace::Options desktop;
    desktop.home = environment.home;
    desktop.environment = environment.environment;
    services.workspace = std::make_shared<SystemWorkspace>(std::move(desktop));
    return services;
}

// ---- Creation ----

struct AppModel::WriteFailureSink {
    std::mutex mutex;
    AppModel* model = nullptr;
};

AppModel::AppModel(AppEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    defaults_ = environment_.defaults ? environment_.defaults : standardUserDefaults();
    preferredLanguages_ = environment_.preferredLanguages.value_or(systemPreferredLanguages());
    const bool validation = AppStoragePaths::isValidationBuild(environment_.bundleIdentifier);

    scan_ = new ScanArea(*this, validation);
    settings_ = new SettingsArea(*this, defaults_, validation, preferredLanguages_);
    insight_ = new InsightArea(*this);
    cleanup_ = new CleanupArea(*this);
    forwardAreas();

    opportunitiesModel_ =
        std::make_unique<RecordList<CleanupOpportunity>>(&opportunities_, opportunityRoles(), this);
    auto resultRoles = fileRoles();
    resultRoles.push_back(
        {"selected", [this](const FileRecord& r) { return QVariant(isSelected(r.url.path())); }});
    resultFilesModel_ = std::make_unique<RecordList<FileRecord>>(&resultFiles_, std::move(resultRoles), this);
    historyModel_ = std::make_unique<RecordList<HistoryEntry>>(&history_, historyRoles(), this);

    services_ = environment_.makeServices ? environment_.makeServices(environment_)
                                          : AppServices::system(environment_);

    // A settings write that fails on the store's thread is reported in the window's alert.
    writeFailures_ = std::make_shared<WriteFailureSink>();
    writeFailures_->model = this;
    defaults_->setFailureHandler([sink = writeFailures_](const std::string& message) {
        std::lock_guard lock(sink->mutex);
        if (sink->model != nullptr) {
            QMetaObject::invokeMethod(
                sink->model, [model = sink->model, message] { model->setError(message); },
                Qt::QueuedConnection);
        }
    });
    connectDerivedMembers();
    applyWindowLocale(Localization::effectiveLanguage(settings_->language(), preferredLanguages_));
}

AppModel::~AppModel() {
    detachCleanupWork();
    scan_->detach();
    {
        std::lock_guard lock(writeFailures_->mutex);
        writeFailures_->model = nullptr;
    }
    defaults_->setFailureHandler(nullptr);
}

void AppModel::storeSetting(std::string_view key, platform::UserDefaults::Value value) {
    defaults_->set(key, std::move(value));
}

void AppModel::forwardAreas() {
    using ScanPair = std::pair<void (ScanArea::*)(), Signal>;
    for (const auto& [from, to] : std::initializer_list<ScanPair>{
             {&ScanArea::scanScopeChanged, &AppModel::scanScopeChanged},
             {&ScanArea::modeChanged, &AppModel::modeChanged},
             {&ScanArea::rootsChanged, &AppModel::rootsChanged},
             {&ScanArea::scanningChanged, &AppModel::scanningChanged},
             {&ScanArea::pausedChanged, &AppModel::pausedChanged},
             {&ScanArea::cancellingScanChanged, &AppModel::cancellingScanChanged},
             {&ScanArea::scanCannotStopChanged, &AppModel::scanCannotStopChanged},
             {&ScanArea::finishingScanChanged, &AppModel::finishingScanChanged},
             {&ScanArea::scanStartedAtChanged, &AppModel::scanStartedAtChanged},
             {&ScanArea::progressChanged, &AppModel::progressChanged},
             {&ScanArea::showAccessGuideChanged, &AppModel::showAccessGuideChanged},
             {&ScanArea::accessReportChanged, &AppModel::accessReportChanged},
             {&ScanArea::checkingAccessChanged, &AppModel::checkingAccessChanged},
             {&ScanArea::metricsChanged, &AppModel::metricsChanged},
             {&ScanArea::loadingMetricsChanged, &AppModel::loadingMetricsChanged},
             {&ScanArea::metricsErrorChanged, &AppModel::metricsErrorChanged},
             {&ScanArea::cacheBytesChanged, &AppModel::cacheBytesChanged},
             {&ScanArea::loadingCacheSizeChanged, &AppModel::loadingCacheSizeChanged},
             {&ScanArea::clearingCacheChanged, &AppModel::clearingCacheChanged}}) {
        connect(scan_, from, this, to);
    }
    using Pair = std::pair<void (SettingsArea::*)(), Signal>;
    for (const auto& [from, to] : std::initializer_list<Pair>{
             {&SettingsArea::menuBarEnabledChanged, &AppModel::menuBarEnabledChanged},
             {&SettingsArea::loginEnabledChanged, &AppModel::loginEnabledChanged},
             {&SettingsArea::loginNeedsApprovalChanged, &AppModel::loginNeedsApprovalChanged},
             {&SettingsArea::showHiddenResultsChanged, &AppModel::showHiddenResultsChanged},
             {&SettingsArea::unusedDaysChanged, &AppModel::unusedDaysChanged},
             {&SettingsArea::largeFileMinimumMBChanged, &AppModel::largeFileMinimumMBChanged},
             {&SettingsArea::excludedFolderPathsChanged, &AppModel::excludedFolderPathsChanged},
             {&SettingsArea::languageChanged, &AppModel::languageChanged},
             {&SettingsArea::appearanceChanged, &AppModel::appearanceChanged},
             {&SettingsArea::dryRunChanged, &AppModel::dryRunChanged},
             {&SettingsArea::schemeChanged, &AppModel::schemeChanged}}) {
        connect(settings_, from, this, to);
    }
    using InsightPair = std::pair<void (InsightArea::*)(), Signal>;
    for (const auto& [from, to] : std::initializer_list<InsightPair>{
             {&InsightArea::resourceSnapshotChanged, &AppModel::resourceSnapshotChanged},
             {&InsightArea::resourceErrorChanged, &AppModel::resourceErrorChanged},
             {&InsightArea::topProcessesChanged, &AppModel::topProcessesChanged},
             {&InsightArea::processInventoryErrorChanged, &AppModel::processInventoryErrorChanged},
             {&InsightArea::securityReportChanged, &AppModel::securityReportChanged},
             {&InsightArea::auditingSecurityChanged, &AppModel::auditingSecurityChanged},
             {&InsightArea::verifyingSignaturesChanged, &AppModel::verifyingSignaturesChanged},
             {&InsightArea::signatureResultsChanged, &AppModel::signatureResultsChanged},
             {&InsightArea::dependencyReportChanged, &AppModel::dependencyReportChanged},
             {&InsightArea::auditingDependenciesChanged, &AppModel::auditingDependenciesChanged},
             {&InsightArea::dependencyErrorChanged, &AppModel::dependencyErrorChanged},
             {&InsightArea::simulatorRuntimesChanged, &AppModel::simulatorRuntimesChanged},
             {&InsightArea::loadingRuntimesChanged, &AppModel::loadingRuntimesChanged},
             {&InsightArea::runtimeInventoryErrorChanged, &AppModel::runtimeInventoryErrorChanged},
             {&InsightArea::showRuntimeManagerChanged, &AppModel::showRuntimeManagerChanged},
             {&InsightArea::applicationsChanged, &AppModel::applicationsChanged},
             {&InsightArea::applicationIssuesChanged, &AppModel::applicationIssuesChanged},
             {&InsightArea::applicationInventoryLimitedChanged,
              &AppModel::applicationInventoryLimitedChanged},
             {&InsightArea::applicationsInspectedChanged, &AppModel::applicationsInspectedChanged},
             {&InsightArea::loadingApplicationsChanged, &AppModel::loadingApplicationsChanged}}) {
        connect(insight_, from, this, to);
    }
    using CleanupPair = std::pair<void (CleanupArea::*)(), Signal>;
    for (const auto& [from, to] : std::initializer_list<CleanupPair>{
             {&CleanupArea::cleaningChanged, &AppModel::cleaningChanged},
             {&CleanupArea::finishingCleanupChanged, &AppModel::finishingCleanupChanged},
             {&CleanupArea::cancellingCleanupChanged, &AppModel::cancellingCleanupChanged},
             {&CleanupArea::cleanupStepChanged, &AppModel::cleanupStepChanged},
             {&CleanupArea::cleanupProgressChanged, &AppModel::cleanupProgressChanged},
             {&CleanupArea::cleanupTotalChanged, &AppModel::cleanupTotalChanged},
             {&CleanupArea::activeCleanupIDChanged, &AppModel::activeCleanupIDChanged},
             {&CleanupArea::cleanupReportChanged, &AppModel::cleanupReportChanged},
             {&CleanupArea::showCleanupResultChanged, &AppModel::showCleanupResultChanged},
             {&CleanupArea::purgingChanged, &AppModel::purgingChanged},
             {&CleanupArea::purgeProgressChanged, &AppModel::purgeProgressChanged},
             {&CleanupArea::purgeTotalChanged, &AppModel::purgeTotalChanged},
             {&CleanupArea::lastOutcomeExplanationChanged, &AppModel::lastOutcomeExplanationChanged},
             {&CleanupArea::exportingReceiptChanged, &AppModel::exportingReceiptChanged},
             {&CleanupArea::receiptSavedURLChanged, &AppModel::receiptSavedURLChanged},
             {&CleanupArea::receiptSavedOperationIDChanged, &AppModel::receiptSavedOperationIDChanged},
             {&CleanupArea::canPurgeCurrentReportChanged, &AppModel::canPurgeCurrentReportChanged},
             {&CleanupArea::purgeEligibleBytesChanged, &AppModel::purgeEligibleBytesChanged}}) {
        connect(cleanup_, from, this, to);
    }
    connect(cleanup_, &CleanupArea::receiptPanelRequested, this, &AppModel::receiptPanelRequested);
}

void AppModel::detachCleanupWork() {
    cleanup_->detach();
    if (selectionTask_) {
        selectionTask_->request_stop();
    }
}

void AppModel::connectDerivedMembers() {
    const auto feed = [this](std::initializer_list<Signal> inputs, Signal derived) {
        for (Signal input : inputs) {
            connect(this, input, this, derived);
        }
    };
    feed({&AppModel::initializingChanged, &AppModel::choosingFoldersChanged,
          &AppModel::exportingReceiptChanged, &AppModel::scanningChanged, &AppModel::finishingScanChanged,
          &AppModel::finishingCleanupChanged, &AppModel::cleaningChanged, &AppModel::purgingChanged,
          &AppModel::selectingGroupChanged, &AppModel::clearingCacheChanged},
         &AppModel::busyChanged);
    feed({&AppModel::initializingChanged,
          &AppModel::exportingReceiptChanged,
          &AppModel::loadingMetricsChanged,
          &AppModel::metricsChanged,
          &AppModel::scanningChanged,
          &AppModel::cancellingScanChanged,
          &AppModel::scanCannotStopChanged,
          &AppModel::pausedChanged,
          &AppModel::finishingScanChanged,
          &AppModel::cleaningChanged,
          &AppModel::cancellingCleanupChanged,
          &AppModel::finishingCleanupChanged,
          &AppModel::purgingChanged,
          &AppModel::selectingGroupChanged,
          &AppModel::cancellingSelectionChanged,
          &AppModel::clearingCacheChanged,
          &AppModel::loadingApplicationsChanged,
          &AppModel::auditingDependenciesChanged,
          &AppModel::verifyingSignaturesChanged,
          &AppModel::auditingSecurityChanged,
          &AppModel::loadingResultsChanged,
          &AppModel::pageChanged},
         &AppModel::activityTitleKeyChanged);
    feed({&AppModel::opportunitiesChanged}, &AppModel::regenerableBytesChanged);
    feed({&AppModel::opportunitiesChanged}, &AppModel::manualReviewBytesChanged);
    feed({&AppModel::reportChanged}, &AppModel::protectedFileCountChanged);
    feed({&AppModel::selectedChanged, &AppModel::selectedRecordsChanged}, &AppModel::selectedBytesChanged);
    feed({&AppModel::opportunitiesChanged, &AppModel::resultFilterChanged},
         &AppModel::currentOpportunityChanged);
}

// ---- Derived members ----

bool AppModel::busy() const noexcept {
    return initializing_ || choosingFolders_ || cleanup_->exportingReceipt() || scan_->scanning() ||
           scan_->finishingScan() || cleanup_->finishingCleanup() || cleanup_->cleaning() ||
           cleanup_->purging() || selectingGroup_ || scan_->clearingCache();
}

std::optional<std::string_view> AppModel::activityTitleKey() const noexcept {
    if (initializing_) {
        return "ui.loading.start";
    }
    if (cleanup_->exportingReceipt()) {
        return "receipt.saving";
    }
    // A refresh while figures are already shown is not worth a header of its own.
    if (scan_->loadingMetrics() && !scan_->metrics()) {
        return "ui.loading.metrics";
    }
    if (scan_->scanning()) {
        if (scan_->scanCannotStop()) {
            return "ui.scan.cannotStop";
        }
        return scan_->cancellingScan() ? "ui.stopping" : scan_->paused() ? "paused" : "scan.progress";
    }
    if (scan_->finishingScan()) {
        return "ui.loading.organizing";
    }
    if (cleanup_->cleaning()) {
        return cleanup_->cancellingCleanup() ? "ui.stopping" : "cleanup.progress";
    }
    if (cleanup_->finishingCleanup()) {
        return "ui.loading.refresh";
    }
    if (cleanup_->purging()) {
        return "purge.progress";
    }
    if (selectingGroup_) {
        return cancellingSelection_ ? "ui.stopping" : "ui.loading.selection";
    }
    if (scan_->clearingCache()) {
        return "ui.loading.cache.clear";
    }
    if (insight_->loadingApplications()) {
        return "ui.loading.apps";
    }
    if (insight_->auditingDependencies()) {
        return "security.dependencies.loading";
    }
    if (insight_->verifyingSignatures()) {
        return "security.signatures.loading";
    }
    if (insight_->auditingSecurity()) {
        return "security.loading";
    }
    if (loadingResults_ && isResultPage(page_)) {
        return "ui.loading.results";
    }
    return std::nullopt;
}

std::int64_t AppModel::regenerableBytes() const noexcept {
    std::int64_t total = 0;
    for (const auto& opportunity : opportunities_) {
        if (opportunity.descriptor.priority <= 20) {
            total += opportunity.allocatedEstimate;
        }
    }
    return total;
}

std::int64_t AppModel::manualReviewBytes() const noexcept {
    std::int64_t total = 0;
    for (const auto& opportunity : opportunities_) {
        if (opportunity.descriptor.priority > 20) {
            total += opportunity.allocatedEstimate;
        }
    }
    return total;
}

std::int64_t AppModel::protectedFileCount() const noexcept {
    if (!report_) {
        return 0;
    }
    return std::max<std::int64_t>(0,
                                  report_->fileCount() - report_->reviewCount() - report_->assistedCount());
}

namespace {
// The selected records that are not protected, in no particular order.
std::vector<FileRecord> unprotectedSelection(const std::set<std::string>& selected,
                                             const std::map<std::string, FileRecord>& records) {
    std::vector<FileRecord> files;
    for (const auto& [path, record] : records) {
        if (selected.count(path) != 0 && record.risk != RiskLevel::protected_) {
            files.push_back(record);
        }
    }
    return files;
}
} // namespace

std::vector<FileRecord> AppModel::selectedFiles() const {
    auto files = unprotectedSelection(selected_, selectedRecords_);
    std::stable_sort(files.begin(), files.end(), [](const FileRecord& a, const FileRecord& b) {
        return a.identity.allocated > b.identity.allocated;
    });
    return files;
}

std::int64_t AppModel::selectedBytes() const {
    return StorageAnalyzer::allocatedEstimate(unprotectedSelection(selected_, selectedRecords_));
}

std::optional<CleanupOpportunity> AppModel::currentOpportunity() const {
    if (!resultFilter_.opportunityID) {
        return std::nullopt;
    }
    const auto found =
        std::find_if(opportunities_.begin(), opportunities_.end(), [&](const CleanupOpportunity& o) {
            return o.descriptor.id == *resultFilter_.opportunityID;
        });
    if (found == opportunities_.end()) {
        return std::nullopt;
    }
    return *found;
}

QString AppModel::activityTitleKeyProperty() const {
    const auto key = activityTitleKey();
    return key ? qtText(*key) : QString();
}

QVariantMap AppModel::currentOpportunityProperty() const {
    const auto opportunity = currentOpportunity();
    return opportunity ? qtOpportunity(*opportunity) : QVariantMap();
}

// ---- Pages and texts ----

void AppModel::navigate(AppPage target) {
    if (target == page_) {
        return;
    }
    if (isResultPage(target)) {
        setResultFilter(ResultFilter{});
    }
    setPage(target);
}

void AppModel::navigate(const QString& target) {
    if (const auto page = parse<AppPage>(target.toStdString())) {
        navigate(*page);
    }
}

std::string AppModel::text(std::string_view key) const {
    return Localization::lookup(key, *defaults_, preferredLanguages_);
}

QString AppModel::t(const QString& key) const {
    return qtText(text(key.toStdString()));
}

QStringList AppModel::pages() const {
    QStringList names;
    for (const AppPage page : allCases<AppPage>()) {
        names.append(qtText(toString(page)));
    }
    return names;
}

QString AppModel::pageSymbol(const QString& page) const {
    const auto parsed = parse<AppPage>(page.toStdString());
    return parsed ? qtText(symbol(*parsed)) : QString();
}

// ---- Property writes from the views ----

void AppModel::setPageProperty(const QString& value) {
    if (const auto page = parse<AppPage>(value.toStdString())) {
        setPage(*page);
    }
}

void AppModel::setErrorProperty(const QString& value) {
    setError(value.isEmpty() ? std::nullopt : std::optional<std::string>(value.toStdString()));
}

// ---- Fields ----

QString AppModel::pageProperty() const {
    return qtText(toString(page_));
}

void AppModel::setPage(AppPage value) {
    assignChanged(page_, std::move(value), &AppModel::pageChanged);
}

void AppModel::setInitializing(bool value) {
    assignChanged(initializing_, std::move(value), &AppModel::initializingChanged);
}

void AppModel::setChoosingFolders(bool value) {
    assignChanged(choosingFolders_, std::move(value), &AppModel::choosingFoldersChanged);
}

void AppModel::setLoadingOpportunities(bool value) {
    assignChanged(loadingOpportunities_, std::move(value), &AppModel::loadingOpportunitiesChanged);
}

void AppModel::setCancellingSelection(bool value) {
    assignChanged(cancellingSelection_, std::move(value), &AppModel::cancellingSelectionChanged);
}

QString AppModel::resultLoadErrorProperty() const {
    return qtText(resultLoadError_);
}

void AppModel::setResultLoadError(std::optional<std::string> value) {
    assignChanged(resultLoadError_, std::move(value), &AppModel::resultLoadErrorChanged);
}

QVariant AppModel::reportProperty() const {
    return qtOptional(report_);
}

void AppModel::setReport(std::optional<ScanReport> value) {
    assignAlways(report_, std::move(value), &AppModel::reportChanged);
}

QStringList AppModel::selectedProperty() const {
    return qtList(selected_);
}

void AppModel::setSelected(std::set<std::string> value) {
    assignChanged(selected_, std::move(value), &AppModel::selectedChanged);
}

QVariant AppModel::resultFilterProperty() const {
    return QVariant::fromValue(resultFilter_);
}

void AppModel::setResultFilter(ResultFilter value) {
    assignChanged(resultFilter_, std::move(value), &AppModel::resultFilterChanged);
}

void AppModel::setOpportunities(std::vector<CleanupOpportunity> value) {
    opportunitiesModel_->beginReset();
    opportunities_ = std::move(value);
    opportunitiesModel_->endReset();
    emit opportunitiesChanged();
}

void AppModel::setSelectingGroup(bool value) {
    assignChanged(selectingGroup_, std::move(value), &AppModel::selectingGroupChanged);
}

qint64 AppModel::groupSelectionProgressProperty() const {
    return groupSelectionProgress_;
}

void AppModel::setGroupSelectionProgress(std::int64_t value) {
    assignChanged(groupSelectionProgress_, std::move(value), &AppModel::groupSelectionProgressChanged);
}

void AppModel::setSelectionLimited(bool value) {
    assignChanged(selectionLimited_, std::move(value), &AppModel::selectionLimitedChanged);
}

void AppModel::setResultFiles(std::vector<FileRecord> value) {
    if (resultFiles_ == value) {
        return;
    }
    resultFilesModel_->beginReset();
    resultFiles_ = std::move(value);
    resultFilesModel_->endReset();
    emit resultFilesChanged();
}

qint64 AppModel::resultTotalProperty() const {
    return resultTotal_;
}

void AppModel::setResultTotal(std::int64_t value) {
    assignChanged(resultTotal_, std::move(value), &AppModel::resultTotalChanged);
}

qint64 AppModel::resultOffsetProperty() const {
    return resultOffset_;
}

void AppModel::setResultOffset(std::int64_t value) {
    assignChanged(resultOffset_, std::move(value), &AppModel::resultOffsetChanged);
}

void AppModel::setLoadingResults(bool value) {
    assignChanged(loadingResults_, std::move(value), &AppModel::loadingResultsChanged);
}

QVariant AppModel::selectedRecordsProperty() const {
    return QVariant::fromValue(selectedRecords_);
}

void AppModel::setSelectedRecords(std::map<std::string, FileRecord> value) {
    assignChanged(selectedRecords_, std::move(value), &AppModel::selectedRecordsChanged);
}

void AppModel::setHistory(std::vector<HistoryEntry> value) {
    historyModel_->beginReset();
    history_ = std::move(value);
    historyModel_->endReset();
    emit historyChanged();
}

QString AppModel::errorProperty() const {
    return qtText(error_);
}

void AppModel::setError(std::optional<std::string> value) {
    assignChanged(error_, std::move(value), &AppModel::errorChanged);
}

} // namespace brivane::app
