/*
 * Forms the root of the program's state and ties together the areas for scanning, settings,
 * insights, cleanup and results. Views read the page, texts and error here, along with busy() and
 * activityTitleKey(), which are computed from the areas on each read and announced through the
 * signals wired in connectDerivedMembers(). The constructor needs the settings store before the
 * areas and the areas before the wiring; the destructor detaches the areas' work before it cuts
 * the link to the store.
 */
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
// The using-declaration above is needed: this overload hides the qtText functions of the enclosing
// namespace, and without them the inner call would turn the string back into an optional and call
// itself without end.
QString qtText(const std::optional<std::string>& text) {
    return text ? qtText(*text) : QString();
}

} // namespace

// ---- Services ----

AppServices AppServices::system(const AppEnvironment& environment) {
    // The history, the indexes, both safety policies and the workspace are given the same home
    // from `environment`, so another home moves them together.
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
    // `openFiles` and `activity` are moved from here and must not be used afterwards.
    // `applications` is copied, because the fallback activity checker may share the same object.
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
    // Shared by the model and the store's failure handler, so it stays valid for whichever of them
    // goes last. `model` is read and cleared under `mutex`; null means that the model is going
    // away.
    std::mutex mutex;
    AppModel* model = nullptr;
};

AppModel::AppModel(AppEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    // Settled before the areas are made, because SettingsArea is handed both the store and the
    // languages.
    defaults_ = environment_.defaults ? environment_.defaults : standardUserDefaults();
    preferredLanguages_ = environment_.preferredLanguages.value_or(systemPreferredLanguages());
    const bool validation = AppStoragePaths::isValidationBuild(environment_.bundleIdentifier);

    // The areas are built while the model is half made: services_ is not assigned yet and the
    // areas further down do not exist, so an area's constructor can rely on neither.
    scan_ = new ScanArea(*this, validation);
    settings_ = new SettingsArea(*this, defaults_, validation, preferredLanguages_);
    insight_ = new InsightArea(*this);
    cleanup_ = new CleanupArea(*this);
    results_ = new ResultsArea(*this);

    services_ = environment_.makeServices ? environment_.makeServices(environment_)
                                          : AppServices::system(environment_);

    // A settings write that fails on the store's thread is reported in the window's alert.
    writeFailures_ = std::make_shared<WriteFailureSink>();
    writeFailures_->model = this;
    defaults_->setFailureHandler([sink = writeFailures_](const std::string& message) {
        // Held while the call is posted, so the destructor cannot get past its own lock and
        // destroy the model in between. The posted call runs later on the model's thread, and Qt
        // drops it if the model is gone by then.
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
        // From here on a failing write finds null and does nothing. Taking the lock also waits for
        // a handler that is just posting its message.
        writeFailures_->model = nullptr;
    }
    // The store is shared and can outlive this model, so the handler is taken out of it.
    defaults_->setFailureHandler(nullptr);
}

void AppModel::storeSetting(std::string_view key, platform::UserDefaults::Value value) {
    defaults_->set(key, std::move(value));
}

void AppModel::detachCleanupWork() {
    cleanup_->detach();
    results_->detach();
}

void AppModel::connectDerivedMembers() {
    // Each derived member is told of every change of an input it reads, on the root or in an area.
    const auto feed = [this]<class Sender>(Sender* sender, std::initializer_list<void (Sender::*)()> inputs,
                                           Signal derived) {
        // Connects signal to signal, so the derived signal fires on each input change without
        // comparing values: if cleaning starts while a receipt is being exported, busyChanged is
        // emitted although busy() was already true.
        for (auto input : inputs) {
            connect(sender, input, this, derived);
        }
    };
    // The inputs fed to busyChanged, here and for the results area below, must match the ten flags
    // that busy() reads. A flag added there but not here would leave the views showing an outdated
    // state until some other input changes.
    feed(this, {&AppModel::initializingChanged}, &AppModel::busyChanged);
    feed(scan_,
         {&ScanArea::choosingFoldersChanged, &ScanArea::scanningChanged, &ScanArea::finishingScanChanged,
          &ScanArea::clearingCacheChanged},
         &AppModel::busyChanged);
    feed(cleanup_,
         {&CleanupArea::exportingReceiptChanged, &CleanupArea::finishingCleanupChanged,
          &CleanupArea::cleaningChanged, &CleanupArea::purgingChanged},
         &AppModel::busyChanged);

    // The page is an input because a load of results has a title only while a result page is open.
    feed(this, {&AppModel::initializingChanged, &AppModel::pageChanged}, &AppModel::activityTitleKeyChanged);
    feed(cleanup_,
         {&CleanupArea::exportingReceiptChanged, &CleanupArea::cleaningChanged,
          &CleanupArea::cancellingCleanupChanged, &CleanupArea::finishingCleanupChanged,
          &CleanupArea::purgingChanged},
         &AppModel::activityTitleKeyChanged);
    // metricsChanged belongs here as well as the loading flag, since the title for loading metrics
    // depends on whether figures are already present.
    feed(scan_,
         {&ScanArea::loadingMetricsChanged, &ScanArea::metricsChanged, &ScanArea::scanningChanged,
          &ScanArea::cancellingScanChanged, &ScanArea::scanCannotStopChanged, &ScanArea::pausedChanged,
          &ScanArea::finishingScanChanged, &ScanArea::clearingCacheChanged},
         &AppModel::activityTitleKeyChanged);
    feed(insight_,
         {&InsightArea::loadingApplicationsChanged, &InsightArea::auditingDependenciesChanged,
          &InsightArea::verifyingSignaturesChanged, &InsightArea::auditingSecurityChanged},
         &AppModel::activityTitleKeyChanged);

    // The results area's inputs: a group selection makes the model busy; it, its cancel and a page
    // that loads choose the activity.
    feed(results_, {&ResultsArea::selectingGroupChanged}, &AppModel::busyChanged);
    feed(results_,
         {&ResultsArea::selectingGroupChanged, &ResultsArea::cancellingSelectionChanged,
          &ResultsArea::loadingResultsChanged},
         &AppModel::activityTitleKeyChanged);
}

// ---- Derived members ----

bool AppModel::busy() const noexcept {
    // Loading metrics, a page of results or any of the insight checks does not count as busy,
    // although each can have an activity title.
    return initializing_ || scan_->choosingFolders() || cleanup_->exportingReceipt() || scan_->scanning() ||
           scan_->finishingScan() || cleanup_->finishingCleanup() || cleanup_->cleaning() ||
           cleanup_->purging() || results_->selectingGroup() || scan_->clearingCache();
}

// The first match wins, so the order of the tests is the order of importance: a scan that runs
// while applications load shows the scan's title. Choosing folders makes the model busy but has no
// title, so an empty result does not mean idle. The keys are string literals, so the returned
// views stay valid.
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
        // Stopping outranks paused: a paused scan that is being cancelled reads "ui.stopping".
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
    if (results_->selectingGroup()) {
        return results_->cancellingSelection() ? "ui.stopping" : "ui.loading.selection";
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
    if (results_->loadingResults() && isResultPage(page_)) {
        return "ui.loading.results";
    }
    return std::nullopt;
}

QString AppModel::activityTitleKeyProperty() const {
    const auto key = activityTitleKey();
    return key ? qtText(*key) : QString();
}

// ---- Pages and texts ----

void AppModel::navigate(AppPage target) {
    // Asking for the current page again changes nothing, so its result filter is kept.
    if (target == page_) {
        return;
    }
    if (isResultPage(target)) {
        // Replaced before setPage(), so that whoever reacts to the page change finds the default
        // filter and not the one left by the previous result page.
        results_->setResultFilter(ResultFilter{});
    }
    setPage(target);
}

// A name that does not parse as a page is ignored and the current page stays.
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

// The names come from toString(), the same form pageProperty() returns.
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
    // Unlike navigate(), a write to the property leaves the result filter as it is; an unknown
    // name is ignored.
    if (const auto page = parse<AppPage>(value.toStdString())) {
        setPage(*page);
    }
}

void AppModel::setErrorProperty(const QString& value) {
    // An empty string from a view means no error, the reverse of errorProperty(), which turns a
    // missing error into an empty string.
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
    // The signal passed here also feeds busyChanged and activityTitleKeyChanged, as both derived
    // values read this flag.
    assignChanged(initializing_, std::move(value), &AppModel::initializingChanged);
}

QString AppModel::errorProperty() const {
    return qtText(error_);
}

void AppModel::setError(std::optional<std::string> value) {
    // Failed settings writes arrive here too, through the queued call set up in the constructor,
    // and replace an error that is already set.
    assignChanged(error_, std::move(value), &AppModel::errorChanged);
}

} // namespace brivane::app
