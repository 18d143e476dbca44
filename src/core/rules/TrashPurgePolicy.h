#pragma once

#include "core/records/Models.h"
#include "core/rules/SafetyPolicy.h"
#include "platform/FileSystemStats.h"
#include "platform/FileUrl.h"
#include "platform/Trash.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivane {

// What the permanent purge of trashed files may touch. No state.
struct TrashPurgePolicy {
    // The rules whose files may be removed from the trash for good: caches, logs and diagnostic
    // reports. Build products, dependencies, installers, large files, models and duplicates stay.
    static constexpr std::array<std::string_view, 9> purgeableRuleIDs{
        "diagnostic-report-v1",          "npm-content-cache-review-v1",   "pip-download-cache-review-v1",
        "brew-download-cache-review-v1", "user-app-cache-review-v2",      "container-app-cache-review-v2",
        "electron-cache-review-v2",      "tool-download-cache-review-v2", "aged-user-log-review-v2",
    };

    static constexpr std::string_view locationMessage =
        "Only verified files in the macOS Trash can be permanently removed.";

    // From the record as analysed, nothing on disk: not protected, a regular file with exactly one
    // link, classified by one of the purgeable rules.
    static bool isEligible(const FileRecord& record);

    // Refuses a location the purge may not remove: the ancestor check of `policy` first (canonical,
    // no symbolic link down to the item; its error passes unchanged), then the item must lie strictly
    // inside a `files/` folder of one of the user's trashes: the home trash, or the user's trash at
    // the top directory of the item's file system. Anything else, a `files/` folder itself included,
    // is refused with BrivaneError::denied(locationMessage). The errors of the mount-table lookup pass
    // unchanged.
    static void validateLocation(const platform::FileUrl& url, const SafetyPolicy& policy,
                                 const platform::Trash& trash);
    // The same with the user's trash for `policy.home()` and the process's mount table.
    static void validateLocation(const platform::FileUrl& url, const SafetyPolicy& policy);
};

// Removes one item for good.
class TrashFileRemoving {
public:
    virtual ~TrashFileRemoving() = default;
    // Removes the item at `url` only while it is still the object `registered` describes.
    virtual void remove(const platform::FileUrl& url, const FileIdentity& registered) = 0;
};

// Removes a trashed item with unlinkat() relative to its trash's `files/` folder, opened from "/"
// without following a symbolic link (never a recursive removal: a folder swapped in after the checks
// is refused with EISDIR and left whole), and then its trash info file relative to `info/`. The item
// found through that descriptor must equal `registered` in every field and be a regular single-link
// file of the user, else BrivaneError::changed; so must the path to it, else the same. It does not
// check the location against the safety policy; callers run TrashPurgePolicy::validateLocation first.
// Throws std::system_error, or platform::TrashUnavailableError for an item outside the user's trashes
// or a `files/` or `info/` folder that is not the user's.
class SystemTrashFileRemover : public TrashFileRemoving {
public:
    // The trash of the user's home folder.
    SystemTrashFileRemover();
    explicit SystemTrashFileRemover(platform::Trash trash);

    void remove(const platform::FileUrl& url, const FileIdentity& registered) override;

private:
    platform::Trash trash_;
};

// Free bytes over the distinct file systems of a list of locations.
class SpaceMeasuring {
public:
    virtual ~SpaceMeasuring() = default;
    virtual std::int64_t available(const std::vector<platform::FileUrl>& urls) = 0;
};

// Sums the space available to the user (not the capacity for important usage) over the file systems
// that hold the locations, each file system counted once by its f_fsid, so that mounts that share one
// pool of space never count it twice. No partial sums: the first failure fails the measurement.
// Throws BrivaneError::unavailable for an empty list or a location without a mount, the mount
// table's error, or the std::system_error of statvfs. Runs on the calling thread without a deadline.
class SystemSpaceMeasurer : public SpaceMeasuring {
public:
    using VolumeLookup = std::function<std::optional<platform::FileUrl>(const platform::FileUrl&)>;
    using StatsReader = std::function<platform::FileSystemStats(const std::string& path)>;

    // The process's mount table and statvfs.
    SystemSpaceMeasurer();
    SystemSpaceMeasurer(VolumeLookup volumeOf, StatsReader readStats);

    std::int64_t available(const std::vector<platform::FileUrl>& urls) override;

private:
    VolumeLookup volumeOf_;
    StatsReader readStats_;
};

} // namespace brivane
