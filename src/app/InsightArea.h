#pragma once

#include "app/RecordListModel.h"
#include "core/insight/SimulatorRuntimeInventory.h"
#include "core/insight/SystemDiagnostics.h"
#include "core/insight/VulnerabilityAudit.h"
#include "core/records/Models.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace brivane::app {

class AppModel;
// The tests' stager of the fields that only the operations write.
struct Stager;

// The read-only insight tools: resource samples and the busiest processes, the security audit and
// the signature check, the simulator runtimes, the applications inventory and the dependency audit.
// Every long tool is single flight: its flag is raised before its first suspension and a second
// request while it is raised is ignored. None of them makes the model busy; failures of the core go to
// the tool's own text or to the model's error. A report, a sample and the lists notify on every
// assignment; flags, texts, the verdicts and the runtime rows only when they change.
class InsightArea : public QObject {
    Q_OBJECT

    Q_PROPERTY(QVariant resourceSnapshot READ resourceSnapshotProperty NOTIFY resourceSnapshotChanged)
    Q_PROPERTY(QString resourceError READ resourceErrorProperty NOTIFY resourceErrorChanged)
    // The busiest processes of the last sample that asked for them, one row each (id, name,
    // cpuPercent, memoryPercent); reset whenever they are replaced.
    Q_PROPERTY(QAbstractListModel* topProcesses READ topProcessesModel CONSTANT)
    Q_PROPERTY(
        QString processInventoryError READ processInventoryErrorProperty NOTIFY processInventoryErrorChanged)
    Q_PROPERTY(QVariant securityReport READ securityReportProperty NOTIFY securityReportChanged)
    Q_PROPERTY(bool auditingSecurity READ auditingSecurity NOTIFY auditingSecurityChanged)
    Q_PROPERTY(bool verifyingSignatures READ verifyingSignatures NOTIFY verifyingSignaturesChanged)
    Q_PROPERTY(QVariantMap signatureResults READ signatureResultsProperty NOTIFY signatureResultsChanged)
    Q_PROPERTY(QVariant dependencyReport READ dependencyReportProperty NOTIFY dependencyReportChanged)
    Q_PROPERTY(bool auditingDependencies READ auditingDependencies NOTIFY auditingDependenciesChanged)
    Q_PROPERTY(QString dependencyError READ dependencyErrorProperty NOTIFY dependencyErrorChanged)
    Q_PROPERTY(QVariant simulatorRuntimes READ simulatorRuntimesProperty NOTIFY simulatorRuntimesChanged)
    Q_PROPERTY(bool loadingRuntimes READ loadingRuntimes NOTIFY loadingRuntimesChanged)
    Q_PROPERTY(
        QString runtimeInventoryError READ runtimeInventoryErrorProperty NOTIFY runtimeInventoryErrorChanged)
    Q_PROPERTY(bool showRuntimeManager READ showRuntimeManager WRITE setShowRuntimeManager NOTIFY
                   showRuntimeManagerChanged)
    Q_PROPERTY(QAbstractListModel* applications READ applicationsModel CONSTANT)
    Q_PROPERTY(QVariant applicationIssues READ applicationIssuesProperty NOTIFY applicationIssuesChanged)
    Q_PROPERTY(bool applicationInventoryLimited READ applicationInventoryLimited NOTIFY
                   applicationInventoryLimitedChanged)
    // An applications inventory has finished in this run (so an empty list is an answer, not a list
    // not yet taken).
    Q_PROPERTY(bool applicationsInspected READ applicationsInspected NOTIFY applicationsInspectedChanged)
    Q_PROPERTY(bool loadingApplications READ loadingApplications NOTIFY loadingApplicationsChanged)

public:
    // `model` owns the services the tools use, the error they report and the scan they read.
    explicit InsightArea(AppModel& model);
    ~InsightArea() override;

