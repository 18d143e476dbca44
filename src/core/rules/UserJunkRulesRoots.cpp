// The root lists of the user-junk scope and of the start of a startup-disk scan.

#include "core/rules/UserJunkRules.h"

#include "core/io/TimedDirectoryReader.h"
#include "core/rules/SafetyPolicy.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>

namespace brivane {
namespace {

// An empty list of authorized roots contains nothing, so no candidate passes and both public lists
// come back empty.
bool insideAuthorized(const FileUrl& url, const std::vector<ScanRoot>& authorizedRoots) {
    return std::any_of(authorizedRoots.begin(), authorizedRoots.end(),
                       [&](const ScanRoot& root) { return SafetyPolicy::contains(url, root.url); });
}

// An exception from the read counts as "not a directory", so one unreadable candidate is skipped
// and the rest of the list is still built.
bool isRealDirectory(const FileUrl& url) {
    try {
        return FileIdentity::read(url).isDirectory();
    } catch (const std::exception&) {
        return false;
    }
}

// Adds the root of `url` when it lies inside the authorized roots and is a real directory.
void append(std::vector<ScanRoot>& roots, const FileUrl& url, const std::vector<ScanRoot>& authorizedRoots) {
    // The containment test comes first, so a candidate outside the authorized roots is never read
    // from disk.
    if (insideAuthorized(url, authorizedRoots) && isRealDirectory(url)) {
        roots.push_back(ScanRoot::make(url));
    }
}

// Lists `folder` batch by batch and adds `child + tail` for every child. Stops quietly at the end of
// the listing, at the first failure of any kind, or when `stop` is requested.
void appendChildren(std::vector<ScanRoot>& roots, const FileUrl& folder, std::string_view tail,
                    const std::vector<ScanRoot>& authorizedRoots, const std::stop_token& stop) {
    if (!insideAuthorized(folder, authorizedRoots)) {
        return;
    }
    // One reader serves the whole loop because it keeps its place in the listing between batches.
    TimedDirectoryReader reader(folder);
    // A stop request leaves a shorter list and raises no error here, so the caller has to check
    // the token itself.
    while (!stop.stop_requested()) {
        std::vector<FileUrl> batch;
        try {
            batch = reader.batch(stop);
        } catch (const std::exception&) {
            return;
        }
        if (batch.empty()) {
            return;
        }
        for (const FileUrl& child : batch) {
            // Only the full path with the tail is tested, so a child that lacks that subfolder
            // adds nothing.
            append(roots, child.appending(tail), authorizedRoots);
        }
    }
}

} // namespace

// Keeps the order of `priorityRootPaths`, which matters because a startup-disk scan walks these
// roots before the accepted ones.
std::vector<ScanRoot> UserJunkRules::priorityRoots(const FileUrl& home,
                                                   const std::vector<ScanRoot>& authorizedRoots) {
    std::vector<ScanRoot> roots;
    for (std::string_view path : priorityRootPaths) {
        append(roots, home.appending(path), authorizedRoots);
    }
    return roots;
}

std::vector<ScanRoot> UserJunkRules::scanRoots(const FileUrl& home,
                                               const std::vector<ScanRoot>& authorizedRoots,
                                               const std::stop_token& stop) {
    std::vector<ScanRoot> roots;
    // The returned vector lives until the loop ends, so its elements can be moved out.
    for (ScanRoot& root : priorityRoots(home, authorizedRoots)) {
        std::string last = root.url.lastPathComponent();
        // The match is exact and on the last path component alone, wherever the root lies.
        if (std::find(droppedJunkRootNames.begin(), droppedJunkRootNames.end(), last) ==
            droppedJunkRootNames.end()) {
            roots.push_back(std::move(root));
        }
    }
    const FileUrl editorParent = home.appending(editorCacheParent);
    const FileUrl linuxEditorParent = home.appending(linuxEditorPrefix);
    for (std::string_view app : electronApps) {
        for (std::string_view cache : electronCaches) {
            // Each pair is tried under both parents: 3 apps with 4 caches would give 24
            // candidates.
            append(roots, editorParent.appending(app).appending(cache), authorizedRoots);
            append(roots, linuxEditorParent.appending(app).appending(cache), authorizedRoots);
        }
    }
    for (std::string_view yarn : yarnCaches) {
        append(roots, home.appending(yarn), authorizedRoots);
    }
    append(roots, home.appending(linuxCacheFolder), authorizedRoots);

    appendChildren(roots, home.appending(containersFolder), containerCachePath, authorizedRoots, stop);
    appendChildren(roots, home.appending(linuxContainerPrefix[0]).appending(linuxContainerPrefix[1]),
                   linuxContainerCache, authorizedRoots, stop);

    // A parent path sorts before the paths below it ("/a" before "/a/b"), so the walk enters the
    // outer root first and `visitDirectory` then turns away a nested or repeated one.
    std::stable_sort(roots.begin(), roots.end(),
                     [](const ScanRoot& a, const ScanRoot& b) { return a.url.path() < b.url.path(); });
    return roots;
}

} // namespace brivane
