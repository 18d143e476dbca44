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
// The tests' stager of the fields that only the operations write.
struct Stager;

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
    friend class SettingsArea;
    friend struct Stager;

    Q_PROPERTY(brivane::app::ScanArea* scan READ scan CONSTANT)
    Q_PROPERTY(brivane::app::SettingsArea* settings READ settings CONSTANT)
    Q_PROPERTY(brivane::app::InsightArea* insight READ insight CONSTANT)
    Q_PROPERTY(brivane::app::CleanupArea* cleanup READ cleanup CONSTANT)
    Q_PROPERTY(brivane::app::ResultsArea* results READ results CONSTANT)

    Q_PROPERTY(QString page READ pageProperty WRITE setPageProperty NOTIFY pageChanged)
    Q_PROPERTY(bool initializing READ initializing NOTIFY initializingChanged)
    Q_PROPERTY(QString error READ errorProperty WRITE setErrorProperty NOTIFY errorChanged)

    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString activityTitleKey READ activityTitleKeyProperty NOTIFY activityTitleKeyChanged)

public:
    // Reads the settings and the login-item status, picks the starting scope and builds the services.
    // Cannot fail; starts in the start-up state (initializing, so busy).
    explicit AppModel(AppEnvironment environment = {}, QObject* parent = nullptr);
    ~AppModel() override;

    // ---- Areas ----
    ScanArea* scan() const noexcept { return scan_; }
    SettingsArea* settings() const noexcept { return settings_; }
    InsightArea* insight() const noexcept { return insight_; }
    CleanupArea* cleanup() const noexcept { return cleanup_; }
    ResultsArea* results() const noexcept { return results_; }

    // ---- Fields ----
    AppPage page() const noexcept { return page_; }
    bool initializing() const noexcept { return initializing_; }
    const std::optional<std::string>& error() const noexcept { return error_; }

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

    // ---- Start-up ----
    // A service left out of the model's services (a view test's model) makes its operations do
    // nothing.

    // The start-up load, run once by the window: starts the metrics refresh and the runtime list,
    // restores the remembered folders, loads the history, works out the text about the last cleanup,
    // measures the catalog and leaves the start-up state. Only the first call does anything. `load`
    // starts it and returns at once; `startUp` is the same for a caller that awaits the end.
    Q_INVOKABLE void load();
    QCoro::Task<> startUp();

    // ---- Services and the model's own state ----

    const AppServices& services() const noexcept { return services_; }
    platform::UserDefaults& userDefaults() const noexcept { return *defaults_; }
    const AppEnvironment& environment() const noexcept { return environment_; }
    bool didLoad() const noexcept { return didLoad_; }

    // Property forms of the fields for the views.
    QString pageProperty() const;
    QString errorProperty() const;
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

signals:
    void pageChanged();
    void initializingChanged();
    void errorChanged();

    void busyChanged();
    void activityTitleKeyChanged();

    void shutdownFinished();

private:
    // Written by the start-up load alone.
    void setInitializing(bool value);
    void setDidLoad(bool value) noexcept { didLoad_ = value; }
    // The areas' operations set the page and the error; the views write both through the properties
    // (the page by navigation, the error's dismissal).
    void setPage(AppPage value);
    void setError(std::optional<std::string> value);
    void setPageProperty(const QString& value);
    void setErrorProperty(const QString& value);
    // Another grace period (tests shorten it).
    void setShutdownGrace(std::chrono::milliseconds grace) { shutdownGrace_ = grace; }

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

    // ---- Start-up ----
};

} // namespace brivane::app