    // ---- Fields ----
    const std::optional<ResourceSnapshot>& resourceSnapshot() const noexcept { return resourceSnapshot_; }
    const std::optional<std::string>& resourceError() const noexcept { return resourceError_; }
    const std::vector<ProcessResourceUsage>& topProcesses() const noexcept { return topProcesses_; }
    QAbstractListModel* topProcessesModel() const noexcept { return topProcessesModel_.get(); }
    const std::optional<std::string>& processInventoryError() const noexcept {
        return processInventoryError_;
    }
    const std::optional<SecurityAuditReport>& securityReport() const noexcept { return securityReport_; }
    bool auditingSecurity() const noexcept { return auditingSecurity_; }
    bool verifyingSignatures() const noexcept { return verifyingSignatures_; }
    const std::map<std::string, SecurityFindingState>& signatureResults() const noexcept {
        return signatureResults_;
    }
    const std::optional<DependencyAuditReport>& dependencyReport() const noexcept {
        return dependencyReport_;
    }
    bool auditingDependencies() const noexcept { return auditingDependencies_; }
    const std::optional<std::string>& dependencyError() const noexcept { return dependencyError_; }
    const std::vector<SimulatorRuntimeStorage>& simulatorRuntimes() const noexcept {
        return simulatorRuntimes_;
    }
    bool loadingRuntimes() const noexcept { return loadingRuntimes_; }
    const std::optional<std::string>& runtimeInventoryError() const noexcept {
        return runtimeInventoryError_;
    }
    // The runtime sheet is up.
    bool showRuntimeManager() const noexcept { return showRuntimeManager_; }
    const std::vector<InstalledApplication>& applications() const noexcept { return applications_; }
    QAbstractListModel* applicationsModel() const noexcept { return applicationsModel_.get(); }
    const std::vector<ScanIssue>& applicationIssues() const noexcept { return applicationIssues_; }
    bool applicationInventoryLimited() const noexcept { return applicationInventoryLimited_; }
    bool applicationsInspected() const noexcept { return applicationsInspected_; }
    bool loadingApplications() const noexcept { return loadingApplications_; }

    // Property forms for the views.
    QVariant resourceSnapshotProperty() const;
    QString resourceErrorProperty() const;
    QString processInventoryErrorProperty() const;
    QVariant securityReportProperty() const;
    QVariantMap signatureResultsProperty() const;
    QVariant dependencyReportProperty() const;
    QString dependencyErrorProperty() const;
    QVariant simulatorRuntimesProperty() const;
    QString runtimeInventoryErrorProperty() const;
    QVariant applicationIssuesProperty() const;

    // ---- Operations ----

    // Loads the simulator runtime list unless a load is running; a failure keeps the rows and sets
    // the "ui.runtime.unavailable" text, a success clears it.
    Q_INVOKABLE void refreshRuntimeInventory();
    // One resource sample and, when asked, the process list; each failure becomes its own text and
    // keeps the previous values. No single flight: overlapping calls are served one after another.
    QCoro::Task<> sampleResources(bool includeProcesses);
    // The same for the views, which cannot await it.
    Q_INVOKABLE void requestResourceSample(bool includeProcesses);
    // Starts a security audit unless one is running; a cancelled audit's report is stored marked.
    Q_INVOKABLE void auditSecurity();
    Q_INVOKABLE void cancelSecurityAudit();
    // Checks the signatures of the first 200 installed applications by name, publishing each verdict
    // as it comes; a cancel keeps the verdicts so far and reports nothing.
    Q_INVOKABLE void verifyAppSignatures();
    Q_INVOKABLE void cancelSignatureVerification();
    // The applications inventory, with the files of the last scan counted towards them.
    Q_INVOKABLE void loadApplications();
    // Checks the npm lockfiles of the last scan's index against the vulnerability database. Needs
    // consent; ignored while an audit runs; without a scan index sets the "scanFirst" text.
    Q_INVOKABLE void auditDependencies(bool consent);
    Q_INVOKABLE void cancelDependencyAudit();

