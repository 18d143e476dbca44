/*
 * Turns a few attempts to open and read folders below a home folder into one verdict on disk
 * access. `inspect` builds each path, passes it to the stored prober and tallies the answers,
 * while `probeFolder`, the default prober, makes the system calls.
 */
#include "core/insight/PermissionManager.h"

#include <dirent.h>

#include <cerrno>

namespace brivane {
namespace {

bool isRefusal(int error) {
    return error == EACCES || error == EPERM;
}

} // namespace

PermissionManager::PermissionManager() : probe_(probeFolder) {}

PermissionManager::PermissionManager(Prober probe) : probe_(std::move(probe)) {}

PermissionManager::FolderProbe PermissionManager::probeFolder(const std::string& path) {
    DIR* stream = ::opendir(path.c_str());
    if (stream == nullptr) {
        return FolderProbe{false, errno};
    }
    // An empty folder and a failed read both return null, so `errno` must start at 0.
    errno = 0;
    (void)::readdir(stream);
    const int error = errno;
    ::closedir(stream);
    return FolderProbe{true, error};
}

DiskAccessReport PermissionManager::inspect(const platform::FileUrl& home) const {
    DiskAccessReport report;
    for (std::string_view folder : probedFolders) {
        std::string path = home.path();
        if (path.empty() || path.back() != '/') {
            path.push_back('/');
        }
        path.append(folder);
        const FolderProbe probe = probe_(path);
        if (probe.opened) {
            ++report.checkedLocations;
            // Another read error, such as EIO, leaves the folder checked but not denied.
            if (isRefusal(probe.error)) {
                ++report.deniedLocations;
            }
        } else if (isRefusal(probe.error)) {
            ++report.checkedLocations;
            ++report.deniedLocations;
        }
    }
    // One denial outweighs any successes: two readable folders and one refused give 3 checked, 1
    // denied and `restricted`.
    if (report.deniedLocations > 0) {
        report.observation = DiskAccessObservation::restricted;
    } else if (report.checkedLocations > 0) {
        report.observation = DiskAccessObservation::sampledLocationsAccessible;
    } else {
        report.observation = DiskAccessObservation::unverified;
    }
    return report;
}

} // namespace brivane
