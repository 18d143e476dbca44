/*
 * Reads block counts with statvfs and turns them into byte figures on request. The raw counts stay
 * unsigned in the struct; the three byte methods all go through `saturatingBytes`, so a huge
 * volume reports the largest int64 and never a negative size.
 */
#include "platform/FileSystemStats.h"

#include "platform/SystemError.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace brivane::platform {
namespace {

constexpr std::int64_t maximum = std::numeric_limits<std::int64_t>::max();

} // namespace

std::int64_t saturatingBytes(std::uint64_t count, std::uint64_t size) noexcept {
    const auto capped = static_cast<std::int64_t>(std::min<std::uint64_t>(count, maximum));
    const auto factor = static_cast<std::int64_t>(std::min<std::uint64_t>(size, maximum));
    std::int64_t product = 0;
    // Both factors are non-negative after the cap, so an overflow can only be upward.
    if (__builtin_mul_overflow(capped, factor, &product)) {
        return maximum;
    }
    return product;
}

std::int64_t saturatingSum(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        // A sum overflows only when both operands have the same sign, so the sign of `b` tells
        // which limit was passed: maximum + 1 stays at maximum.
        return b > 0 ? maximum : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

std::int64_t FileSystemStats::totalBytes() const noexcept {
    return saturatingBytes(blocks, blockSize);
}

std::int64_t FileSystemStats::availableBytes() const noexcept {
    return saturatingBytes(availableBlocks, blockSize);
}

std::int64_t FileSystemStats::freeBytes() const noexcept {
    return saturatingBytes(freeBlocks, blockSize);
}

FileSystemStats readFileSystemStats(const std::string& path) {
    struct ::statvfs figures {};
    if (::statvfs(path.c_str(), &figures) != 0) {
        throwSystemError(errno);
    }
    FileSystemStats stats;
    stats.blocks = figures.f_blocks;
    stats.availableBlocks = figures.f_bavail;
    stats.blockSize = figures.f_frsize != 0 ? figures.f_frsize : figures.f_bsize;
    stats.fileSystemID = figures.f_fsid;
    stats.freeBlocks = figures.f_bfree;
    return stats;
}

} // namespace brivane::platform