    // The lockfiles of an index page that the audit reads: named exactly "package-lock.json" and not
    // inside a "node_modules" folder, in page order.
    static std::vector<FileRecord> dependencyManifests(const std::vector<FileRecord>& records);

signals:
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
    void simulatorRuntimesChanged();
    void loadingRuntimesChanged();
    void runtimeInventoryErrorChanged();
    void showRuntimeManagerChanged();
    void applicationsChanged();
    void applicationIssuesChanged();
    void applicationInventoryLimitedChanged();
    void applicationsInspectedChanged();
    void loadingApplicationsChanged();

private:
    // The model's own operations reach the fields they change.
    friend class AppModel;
    friend struct Stager;
    // The views open and close the runtime sheet through the property.
    void setShowRuntimeManager(bool value);

    void setResourceSnapshot(std::optional<ResourceSnapshot> value);
    void setResourceError(std::optional<std::string> value);
    void setTopProcesses(std::vector<ProcessResourceUsage> value);
    void setProcessInventoryError(std::optional<std::string> value);
    void setSecurityReport(std::optional<SecurityAuditReport> value);
    void setAuditingSecurity(bool value);
    void setVerifyingSignatures(bool value);
    void setSignatureResults(std::map<std::string, SecurityFindingState> value);
    void setDependencyReport(std::optional<DependencyAuditReport> value);
    void setAuditingDependencies(bool value);
    void setDependencyError(std::optional<std::string> value);
    void setSimulatorRuntimes(std::vector<SimulatorRuntimeStorage> value);
    void setLoadingRuntimes(bool value);
    void setRuntimeInventoryError(std::optional<std::string> value);
    void setApplications(std::vector<InstalledApplication> value);
    void setApplicationIssues(std::vector<ScanIssue> value);
    void setApplicationInventoryLimited(bool value);
    void setApplicationsInspected(bool value);
    void setLoadingApplications(bool value);

    using Signal = void (InsightArea::*)();
    // Stores the value; tells of it when it differs, or always.
    template <class T> void assignChanged(T& field, T value, Signal changed);
    template <class T> void assignAlways(T& field, T value, Signal changed);

    QCoro::Task<> runRuntimeInventory();
    QCoro::Task<> runSecurityAudit(std::stop_token stop);
    QCoro::Task<> runSignatureCheck(std::stop_token stop);
    QCoro::Task<> runApplicationInventory(std::vector<FileRecord> files);
    QCoro::Task<> runDependencyAudit(FileUrl index, bool consent, std::stop_token stop);

    AppModel& model_;

    std::optional<ResourceSnapshot> resourceSnapshot_{};
    std::optional<std::string> resourceError_{};
    std::vector<ProcessResourceUsage> topProcesses_{};
    std::optional<std::string> processInventoryError_{};
    std::optional<SecurityAuditReport> securityReport_{};
    bool auditingSecurity_{false};
    bool verifyingSignatures_{false};
    std::map<std::string, SecurityFindingState> signatureResults_{};
    std::optional<DependencyAuditReport> dependencyReport_{};
    bool auditingDependencies_{false};
    std::optional<std::string> dependencyError_{};
    std::vector<SimulatorRuntimeStorage> simulatorRuntimes_{};
    bool loadingRuntimes_{false};
    std::optional<std::string> runtimeInventoryError_{};
    bool showRuntimeManager_{false};
    std::vector<InstalledApplication> applications_{};
    std::vector<ScanIssue> applicationIssues_{};
    bool applicationInventoryLimited_{false};
    bool applicationsInspected_{false};
    bool loadingApplications_{false};
    std::unique_ptr<RecordListModel> applicationsModel_;
    std::unique_ptr<RecordListModel> topProcessesModel_;

    // The handles of the last security audit, signature check and dependency audit, kept after the
    // job has ended (a stop then changes nothing). An area that goes away stops them.
    std::optional<std::stop_source> securityTask_;
    std::optional<std::stop_source> signatureTask_;
    std::optional<std::stop_source> dependencyTask_;
};

} // namespace brivane::app

Q_DECLARE_METATYPE(brivane::ResourceSnapshot)
Q_DECLARE_METATYPE(brivane::SecurityAuditReport)
Q_DECLARE_METATYPE(brivane::DependencyAuditReport)
Q_DECLARE_METATYPE(std::vector<brivane::SimulatorRuntimeStorage>)
Q_DECLARE_METATYPE(std::vector<brivane::ScanIssue>)
