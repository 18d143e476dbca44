#pragma once

#include <cstdint>
#include <string>

namespace brivane::platform {

// The figures of one mounted file system, read with statvfs.
struct FileSystemStats {
    std::uint64_t blocks = 0;          // f_blocks: total data blocks
    std::uint64_t availableBlocks = 0; // f_bavail: free blocks an unprivileged user may use
    std::uint64_t blockSize = 0;       // f_frsize, the fundamental block size (f_bsize where it is 0)
    std::uint64_t fileSystemID = 0;    // f_fsid; 0 where the file system reports none
    // f_bfree: all free blocks, those the file system reserves for the administrator included.
    std::uint64_t freeBlocks = 0;

    // blocks x blockSize and availableBlocks x blockSize, saturated at the largest int64.
    std::int64_t totalBytes() const noexcept;
    std::int64_t availableBytes() const noexcept;
    // freeBlocks x blockSize, saturated the same way.
    std::int64_t freeBytes() const noexcept;

    bool operator==(const FileSystemStats&) const = default;
};

// statvfs of a path on the file system. Throws std::system_error with errno (EIO where it is 0).
FileSystemStats readFileSystemStats(const std::string& path);

// count x size as a byte figure: the count is first capped at the largest int64, and a product
// beyond it saturates there instead of overflowing.
std::int64_t saturatingBytes(std::uint64_t count, std::uint64_t size) noexcept;
// a + b, saturated at the int64 limits.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b) noexcept;

} // namespace brivane::platform
