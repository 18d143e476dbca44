/*
 * Lets a scan go on only while the index's volume has enough free space for the index's current
 * allocated size.
 */
#include "core/io/ScanCapacity.h"

#include "core/records/BrivaneError.h"
#include "core/records/Models.h"

#include <system_error>

namespace brivane {

SystemScanCapacityChecker::SystemScanCapacityChecker() : readStats_(platform::readFileSystemStats) {}

SystemScanCapacityChecker::SystemScanCapacityChecker(StatsReader readStats)
    : readStats_(std::move(readStats)) {}

std::int64_t SystemScanCapacityChecker::requiredFreeBytes(std::int64_t allocatedBytes) noexcept {
    // The two rules meet without a jump: 201,326,592 / 3 is exactly 67,108,864. An index of
    // 300,000,000 allocated bytes needs 100,000,000 free.
    return allocatedBytes < proportionalFromBytes ? minimumFreeBytes : allocatedBytes / 3;
}

bool SystemScanCapacityChecker::canContinue(const platform::FileUrl& indexURL) {
    platform::FileSystemStats stats;
    try {
        stats = readStats_(indexURL.deletingLastPathComponent().path());
    } catch (const std::system_error&) {
        throw BrivaneError(BrivaneError::Kind::unavailable);
    }
    const std::int64_t freeBytes = stats.availableBytes();
    // Read outside the try, so its std::system_error is not turned into BrivaneError::unavailable.
    const FileIdentity index = FileIdentity::read(indexURL);
    return freeBytes >= requiredFreeBytes(index.allocated);
}

} // namespace brivane
