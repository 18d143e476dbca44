/*
 * Checks that storage figures are read from the file system holding a path, and that block counts
 * become byte counts without overflowing a signed 64-bit value.
 */
#include "core/Services.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>

namespace brivane {
namespace {

using platform::FileSystemStats;
using platform::FileUrl;

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

TEST(StorageMetricsService, ReadsTheFiguresOfTheFileSystemThatHoldsAPath) {
    test::TempTree tree;
    const StorageMetrics metrics =
        StorageMetricsService::metrics(FileUrl::fromPath(tree.file("a/b.txt", "x")));
    EXPECT_GT(metrics.total, 0);
    EXPECT_GE(metrics.total, metrics.available);
    EXPECT_GE(metrics.available, 0);
    EXPECT_EQ(metrics.availableForImportantUsage, std::nullopt);

    try {
        StorageMetricsService::metrics(tree.url("missing/path"));
        // Reaching this line means a missing path returned figures instead of throwing ENOENT.
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

// Blocks times block size, capped at int64Max: 1000 and 250 blocks of 4096 give 4,096,000 and
// 1,024,000. In the fourth row 2^52 * 4096 is 2^64, which would wrap to 0, and 2^51 * 4096 is
// 2^63, one more than the maximum.
TEST(StorageMetricsService, MultipliesBlocksWithSaturation) {
    struct Case {
        FileSystemStats stats;
        std::int64_t total;
        std::int64_t available;
    } cases[] = {
        {{1000, 250, 4096, 1}, 4'096'000, 1'024'000},
        {{0, 0, 4096, 1}, 0, 0},
        {{std::numeric_limits<std::uint64_t>::max(), 3, 512, 1}, int64Max, 1536},
        {{std::uint64_t{1} << 52, std::uint64_t{1} << 51, 4096, 1}, int64Max, int64Max},
        {{std::uint64_t{1} << 50, 1, std::numeric_limits<std::uint64_t>::max(), 1}, int64Max, int64Max},
    };
    for (const Case& c : cases) {
        const StorageMetrics metrics = StorageMetricsService::metrics(c.stats);
        EXPECT_EQ(metrics.total, c.total);
        EXPECT_EQ(metrics.available, c.available);
    }
}

} // namespace
} // namespace brivane
