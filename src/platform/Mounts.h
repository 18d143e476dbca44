#pragma once

#include "platform/FileUrl.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivane::platform {

// One line of /proc/self/mountinfo, with the octal escapes of its path fields decoded.
struct MountEntry {
    std::uint64_t mountId = 0;
    std::uint64_t parentId = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;       // the folder of the file system that is mounted here
    std::string mountPoint; // where it is mounted, relative to the process's root
    std::string options;    // per-mount options ("rw,nosuid,...")
    std::string fsType;
    std::string source;
    std::string superOptions;

    bool readOnly() const;
    bool operator==(const MountEntry&) const = default;
};

// The mount table of the process: which file system holds a path, and where that file system's top
// directory is. Stands in for the volume of a URL.
class MountTable {
public:
    MountTable() = default;
    explicit MountTable(std::vector<MountEntry> entries) : entries_(std::move(entries)) {}

    // The entries of mountinfo text; malformed lines are skipped.
    static MountTable parse(std::string_view text);
    // The current table of /proc/self/mountinfo. Throws std::system_error when it cannot be read.
    static MountTable current();
    // The current table as a process-wide MountWatcher keeps it: read again only when the kernel has
    // reported a mount or unmount since the last read, so that a check per file costs no re-parse.
    // Throws std::system_error when the table cannot be read.
    static std::shared_ptr<const MountTable> watched();

    const std::vector<MountEntry>& entries() const noexcept { return entries_; }

    // The mount holding a path: the entry whose mount point is the longest prefix of the standardized
    // path on component boundaries; among entries with that mount point the last one listed (the one
    // mounted on top). No file-system access; nullptr when no entry matches.
    const MountEntry* mountFor(const FileUrl& url) const;
    // The mount point of `mountFor`, as a folder URL.
    std::optional<FileUrl> mountPointOf(const FileUrl& url) const;

private:
    std::vector<MountEntry> entries_;
};

// Keeps one descriptor open on the process's mountinfo and reads the table again only after the
// kernel has reported a mount or unmount there. Thread-safe.
class MountWatcher {
public:
    MountWatcher() = default;
    ~MountWatcher();
    MountWatcher(const MountWatcher&) = delete;
    MountWatcher& operator=(const MountWatcher&) = delete;

    // The current table. Throws std::system_error when it cannot be read.
    std::shared_ptr<const MountTable> table();

private:
    std::mutex mutex_;
    int fd_ = -1;
    std::shared_ptr<const MountTable> table_;
};

// Decodes the escapes that mountinfo writes for space, tab, newline and backslash ("\040" and the
// like: a backslash and three octal digits). Anything else stays as it is.
std::string decodeMountField(std::string_view field);

} // namespace brivane::platform
