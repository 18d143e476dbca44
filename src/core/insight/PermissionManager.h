#pragma once

#include "core/records/Enum.h"
#include "platform/FileUrl.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace brivane {

enum class DiskAccessObservation { restricted, sampledLocationsAccessible, unverified };

template <> struct EnumTable<DiskAccessObservation> {
    static constexpr std::array<std::string_view, 3> names{"restricted", "sampledLocationsAccessible",
                                                           "unverified"};
};

struct DiskAccessReport {
    DiskAccessObservation observation = DiskAccessObservation::unverified;
    std::int64_t deniedLocations = 0;
    std::int64_t checkedLocations = 0;

    bool operator==(const DiskAccessReport&) const = default;
};

// Whether the protected folders of the home folder can be read, for the disk-access guide. It reads
// at most the first entry of each folder and changes nothing. On Linux these folders normally do not
// exist, so the verdict there is "unverified".
class PermissionManager {
public:
    // The probed folders, relative to the home folder, in probing order.
    static constexpr std::array<std::string_view, 3> probedFolders{"Library/Mail", "Library/Messages",
                                                                   "Library/Safari"};

    // What opening and reading one folder gave: whether opendir succeeded, and the errno of the
    // failed opendir or of the first readdir (0 when there was none).
    struct FolderProbe {
        bool opened = false;
        int error = 0;
    };
    using Prober = std::function<FolderProbe(const std::string& path)>;

    PermissionManager();
    // Probes through `probe` in place of opendir/readdir (tests inject refusals here).
    explicit PermissionManager(Prober probe);

    // Never fails: a refusal (EACCES or EPERM) at opendir or at the first readdir counts as checked
    // and denied, a folder that opens counts as checked, any other failure counts as nothing.
    DiskAccessReport inspect(const platform::FileUrl& home) const;

    // opendir, one readdir, closedir.
    static FolderProbe probeFolder(const std::string& path);

private:
    Prober probe_;
};

} // namespace brivane
