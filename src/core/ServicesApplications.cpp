/*
 * Gives an empty application inventory after a cancellation check, and names the system-wide and
 * per-user folders that serve as default roots.
 */
#include "core/ServicesApplications.h"

#include "platform/Cancellation.h"
#include "platform/HomeDirectory.h"

namespace brivane {

ApplicationInventory ApplicationAnalyzer::analyze(const std::vector<FileRecord>& /*files*/,
                                                  const std::optional<std::vector<FileUrl>>& /*roots*/,
                                                  const std::stop_token& stop) const {
    // Thrown before the empty inventory is returned, so a cancelled caller does not take it for a
    // result.
    platform::throwIfCancelled(stop);
    return {};
}

std::vector<FileUrl> ApplicationAnalyzer::defaultRoots(const FileUrl& home) {
    return {FileUrl::fromPath("/Applications", true), home.appending("Applications", true),
            FileUrl::fromPath("/System/Applications", true), FileUrl::fromPath("/var/lib/flatpak/app", true),
            home.appending(".local", true).appending("share", true).appending("flatpak", true).appending("app", true)};
}

// Uses the current home folder; the other overload takes any home.
std::vector<FileUrl> ApplicationAnalyzer::defaultRoots() {
    return defaultRoots(platform::homeDirectory());
}

} // namespace brivane
