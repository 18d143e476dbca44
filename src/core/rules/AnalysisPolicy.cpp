/*
 * Decides by path what a scan skips and which folder could authorize cleanup, leaving the verdict
 * on roots largely to the safety policy. The constructor prepares standardized path lists once,
 * and exclusion compares each URL with them. validateRoot reports refusal by throwing, while
 * cleanupRoot turns the safety policy's exceptions into an empty result.
 */
#include "core/rules/AnalysisPolicy.h"

#include "core/records/BrivaneError.h"
#include "core/records/PathText.h"

namespace brivane {

using platform::FileUrl;

AnalysisPolicy::AnalysisPolicy(SafetyPolicy safety, std::vector<FileUrl> excludedFolders)
    : safety_(std::move(safety)), excludedFolders_(std::move(excludedFolders)) {
    // Standardized here because exclusion uses isInside, which compares text only.
    for (const FileUrl& folder : excludedFolders_) {
        excludedPaths_.push_back(folder.standardized().path());
    }
    for (std::string_view relative : cloudNamespaces) {
        cloudPaths_.push_back(safety_.home().appending(relative).standardized().path());
    }
}

void AnalysisPolicy::validateRoot(const FileUrl& url) const {
    if (url.empty()) {
        throw BrivaneError(BrivaneError::Kind::unavailable);
    }
    safety_.validateAncestors(url);
    if (!FileIdentity::read(url.standardized()).isDirectory()) {
        throw BrivaneError(BrivaneError::Kind::unavailable);
    }
}

std::optional<std::string> AnalysisPolicy::exclusion(const FileUrl& url, ScanScope scope,
                                                     const FileUrl& indexDirectory) const {
    std::string storage;
    const std::string_view path = pathtext::standardizedPath(url, storage);
    // The first match supplies the message, so a cloud folder the user also excluded is reported
    // as excluded by preference.
    for (const std::string& folder : excludedPaths_) {
        if (pathtext::isInside(path, folder)) {
            return std::string(excludedByPreferenceMessage);
        }
    }
    for (const std::string& folder : cloudPaths_) {
        if (pathtext::isInside(path, folder)) {
            return std::string(cloudNamespaceMessage);
        }
    }
    // A second buffer is needed because path may be a view of the first one, which must not be
    // overwritten.
    std::string indexStorage;
    if (pathtext::isInside(path, pathtext::standardizedPath(indexDirectory, indexStorage))) {
        return std::string(indexMessage);
    }
    // The namespaces below apply to startup-disk scans only; a selected folder under "/mnt" passes
    // this point.
    if (scope != ScanScope::startupDisk) {
        return std::nullopt;
    }
    for (std::string_view folder : virtualNamespaces) {
        if (pathtext::isInside(path, folder)) {
            return std::string(virtualNamespaceMessage);
        }
    }
    for (std::string_view folder : linuxVirtualNamespaces) {
        if (pathtext::isInside(path, folder)) {
            return std::string(virtualNamespaceMessage);
        }
    }
    return std::nullopt;
}

std::optional<FileUrl> AnalysisPolicy::cleanupRoot(const FileUrl& file, const ScanRoot& scanRoot,
                                                   ScanScope scope) const {
    const auto accepted = [this](const FileUrl& candidate) {
        try {
            safety_.validateRoot(candidate);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    if (scope == ScanScope::selectedFolders) {
        return accepted(scanRoot.url) ? std::optional<FileUrl>(scanRoot.url) : std::nullopt;
    }
    const FileUrl& home = safety_.home();
    if (!SafetyPolicy::contains(file, home)) {
        return std::nullopt;
    }
    const std::vector<std::string> components = file.standardized().pathComponents();
    const std::size_t homeCount = home.pathComponents().size();
    // With home "/home/ada" homeCount is 3, counting "/". "/home/ada/Documents/a.txt" has 5
    // components and gives "/home/ada/Documents"; "/home/ada/a.txt" has 4 and gives nothing.
    if (components.size() < homeCount + 2) {
        return std::nullopt; // the file lies directly in the home folder (or is the home folder)
    }
    const FileUrl candidate = home.appending(components[homeCount], true);
    return accepted(candidate) ? std::optional<FileUrl>(candidate) : std::nullopt;
}

} // namespace brivane
