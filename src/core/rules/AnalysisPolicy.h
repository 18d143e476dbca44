#pragma once

#include "core/records/Models.h"
#include "core/rules/SafetyPolicy.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivane {

// The safety policy plus the user's excluded folders: which folders may be scanned as roots, which
// folders and files a scan skips and why, and under which folder cleanup of a scanned file would be
// authorized. Decides only; never walks, reads or writes.
class AnalysisPolicy {
public:
    AnalysisPolicy(SafetyPolicy safety, std::vector<platform::FileUrl> excludedFolders);

    const SafetyPolicy& safety() const noexcept { return safety_; }
    const std::vector<platform::FileUrl>& excludedFolders() const noexcept { return excludedFolders_; }

    // Refuses a scan root that is not a canonical, link-free directory. Unlike a cleanup root, a scan
    // root may be the root folder, the home folder, a volume or a protected folder.
    void validateRoot(const platform::FileUrl& url) const;

    // The English message that explains why a folder or file is skipped, or nothing. Pure path
    // arithmetic.
    std::optional<std::string> exclusion(const platform::FileUrl& url, ScanScope scope,
                                         const platform::FileUrl& indexDirectory) const;

    // The folder that authorizes cleanup of a scanned file, or nothing (the file stays analysis-only).
    // Never fails: a refusal of the safety policy, also a failed file-system query, yields nothing.
    std::optional<platform::FileUrl> cleanupRoot(const platform::FileUrl& file, const ScanRoot& scanRoot,
                                                 ScanScope scope) const;

    static constexpr std::string_view excludedByPreferenceMessage =
        "Folder excluded by your scan preferences.";
    static constexpr std::string_view cloudNamespaceMessage =
        "Cloud provider namespace excluded to avoid downloads or waiting for remote content.";
    static constexpr std::string_view indexMessage = "Keldrun's active storage index is excluded.";
    static constexpr std::string_view virtualNamespaceMessage =
        "Virtual, mounted or duplicate APFS namespace excluded from startup disk analysis.";

    // Relative to the home folder.
    static constexpr std::array<std::string_view, 2> cloudNamespaces{"Library/Mobile Documents",
                                                                     "Library/CloudStorage"};
    // Skipped by a startup-disk scan. "/home" is not among them: on Linux that is where every user's
    // home folder lies, and a startup-disk scan must reach them.
    static constexpr std::array<std::string_view, 5> virtualNamespaces{"/dev", "/Volumes", "/System/Volumes",
                                                                       "/Network", "/net"};
    // The kernel's virtual file systems, run-time state, mounted volumes and snap images of Linux.
    static constexpr std::array<std::string_view, 6> linuxVirtualNamespaces{"/proc",  "/sys", "/run",
                                                                            "/media", "/mnt", "/snap"};

private:
    SafetyPolicy safety_;
    std::vector<platform::FileUrl> excludedFolders_;
    // Standardized paths worked out once: the excluded folders and the cloud namespaces of home.
    std::vector<std::string> excludedPaths_;
    std::vector<std::string> cloudPaths_;
};

} // namespace brivane
