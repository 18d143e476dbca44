#pragma once

#include "platform/FileUrl.h"

#include <cstdint>
#include <vector>

namespace brivane {

// Writes a file the user chose so that it is never seen half-written and ends up readable and
// writable by its owner only.
struct PrivateFileWriter {
    // Writes `data` to a new hidden ".Brivane-<UUID>.partial" file beside `destination` (created
    // 0600, exclusive, no-follow, close-on-exec), flushes it to the device and renames it over the
    // destination in one step. A destination that is no usable file path (empty, relative, holding a
    // NUL byte) is refused with BrivaneError::denied("Invalid export destination.") before anything
    // is touched. A failing system call throws std::system_error with errno (EIO where it is 0);
    // whatever fails after the temporary file exists, that file is removed again, so the
    // destination keeps its old content and no ".partial" file stays behind.
    static void write(const std::vector<std::uint8_t>& data, const platform::FileUrl& destination);

    // Creates `folder` and its missing parents, each new one owner-only (0700 whatever the umask);
    // an existing folder is accepted as it stands. Throws std::system_error (ENOTDIR where something
    // other than a folder stands on the path).
    static void createFolders(const platform::FileUrl& folder);
};

} // namespace brivane
