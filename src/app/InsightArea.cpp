// The insight tools of the model. Every operation runs on the GUI thread; the blocking core calls
// run on the global thread pool and the coroutine resumes on the GUI thread before any field changes.
// A coroutine that resumes after the area has gone returns without touching it. Around co_await only
// named locals are used: g++ 12 mishandles temporaries in an awaited expression.

#include "app/InsightArea.h"

#include "app/QtText.h"

#include "app/AppModel.h"
#include "app/AppModelWork.h"
#include "platform/Cancellation.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <utility>

namespace brivane::app {
namespace {

using app::qtText;

constexpr std::size_t mostSignatureChecks = 200;
constexpr std::string_view lockfileQuery = "package-lock.json";
// The search reads a single page of at most this many matches. With 1300 matches the page brings
// 1000, and 1000 < 1300 tells the audit that its input is limited; with 40 of 40 it is not.
constexpr std::int64_t lockfileSearchLimit = 1000;

// The using-declaration above has to stay: without it this overload would hide the plain string
// one, and qtText(*text) would convert its string back to an optional and call itself without end.
QString qtText(const std::optional<std::string>& text) {
    return text ? qtText(*text) : QString();
}

// An empty optional becomes an invalid QVariant, which QML reads as undefined, so a view can tell
// "no report yet" from a report.
template <class T> QVariant qtOptional(const std::optional<T>& value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}

// The strings are the role names that delegates bind to, so renaming one here breaks the views
// without a compile error. Byte counts go through qint64 explicitly, so the variant's type does
// not depend on the record's integer type.
std::vector<RecordList<InstalledApplication>::Role> applicationRoles() {
    return {
        {"path", [](const InstalledApplication& a) { return QVariant(qtText(a.url.path())); }},
        {"name", [](const InstalledApplication& a) { return QVariant(qtText(a.name)); }},
        {"bundleID", [](const InstalledApplication& a) { return QVariant(qtText(a.bundleID)); }},
        {"logicalBytes",
         [](const InstalledApplication& a) { return QVariant::fromValue<qint64>(a.logicalBytes); }},
        {"associatedBytes",
         [](const InstalledApplication& a) { return QVariant::fromValue<qint64>(a.associatedBytes); }},
    };
}

// The id is handed over as a double, the number type of JavaScript, which holds whole numbers
// exactly up to 2^53.
std::vector<RecordList<ProcessResourceUsage>::Role> processRoles() {
    return {
        {"id", [](const ProcessResourceUsage& p) { return QVariant(static_cast<double>(p.id)); }},
        {"name", [](const ProcessResourceUsage& p) { return QVariant(qtText(p.name)); }},
        {"cpuPercent", [](const ProcessResourceUsage& p) { return QVariant(p.cpuPercent); }},
        {"memoryPercent", [](const ProcessResourceUsage& p) { return QVariant(p.memoryPercent); }},
    };
}

} // namespace

// Each list model gets the address of the vector it shows, so that vector has to stay the same
// member and be changed only between beginReset and endReset. The unique_ptrs own the models and
// go before the QObject base deletes its children, so none is deleted twice.
InsightArea::InsightArea(AppModel& model) : QObject(&model), model_(model) {
    applicationsModel_ =
        std::make_unique<RecordList<InstalledApplication>>(&applications_, applicationRoles(), this);
    topProcessesModel_ =
        std::make_unique<RecordList<ProcessResourceUsage>>(&topProcesses_, processRoles(), this);
}

// Only asks the jobs to stop and does not wait for them. The workers hold shared pointers to the
// services they use, and their coroutines find their QPointer null on resuming. The runtime and
// application loads have no stop source: they run to their end and their results are dropped.
InsightArea::~InsightArea() {
    for (auto* task : {&securityTask_, &signatureTask_, &dependencyTask_}) {
        // Empty while the tool has never been started.
        if (*task) {
            (*task)->request_stop();
        }
    }
}

// ---- Fields ----

template <class T> void InsightArea::assignChanged(T& field, T value, Signal changed) {
    // An equal value returns before the signal, so a setter may be called freely with what is
    // already there; T needs an equality operator for this.
    if (field == value) {
        return;
    }
    // Stored before the signal goes out, so a handler that reads the property back sees the new
    // value.
    field = std::move(value);
    emit(this->*changed)();
}

template <class T> void InsightArea::assignAlways(T& field, T value, Signal changed) {
    // No comparison is made, so T needs no equality operator, and storing the same report twice
    // notifies twice.
    field = std::move(value);
    emit(this->*changed)();
}

QVariant InsightArea::resourceSnapshotProperty() const {
    return qtOptional(resourceSnapshot_);
}
void InsightArea::setResourceSnapshot(std::optional<ResourceSnapshot> value) {
    assignAlways(resourceSnapshot_, std::move(value), &InsightArea::resourceSnapshotChanged);
}
QString InsightArea::resourceErrorProperty() const {
    return qtText(resourceError_);
}
void InsightArea::setResourceError(std::optional<std::string> value) {
    assignChanged(resourceError_, std::move(value), &InsightArea::resourceErrorChanged);
}
void InsightArea::setTopProcesses(std::vector<ProcessResourceUsage> value) {
    // The model reads this same vector through its pointer, so the reset has to open before the
    // rows change and close after; otherwise a view could ask for rows that are gone. The area's
    // own signal follows once the model is consistent again.
    topProcessesModel_->beginReset();
    topProcesses_ = std::move(value);
    topProcessesModel_->endReset();
    emit topProcessesChanged();
}
QString InsightArea::processInventoryErrorProperty() const {
    return qtText(processInventoryError_);
}
void InsightArea::setProcessInventoryError(std::optional<std::string> value) {
    assignChanged(processInventoryError_, std::move(value), &InsightArea::processInventoryErrorChanged);
}
QVariant InsightArea::securityReportProperty() const {
    return qtOptional(securityReport_);
}
void InsightArea::setSecurityReport(std::optional<SecurityAuditReport> value) {
    assignAlways(securityReport_, std::move(value), &InsightArea::securityReportChanged);
}
void InsightArea::setAuditingSecurity(bool value) {
    assignChanged(auditingSecurity_, value, &InsightArea::auditingSecurityChanged);
}
void InsightArea::setVerifyingSignatures(bool value) {
    assignChanged(verifyingSignatures_, value, &InsightArea::verifyingSignaturesChanged);
}
// Builds a new map on every read: the key is the bundle's path, the value the text form of its
// verdict. An application not yet checked has no entry.
QVariantMap InsightArea::signatureResultsProperty() const {
    QVariantMap map;
    for (const auto& [path, state] : signatureResults_) {
        map.insert(qtText(path), qtText(toString(state)));
    }
    return map;
}
// The whole maps are compared, so clearing an already empty one sends no signal.
void InsightArea::setSignatureResults(std::map<std::string, SecurityFindingState> value) {
    assignChanged(signatureResults_, std::move(value), &InsightArea::signatureResultsChanged);
}
QVariant InsightArea::dependencyReportProperty() const {
    return qtOptional(dependencyReport_);
}
void InsightArea::setDependencyReport(std::optional<DependencyAuditReport> value) {
    assignAlways(dependencyReport_, std::move(value), &InsightArea::dependencyReportChanged);
}
void InsightArea::setAuditingDependencies(bool value) {
    assignChanged(auditingDependencies_, value, &InsightArea::auditingDependenciesChanged);
}
QString InsightArea::dependencyErrorProperty() const {
    return qtText(dependencyError_);
}
void InsightArea::setDependencyError(std::optional<std::string> value) {
    assignChanged(dependencyError_, std::move(value), &InsightArea::dependencyErrorChanged);
}
QVariant InsightArea::simulatorRuntimesProperty() const {
    return QVariant::fromValue(simulatorRuntimes_);
}
void InsightArea::setSimulatorRuntimes(std::vector<SimulatorRuntimeStorage> value) {
    assignChanged(simulatorRuntimes_, std::move(value), &InsightArea::simulatorRuntimesChanged);
}
void InsightArea::setLoadingRuntimes(bool value) {
    assignChanged(loadingRuntimes_, value, &InsightArea::loadingRuntimesChanged);
}
QString InsightArea::runtimeInventoryErrorProperty() const {
    return qtText(runtimeInventoryError_);
}
void InsightArea::setRuntimeInventoryError(std::optional<std::string> value) {
    assignChanged(runtimeInventoryError_, std::move(value), &InsightArea::runtimeInventoryErrorChanged);
}
void InsightArea::setShowRuntimeManager(bool value) {
    assignChanged(showRuntimeManager_, value, &InsightArea::showRuntimeManagerChanged);
}
void InsightArea::setApplications(std::vector<InstalledApplication> value) {
    // Same order as in setTopProcesses: the vector is replaced only while the model is in its
    // reset.
    applicationsModel_->beginReset();
    applications_ = std::move(value);
    applicationsModel_->endReset();
    emit applicationsChanged();
}
QVariant InsightArea::applicationIssuesProperty() const {
    return QVariant::fromValue(applicationIssues_);
}
void InsightArea::setApplicationIssues(std::vector<ScanIssue> value) {
    assignAlways(applicationIssues_, std::move(value), &InsightArea::applicationIssuesChanged);
}
void InsightArea::setApplicationInventoryLimited(bool value) {
    assignChanged(applicationInventoryLimited_, value, &InsightArea::applicationInventoryLimitedChanged);
}
void InsightArea::setApplicationsInspected(bool value) {
    assignChanged(applicationsInspected_, value, &InsightArea::applicationsInspectedChanged);
}
void InsightArea::setLoadingApplications(bool value) {
    assignChanged(loadingApplications_, value, &InsightArea::loadingApplicationsChanged);
}

// ---- Simulator runtimes ----

void InsightArea::refreshRuntimeInventory() {
    if (loadingRuntimes_) {
        return;
    }
    // Raised before the coroutine is called, since that runs on the spot up to its first
    // suspension. The returned task is dropped on purpose: a QCoro task goes on to its end without
    // its handle.
    setLoadingRuntimes(true);
    runRuntimeInventory();
}

QCoro::Task<> InsightArea::runRuntimeInventory() {
    // Taken while the area surely exists. After each co_await this pointer is tested before any
    // member is used, because the area may have been destroyed during the wait.
    QPointer<InsightArea> self(this);
    // A shared pointer of the coroutine's own, copied into the job too, keeps the services alive
    // even if the model goes first.
    std::shared_ptr<InsightServices> tools = model_.insights();
    auto loading = onWorker([tools] { return tools->runtimes(); });
    const WorkOutcome<std::vector<SimulatorRuntimeStorage>> rows = co_await loading;
    if (!self) {
        co_return;
    }
    if (rows.value) {
        setSimulatorRuntimes(*rows.value);
        setRuntimeInventoryError(std::nullopt);
    } else {
        setRuntimeInventoryError(model_.text("ui.runtime.unavailable"));
    }
    // Lowered last, so a handler that sees the flag fall already finds the new rows or the error
    // text in place.
    setLoadingRuntimes(false);
}

// ---- Resource samples and processes ----

QCoro::Task<> InsightArea::sampleResources(bool includeProcesses) {
    QPointer<InsightArea> self(this);
    // Made at the first sample and kept with the model's services, so later samples use the same
    // monitor. The test and the creation need no lock, as both happen on the GUI thread.
    if (!model_.services_.resourceMonitor) {
        model_.services_.resourceMonitor = std::make_shared<ResourceMonitor>();
    }
    std::shared_ptr<ResourceMonitor> monitor = model_.services_.resourceMonitor;
    auto sampling = onWorker([monitor] { return monitor->sample(); });
    const WorkOutcome<ResourceSnapshot> sample = co_await sampling;
    if (!self) {
        co_return;
    }
    if (sample.value) {
        setResourceSnapshot(*sample.value);
        setResourceError(std::nullopt);
    } else {
        setResourceError(describeFailure(sample.error, model_));
    }
    // Reached after a failed sample as well: the process list is still fetched, and its failure
    // goes to a separate text.
    if (!includeProcesses) {
        co_return;
    }
    std::shared_ptr<InsightServices> tools = model_.insights();
    auto listing = onWorker([tools] { return tools->processes(); });
    const WorkOutcome<std::vector<ProcessResourceUsage>> rows = co_await listing;
    if (!self) {
        co_return;
    }
    if (rows.value) {
        setTopProcesses(*rows.value);
        setProcessInventoryError(std::nullopt);
    } else {
        setProcessInventoryError(describeFailure(rows.error, model_));
    }
}

void InsightArea::requestResourceSample(bool includeProcesses) {
    sampleResources(includeProcesses);
}

// ---- Security audit and signatures ----

void InsightArea::auditSecurity() {
    if (auditingSecurity_) {
        return;
    }
    setAuditingSecurity(true);
    // A new stop source for each run: a stop request cannot be taken back, so reusing the old one
    // would start the next audit already cancelled. The flag test above ensures that no running
    // audit loses its source here.
    securityTask_.emplace();
    runSecurityAudit(securityTask_->get_token());
}

// Only requests the stop. auditingSecurity stays true until the worker returns and
// runSecurityAudit lowers it, so a new audit cannot start before that.
void InsightArea::cancelSecurityAudit() {
    if (securityTask_) {
        securityTask_->request_stop();
    }
}

QCoro::Task<> InsightArea::runSecurityAudit(std::stop_token stop) {
    QPointer<InsightArea> self(this);
    std::shared_ptr<InsightServices> tools = model_.insights();
    auto auditing = onWorker([tools, stop] { return tools->securityAudit(stop); });
    const WorkOutcome<SecurityAuditReport> report = co_await auditing;
    if (!self) {
        co_return;
    }
    // The audit turns its own failures into unknown findings; anything else that escapes is shown.
    if (report.value) {
        // The stop token is not looked at here: a report that comes back after a cancel is stored
        // like any other. Only a cancellation that was thrown leaves the earlier report as it was.
        setSecurityReport(*report.value);
    } else if (!isCancellation(report.error)) {
        model_.setError(describeFailure(report.error, model_));
    }
    setAuditingSecurity(false);
}

void InsightArea::verifyAppSignatures() {
    if (verifyingSignatures_) {
        return;
    }
    setVerifyingSignatures(true);
    // The verdicts of the previous run go first, so the map holds results of the current run only.
    setSignatureResults({});
    signatureTask_.emplace();
    runSignatureCheck(signatureTask_->get_token());
}

void InsightArea::cancelSignatureVerification() {
    if (signatureTask_) {
        signatureTask_->request_stop();
    }
}

QCoro::Task<> InsightArea::runSignatureCheck(std::stop_token stop) {
    QPointer<InsightArea> self(this);
    std::shared_ptr<InsightServices> tools = model_.insights();
    // No scan files are passed: the check needs just the bundles' locations, not the sizes that
    // loadApplications counts.
    auto listing = onWorker([tools, stop] { return tools->applications({}, stop); });
    const WorkOutcome<ApplicationInventory> inventory = co_await listing;
    if (!self) {
        co_return;
    }
    if (inventory.value) {
        // A reference into `inventory`, which lives in the coroutine's frame and so stays valid
        // across the awaits in the loop.
        const auto& applications = inventory.value->applications;
        // With 350 applications 200 are checked, with 80 all 80.
        const std::size_t count = std::min(applications.size(), mostSignatureChecks);
        // One check at a time: the next starts only after the last verdict is back and stored. The
        // token is tested before each, so a cancel between two checks starts no further one.
        for (std::size_t i = 0; i < count && !stop.stop_requested(); ++i) {
            const FileUrl bundle = applications[i].url;
            auto checking =
                onWorker([tools, bundle, stop] { return tools->verifyApplication(bundle, stop); });
            const WorkOutcome<SecurityFindingState> verdict = co_await checking;
            if (!self) {
                co_return;
            }
            // The first check that throws ends the whole run, not just its own application; those
            // after it get no entry. A cancellation ends it silently.
            if (!verdict.value) {
                if (!isCancellation(verdict.error)) {
                    model_.setError(describeFailure(verdict.error, model_));
                }
                break;
            }
            // Each verdict is shown the moment it is known.
            auto results = signatureResults_;
            // The copy is changed, not the field: assignChanged compares the two, and a field
            // already edited in place would look unchanged and send no signal.
            results[bundle.path()] = *verdict.value;
            setSignatureResults(std::move(results));
        }
    } else if (!isCancellation(inventory.error)) {
        model_.setError(describeFailure(inventory.error, model_));
    }
    setVerifyingSignatures(false);
}

// ---- Applications inventory ----

void InsightArea::loadApplications() {
    if (loadingApplications_) {
        return;
    }
    setLoadingApplications(true);
    // The files are copied out of the report, so the worker does not depend on it while a later
    // scan may replace it. Without a report the inventory runs with an empty list.
    runApplicationInventory(model_.results()->report() ? model_.results()->report()->files
                                                       : std::vector<FileRecord>{});
}

QCoro::Task<> InsightArea::runApplicationInventory(std::vector<FileRecord> files) {
    QPointer<InsightArea> self(this);
    std::shared_ptr<InsightServices> tools = model_.insights();
    // The empty second argument is a token without a stop source, so this load cannot be
    // cancelled.
    auto listing = onWorker([tools, files = std::move(files)] { return tools->applications(files, {}); });
    const WorkOutcome<ApplicationInventory> inventory = co_await listing;
    if (!self) {
        co_return;
    }
    if (inventory.value) {
        setApplications(inventory.value->applications);
        setApplicationIssues(inventory.value->issues);
        setApplicationInventoryLimited(inventory.value->limited);
        // Set only on success and after the lists, so whoever sees it turn true reads the finished
        // inventory. A failure leaves the flag and the earlier list as they were.
        setApplicationsInspected(true);
    } else {
        model_.setError(describeFailure(inventory.error, model_));
    }
    setLoadingApplications(false);
}

// ---- Dependency audit ----

std::vector<FileRecord> InsightArea::dependencyManifests(const std::vector<FileRecord>& records) {
    std::vector<FileRecord> manifests;
    for (const FileRecord& record : records) {
        if (record.url.lastPathComponent() != DependencyVulnerabilityAuditor::manifestFileName) {
            continue;
        }
        const auto components = record.url.pathComponents();
        // Whole path components are compared: /srv/node_modules/a/package-lock.json is left out,
        // while /srv/node_modules_old/package-lock.json is kept.
        if (std::find(components.begin(), components.end(),
                      DependencyVulnerabilityAuditor::excludingFolderName) != components.end()) {
            continue;
        }
        manifests.push_back(record);
    }
    return manifests;
}

void InsightArea::auditDependencies(bool consent) {
    // Without consent nothing happens at all: no text is set and an earlier report stays.
    if (!consent || auditingDependencies_) {
        return;
    }
    // Tested before the flag is raised, so this return has nothing to undo.
    if (!model_.results()->report() || !model_.results()->report()->indexURL) {
        setDependencyError(model_.text("security.dependencies.scanFirst"));
        return;
    }
    setAuditingDependencies(true);
    setDependencyError(std::nullopt);
    // The old report is cleared at the start, so after a failed or cancelled audit the views show
    // the text alone and no outdated findings.
    setDependencyReport(std::nullopt);
    dependencyTask_.emplace();
    // The coroutine takes the index by value, so the audit keeps to this scan even if the model's
    // report is replaced meanwhile.
    runDependencyAudit(*model_.results()->report()->indexURL, consent, dependencyTask_->get_token());
}

void InsightArea::cancelDependencyAudit() {
    if (dependencyTask_) {
        dependencyTask_->request_stop();
    }
}

QCoro::Task<> InsightArea::runDependencyAudit(FileUrl index, bool consent, std::stop_token stop) {
    QPointer<InsightArea> self(this);
    if (!model_.services_.indexRepository) {
        model_.services_.indexRepository = std::make_shared<ScanIndexRepository>();
    }
    std::shared_ptr<ScanIndexRepository> repository = model_.services_.indexRepository;
    std::shared_ptr<InsightServices> tools = model_.insights();
    const FileUrl home = model_.environment().home;

    ResultFilter filter;
    filter.query = std::string(lockfileQuery);
    auto searching = onWorker([repository, index, filter, stop] {
        return repository->page(index, filter, 0, lockfileSearchLimit, stop);
    });
    const WorkOutcome<FilePage> page = co_await searching;
    if (!self) {
        co_return;
    }
    // Null as long as all goes well; each stage puts its error here, and the single block at the
    // end turns it into text.
    std::exception_ptr failure = page.error;
    // A stop may arrive just as the search succeeds. It is turned into a cancellation here, so the
    // audit is not started and the usual text for a cancel appears.
    if (page.value && stop.stop_requested()) {
        failure = std::make_exception_ptr(platform::CancellationError());
    }
    if (!failure) {
        std::vector<FileRecord> manifests = dependencyManifests(page.value->files);
        // More matches than the page holds: the audit saw only part of the lockfiles.
        const bool inputLimited = static_cast<std::int64_t>(page.value->files.size()) < page.value->total;
        // The manifests are moved into the job, while inputLimited was worked out from the page's
        // own counts, before the filter for names and folders, so dropped matches do not count as
        // missing input.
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
        // Unlike the security audit, a cancel is told to the user here, since the report was
        // cleared when the audit began.
        setDependencyError(isCancellation(failure) ? model_.text("partial.detail")
                                                   : describeFailure(failure, model_));
    }
    setAuditingDependencies(false);
}

} // namespace brivane::app
