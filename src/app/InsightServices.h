#pragma once

#include "core/insight/ServicesApplications.h"
#include "core/insight/SimulatorRuntimeInventory.h"
#include "core/insight/SystemDiagnostics.h"
#include "core/insight/VulnerabilityAudit.h"
#include "core/records/Models.h"
#include "platform/FileUrl.h"

#include <stop_token>
#include <vector>

namespace brivane::app {

// The read-only insight services behind the model's side tools and its dependency audit. Every call
// blocks the worker thread it is made on and may be made from any thread; the model never calls one
// on the GUI thread. Tests put a fake in its place.
class InsightServices {
public:
    virtual ~InsightServices() = default;

    // The installed simulator runtimes; throws when the list cannot be read.
    virtual std::vector<SimulatorRuntimeStorage> runtimes() = 0;
    // The current user's busiest processes; throws when the list cannot be read.
    virtual std::vector<ProcessResourceUsage> processes() = 0;
    // A security audit with a fresh command reader; never throws, a cancelled one is marked.
    virtual SecurityAuditReport securityAudit(const std::stop_token& stop) = 0;
    // The applications inventory of the default folders, with `files` counted towards the applications
    // they belong to; throws CancellationError only.
    virtual ApplicationInventory applications(const std::vector<FileRecord>& files,
                                              const std::stop_token& stop) = 0;
    // The code-signature verdict of one application bundle.
    virtual SecurityFindingState verifyApplication(const platform::FileUrl& bundle,
                                                   const std::stop_token& stop) = 0;
    // The vulnerability audit of the candidate lockfiles against the public database; throws as the
    // auditor does.
    virtual DependencyAuditReport auditDependencies(const std::vector<FileRecord>& manifests, bool consent,
                                                    const platform::FileUrl& home, bool inputLimited,
                                                    const std::stop_token& stop) = 0;
};

// The system's services: each call creates what it needs (a new analyzer, engine and command reader,
// auditor and query client), so no call shares state with another.
class SystemInsightServices final : public InsightServices {
public:
    std::vector<SimulatorRuntimeStorage> runtimes() override;
    std::vector<ProcessResourceUsage> processes() override;
    SecurityAuditReport securityAudit(const std::stop_token& stop) override;
    ApplicationInventory applications(const std::vector<FileRecord>& files,
                                      const std::stop_token& stop) override;
    SecurityFindingState verifyApplication(const platform::FileUrl& bundle,
                                           const std::stop_token& stop) override;
    DependencyAuditReport auditDependencies(const std::vector<FileRecord>& manifests, bool consent,
                                            const platform::FileUrl& home, bool inputLimited,
                                            const std::stop_token& stop) override;
};

} // namespace brivane::app
