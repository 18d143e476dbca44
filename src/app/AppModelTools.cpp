// The model's side tools (runtime list, resource samples and processes, security audit, signature
// check, applications inventory), the login item, the desktop actions and the dependency audit.
//
// Every operation runs on the GUI thread. The blocking core calls run on the global thread pool and
// the coroutine resumes on the GUI thread before any field changes. A coroutine that resumes after
// the model has gone returns without touching it. Around co_await only named locals are used:
// g++ 12 mishandles temporaries in an awaited expression.

#include "app/AppModel.h"

#include "app/AppModelWork.h"
#include "app/LoginItemRegistration.h"
#include "core/records/BrivaneError.h"
#include "platform/Cancellation.h"

#include <QFuture>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <type_traits>
#include <utility>

namespace brivane::app {
namespace {

constexpr std::size_t mostSignatureChecks = 200;

// The text with its "%1" replaced by `value` (the value itself is not searched again).
std::string replacingPlaceholder(std::string text, const std::string& value) {
    if (const std::size_t at = text.find("%1"); at != std::string::npos) {
        text.replace(at, 2, value);
    }
    return text;
}
constexpr std::string_view developerToolsIdentifier = "com.apple.dt.Xcode";
constexpr std::string_view lockfileQuery = "package-lock.json";
constexpr std::int64_t lockfileSearchLimit = 1000;

} // namespace

AppModel::ToolTasks::~ToolTasks() {
    for (auto* task : {&security, &signature, &dependency}) {
        if (*task) {
            (*task)->request_stop();
        }
    }
}

std::shared_ptr<InsightServices> AppModel::insights() {
    if (!services_.insights) {
        services_.insights = std::make_shared<SystemInsightServices>();
    }
    return services_.insights;
}

std::shared_ptr<Workspace> AppModel::workspace() {
    if (!services_.workspace) {
        SystemWorkspace::Options options;
        options.home = environment_.home;
        options.environment = environment_.environment;
        services_.workspace = std::make_shared<SystemWorkspace>(std::move(options));
    }
    return services_.workspace;
}

// ---- Simulator runtimes ----

void AppModel::refreshRuntimeInventory() {
    if (loadingRuntimes_) {
        return;
    }
    setLoadingRuntimes(true);
    runRuntimeInventory();
}

QCoro::Task<> AppModel::runRuntimeInventory() {
    QPointer<AppModel> self(this);
    std::shared_ptr<InsightServices> tools = insights();
    auto loading = onWorker([tools] { return tools->runtimes(); });
    const WorkOutcome<std::vector<SimulatorRuntimeStorage>> rows = co_await loading;
    if (!self) {
        co_return;
    }
    if (rows.value) {
        setSimulatorRuntimes(*rows.value);
        setRuntimeInventoryError(std::nullopt);
    } else {
        setRuntimeInventoryError(text("ui.runtime.unavailable"));
    }
    setLoadingRuntimes(false);
}

void AppModel::openXcode() { runOpenApplication(std::string(developerToolsIdentifier), true); }

// ---- Login item ----

platform::LoginItem::Status AppModel::loginItemStatus() const {
    if (environment_.loginItemStatus) {
        return environment_.loginItemStatus();
    }
    return platform::LoginItem::status(platform::LoginItem::entry(environment_.home, environment_.environment));
}

void AppModel::setLoginEnabled(bool enabled) { runLoginChange(enabled); }

QCoro::Task<> AppModel::runLoginChange(bool enabled) {
    QPointer<AppModel> self(this);
    const FileUrl entry = platform::LoginItem::entry(environment_.home, environment_.environment);
    // The entry is written with a flush to the disk, which a slow disk may take its time over.
    auto change = onWorker([entry, enabled] {
        if (enabled) {
            LoginItemRegistration::registerProgram(entry, LoginItemRegistration::runningProgram());
        } else {
            LoginItemRegistration::unregister(entry);
        }
        return true;
    });
    const WorkOutcome<bool> changed = co_await change;
    if (!self) {
        co_return;
    }
    if (changed.error) {
        setError(describeFailure(changed.error, *this));
    }
    refreshLoginStatus();
}

void AppModel::refreshLoginStatus() {
    // Read once for each field, as at start-up.
    assignLoginEnabled(loginItemStatus() == platform::LoginItem::Status::enabled);
    assignLoginNeedsApproval(loginItemStatus() == platform::LoginItem::Status::requiresApproval);
}

// ---- Resource samples and processes ----

QCoro::Task<> AppModel::sampleResources(bool includeProcesses) {
    QPointer<AppModel> self(this);
    if (!services_.resourceMonitor) {
        services_.resourceMonitor = std::make_shared<ResourceMonitor>();
    }
    std::shared_ptr<ResourceMonitor> monitor = services_.resourceMonitor;
    auto sampling = onWorker([monitor] { return monitor->sample(); });
    const WorkOutcome<ResourceSnapshot> sample = co_await sampling;
    if (!self) {
        co_return;
    }
    if (sample.value) {
        setResourceSnapshot(*sample.value);
        setResourceError(std::nullopt);
    } else {
        setResourceError(describeFailure(sample.error, *this));
    }
    if (!includeProcesses) {
        co_return;
    }
    std::shared_ptr<InsightServices> tools = insights();
    auto listing = onWorker([tools] { return tools->processes(); });
    const WorkOutcome<std::vector<ProcessResourceUsage>> rows = co_await listing;
    if (!self) {
        co_return;
    }
    if (rows.value) {
        setTopProcesses(*rows.value);
        setProcessInventoryError(std::nullopt);
    } else {
        setProcessInventoryError(describeFailure(rows.error, *this));
    }
}

void AppModel::requestResourceSample(bool includeProcesses) { sampleResources(includeProcesses); }

// ---- Security audit and signatures ----

void AppModel::auditSecurity() {
    if (auditingSecurity_) {
        return;
    }
    setAuditingSecurity(true);
    toolTasks_.security.emplace();
    runSecurityAudit(toolTasks_.security->get_token());
}

void AppModel::cancelSecurityAudit() {
    if (toolTasks_.security) {
        toolTasks_.security->request_stop();
    }
}

QCoro::Task<> AppModel::runSecurityAudit(std::stop_token stop) {
    QPointer<AppModel> self(this);
    std::shared_ptr<InsightServices> tools = insights();
    auto auditing = onWorker([tools, stop] { return tools->securityAudit(stop); });
    const WorkOutcome<SecurityAuditReport> report = co_await auditing;
    if (!self) {
        co_return;
    }
    // The audit turns its own failures into unknown findings; anything else that escapes is shown.
    if (report.value) {
        setSecurityReport(*report.value);
    } else if (!isCancellation(report.error)) {
        setError(describeFailure(report.error, *this));
    }
    setAuditingSecurity(false);
}

void AppModel::verifyAppSignatures() {
    if (verifyingSignatures_) {
        return;
    }
    setVerifyingSignatures(true);
    setSignatureResults({});
    toolTasks_.signature.emplace();
    runSignatureCheck(toolTasks_.signature->get_token());
}

void AppModel::cancelSignatureVerification() {
    if (toolTasks_.signature) {
        toolTasks_.signature->request_stop();
    }
}

QCoro::Task<> AppModel::runSignatureCheck(std::stop_token stop) {
    QPointer<AppModel> self(this);
    std::shared_ptr<InsightServices> tools = insights();
    auto listing =
        onWorker([tools, stop] { return tools->applications({}, stop); });
    const WorkOutcome<ApplicationInventory> inventory = co_await listing;
    if (!self) {
        co_return;
    }
    if (inventory.value) {
        const auto& applications = inventory.value->applications;
        const std::size_t count = std::min(applications.size(), mostSignatureChecks);
        for (std::size_t i = 0; i < count && !stop.stop_requested(); ++i) {
            const FileUrl bundle = applications[i].url;
            auto checking =
                onWorker([tools, bundle, stop] { return tools->verifyApplication(bundle, stop); });
            const WorkOutcome<SecurityFindingState> verdict = co_await checking;
            if (!self) {
                co_return;
            }
            if (!verdict.value) {
                if (!isCancellation(verdict.error)) {
                    setError(describeFailure(verdict.error, *this));
                }
                break;
            }
            // Each verdict is shown the moment it is known.
            auto results = signatureResults_;
            results[bundle.path()] = *verdict.value;
            setSignatureResults(std::move(results));
        }
    } else if (!isCancellation(inventory.error)) {
        setError(describeFailure(inventory.error, *this));
    }
    setVerifyingSignatures(false);
}

// ---- Applications inventory ----

void AppModel::loadApplications() {
    if (loadingApplications_) {
        return;
    }
    setLoadingApplications(true);
    runApplicationInventory(report_ ? report_->files : std::vector<FileRecord>{});
}

QCoro::Task<> AppModel::runApplicationInventory(std::vector<FileRecord> files) {
    QPointer<AppModel> self(this);
    std::shared_ptr<InsightServices> tools = insights();
    auto listing =
        onWorker([tools, files = std::move(files)] { return tools->applications(files, {}); });
    const WorkOutcome<ApplicationInventory> inventory = co_await listing;
    if (!self) {
        co_return;
    }
    if (inventory.value) {
        setApplications(inventory.value->applications);
        setApplicationIssues(inventory.value->issues);
        setApplicationInventoryLimited(inventory.value->limited);
        setApplicationsInspected(true);
    } else {
        setError(describeFailure(inventory.error, *this));
    }
    setLoadingApplications(false);
}

// ---- Desktop actions ----

void AppModel::reveal(const FileUrl& file) { runReveal(file); }

void AppModel::reveal(const QString& path) {
    const QByteArray bytes = path.toUtf8();
    reveal(FileUrl::fromPath(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
}

QCoro::Task<> AppModel::runReveal(FileUrl file) {
    QPointer<AppModel> self(this);
    // lstat: a symbolic link is an item of its own, whatever it points to. Off the GUI thread, since a
    // stalled mount can hold it up.
    const std::string path = file.path();
    auto looking = onWorker([path] {
        struct stat status {};
        return !path.empty() && ::lstat(path.c_str(), &status) == 0;
    });
    const WorkOutcome<bool> exists = co_await looking;
    if (!self) {
        co_return;
    }
    if (!exists.value.value_or(false)) {
        setError(text("file.missing"));
        co_return;
    }
    std::shared_ptr<Workspace> desktop = workspace();
    QCoro::Task<bool> showing = desktop->reveal(file);
    const bool shown = co_await std::move(showing);
    if (self && !shown) {
        setError(replacingPlaceholder(text("desktop.reveal.none"), path));
    }
}

void AppModel::openSettings(bool fullDiskAccess) { runOpenSettings(fullDiskAccess); }

QCoro::Task<> AppModel::runOpenSettings(bool fullDiskAccess) {
    QPointer<AppModel> self(this);
    std::shared_ptr<Workspace> desktop = workspace();
    QCoro::Task<Workspace::LaunchOutcome> opening = desktop->openSettings(
        fullDiskAccess ? Workspace::SettingsPane::fullDiskAccess : Workspace::SettingsPane::storage);
    const Workspace::LaunchOutcome outcome = co_await std::move(opening);
    if (self && outcome.launch != Workspace::Launch::started) {
        const std::optional<std::string> reason = launchFailureText(outcome);
        setError(reason ? *reason : text("error"));
    }
}

void AppModel::openSystemTool(const QString& identifier) { runOpenApplication(identifier.toStdString(), false); }

QCoro::Task<> AppModel::runOpenApplication(std::string identifier, bool reportMissing) {
    QPointer<AppModel> self(this);
    std::shared_ptr<Workspace> desktop = workspace();
    QCoro::Task<Workspace::LaunchOutcome> opening = desktop->openApplication(std::move(identifier));
    const Workspace::LaunchOutcome outcome = co_await std::move(opening);
    if (!self || outcome.launch == Workspace::Launch::started) {
        co_return;
    }
    // A system tool that is not installed, or would not start, says which program it was; the
    // developer tools, which have no program here, keep their own text.
    if (const std::optional<std::string> reason = launchFailureText(outcome)) {
        setError(*reason);
    } else if (reportMissing) {
        setError(text("ui.runtime.unavailable"));
    }
}

std::optional<std::string> AppModel::launchFailureText(const Workspace::LaunchOutcome& outcome) const {
    if (outcome.programs.empty()) {
        return std::nullopt;
    }
    if (outcome.launch == Workspace::Launch::failed) {
        return replacingPlaceholder(text("desktop.failed"), outcome.programs.front());
    }
    std::string names;
    for (const std::string& program : outcome.programs) {
        names += names.empty() ? program : text("desktop.or") + program;
    }
    return replacingPlaceholder(text("desktop.missing"), names);
}

void AppModel::openURL(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        return;
    }
    workspace()->openUrl(url);
}

void AppModel::openTrash() { runOpenTrash(); }

QCoro::Task<> AppModel::runOpenTrash() {
    std::shared_ptr<Workspace> desktop = workspace();
    QCoro::Task<> opening = desktop->openTrash();
    co_await std::move(opening);
}

// ---- Dependency audit ----

std::vector<FileRecord> AppModel::dependencyManifests(const std::vector<FileRecord>& records) {
    std::vector<FileRecord> manifests;
    for (const FileRecord& record : records) {
        if (record.url.lastPathComponent() != DependencyVulnerabilityAuditor::manifestFileName) {
            continue;
        }
        const auto components = record.url.pathComponents();
        if (std::find(components.begin(), components.end(), DependencyVulnerabilityAuditor::excludingFolderName) !=
            components.end()) {
            continue;
        }
        manifests.push_back(record);
    }
    return manifests;
}

void AppModel::auditDependencies(bool consent) {
    if (!consent || auditingDependencies_) {
        return;
    }
    if (!report_ || !report_->indexURL) {
        setDependencyError(text("security.dependencies.scanFirst"));
        return;
    }
    setAuditingDependencies(true);
    setDependencyError(std::nullopt);
    setDependencyReport(std::nullopt);
    toolTasks_.dependency.emplace();
    runDependencyAudit(*report_->indexURL, consent, toolTasks_.dependency->get_token());
}

void AppModel::cancelDependencyAudit() {
    if (toolTasks_.dependency) {
        toolTasks_.dependency->request_stop();
    }
}

QCoro::Task<> AppModel::runDependencyAudit(FileUrl index, bool consent, std::stop_token stop) {
    QPointer<AppModel> self(this);
    if (!services_.indexRepository) {
        services_.indexRepository = std::make_shared<ScanIndexRepository>();
    }
    std::shared_ptr<ScanIndexRepository> repository = services_.indexRepository;
    std::shared_ptr<InsightServices> tools = insights();
    const FileUrl home = environment_.home;

    ResultFilter filter;
    filter.query = std::string(lockfileQuery);
    auto searching = onWorker([repository, index, filter, stop] {
        return repository->page(index, filter, 0, lockfileSearchLimit, stop);
    });
    const WorkOutcome<FilePage> page = co_await searching;
    if (!self) {
        co_return;
    }
    std::exception_ptr failure = page.error;
    if (page.value && stop.stop_requested()) {
        failure = std::make_exception_ptr(platform::CancellationError());
    }
    if (!failure) {
        std::vector<FileRecord> manifests = dependencyManifests(page.value->files);
        // More matches than the page holds: the audit saw only part of the lockfiles.
        const bool inputLimited = static_cast<std::int64_t>(page.value->files.size()) < page.value->total;
        auto auditing =
            onWorker([tools, manifests = std::move(manifests), consent, home, inputLimited, stop] {
                return tools->auditDependencies(manifests, consent, home, inputLimited, stop);
            });
        const WorkOutcome<DependencyAuditReport> report = co_await auditing;
        if (!self) {
            co_return;
        }
        if (report.value) {
            setDependencyReport(*report.value);
        }
        failure = report.error;
    }
    if (failure) {
        setDependencyError(isCancellation(failure) ? text("partial.detail") : describeFailure(failure, *this));
    }
    setAuditingDependencies(false);
}

} // namespace brivane::app
