/*
 * Hands each request to the core component that does the work and returns that component's result
 * as it is. Nothing is stored between calls, and no exception is caught here, so a failure of the
 * core reaches the caller directly.
 */
#include "app/InsightServices.h"

#include <memory>

namespace brivane::app {

std::vector<SimulatorRuntimeStorage> SystemInsightServices::runtimes() {
    return SimulatorRuntimeInventory::load();
}

std::vector<ProcessResourceUsage> SystemInsightServices::processes() {
    return ProcessResourceInventory::load();
}

SecurityAuditReport SystemInsightServices::securityAudit(const std::stop_token& stop) {
    // The engine is a temporary that lives until audit() has returned, so the report must be
    // complete by then.
    return SecurityAuditEngine(std::make_shared<SystemDiagnosticCommandReader>()).audit(stop);
}

ApplicationInventory SystemInsightServices::applications(const std::vector<FileRecord>& files,
                                                         const std::stop_token& stop) {
    return ApplicationAnalyzer().analyze(files, std::nullopt, stop);
}

SecurityFindingState SystemInsightServices::verifyApplication(const platform::FileUrl& bundle,
                                                              const std::stop_token& stop) {
    return SecurityAuditEngine::verifyApplication(bundle, stop);
}

DependencyAuditReport SystemInsightServices::auditDependencies(const std::vector<FileRecord>& manifests,
                                                               bool consent, const platform::FileUrl& home,
                                                               bool inputLimited,
                                                               const std::stop_token& stop) {
    // The consent flag is only passed on; this layer neither checks it nor refuses without it.
    return DependencyVulnerabilityAuditor(std::make_shared<OSVQueryClient>())
        .audit(manifests, consent, home, inputLimited, stop);
}

} // namespace brivane::app
