/*
 * Guards the permanent purge of trashed files and measures the free space around it. The checks go
 * from stored facts to live ones: eligibility is read from the analysed record, the location from
 * the path, and the remover passes the trash a test that judges a stat of the item itself. The
 * measurement is separate and reduces a list of locations first to distinct paths, then to
 * distinct volumes, then to distinct file systems before it adds anything up.
 */
#include "core/rules/TrashPurgePolicy.h"

#include "core/io/Services.h"
#include "core/records/BrivaneError.h"
#include "platform/FileQueries.h"
#include "platform/HomeDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>

namespace brivane {

bool TrashPurgePolicy::isEligible(const FileRecord& record) {
    if (record.risk == RiskLevel::protected_) {
        return false;
    }
    // S_IFMT keeps only the file type bits, so permissions play no part. A file with a second hard
    // link is refused because removing one name would leave its data on disk and free nothing.
    if ((record.identity.mode & S_IFMT) != S_IFREG || record.identity.links != 1) {
        return false;
    }
    return std::find(purgeableRuleIDs.begin(), purgeableRuleIDs.end(), record.ruleID) !=
           purgeableRuleIDs.end();
}

void TrashPurgePolicy::validateLocation(const platform::FileUrl& url, const SafetyPolicy& policy,
                                        const platform::Trash& trash) {
    policy.validateAncestors(url);
    if (!trash.isInTrashFiles(url)) {
        throw BrivaneError::denied(std::string(locationMessage));
    }
}

void TrashPurgePolicy::validateLocation(const platform::FileUrl& url, const SafetyPolicy& policy) {
    validateLocation(url, policy, platform::Trash::forUser(policy.home()));
}

SystemTrashFileRemover::SystemTrashFileRemover()
    : trash_(platform::Trash::forUser(platform::homeDirectory())) {}

SystemTrashFileRemover::SystemTrashFileRemover(platform::Trash trash) : trash_(std::move(trash)) {}

void SystemTrashFileRemover::remove(const platform::FileUrl& url, const FileIdentity& registered) {
    const uid_t user = ::getuid();
    try {
        trash_.removeTrashed(url, [&registered, user](const struct ::stat& status) {
            const FileIdentity now = FileIdentity::fromStat(status);
            // Equality alone would accept whatever was registered, even a folder or another user's
            // file. The other three tests hold regardless of what the caller passed in.
            return now == registered && now.isRegular() && now.links == 1 && now.owner == user;
        });
    } catch (const platform::TrashItemChangedError&) {
        // Only this error is translated; others leave the method as they were thrown.
        throw BrivaneError(BrivaneError::Kind::changed);
    }
}

SystemSpaceMeasurer::SystemSpaceMeasurer()
    : volumeOf_([](const platform::FileUrl& url) { return platform::systemFileQueries()->volumeUrl(url); }),
      readStats_(platform::readFileSystemStats) {}

SystemSpaceMeasurer::SystemSpaceMeasurer(VolumeLookup volumeOf, StatsReader readStats)
    : volumeOf_(std::move(volumeOf)), readStats_(std::move(readStats)) {}

std::int64_t SystemSpaceMeasurer::available(const std::vector<platform::FileUrl>& urls) {
    std::set<std::string> locations;
    for (const platform::FileUrl& url : urls) {
        locations.insert(url.path());
    }
    std::set<std::string> volumes;
    for (const std::string& location : locations) {
        const std::optional<platform::FileUrl> volume = volumeOf_(platform::FileUrl::fromPath(location));
        if (!volume) {
            throw BrivaneError(BrivaneError::Kind::unavailable);
        }
        volumes.insert(volume->path());
    }
    // Reached only with an empty `urls`, since a location without a volume has already thrown
    // above.
    if (volumes.empty()) {
        throw BrivaneError(BrivaneError::Kind::unavailable);
    }
    // A file system is known by its f_fsid; one that reports none is known by its mount point.
    std::set<std::pair<std::uint64_t, std::string>> counted;
    std::int64_t sum = 0;
    for (const std::string& volume : volumes) {
        const platform::FileSystemStats stats = readStats_(volume);
        // Two mounts that both report ID 7 share the key {7, ""} and count once. Two that report
        // 0, at /a and /b, get {0, "/a"} and {0, "/b"} and both count.
        const auto key = stats.fileSystemID != 0 ? std::pair{stats.fileSystemID, std::string()}
                                                 : std::pair{std::uint64_t{0}, volume};
        if (counted.insert(key).second) {
            sum = platform::saturatingSum(sum, StorageMetricsService::metrics(stats).available);
        }
    }
    return sum;
}

} // namespace brivane
