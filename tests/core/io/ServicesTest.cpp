/*
 * Tests how the raw block counts of a file system become byte figures, and how those are read
 * through a runner that a caller can abandon. StorageMetricsService does the reading and the
 * arithmetic, capping products at the largest signed 64-bit value; StorageMetricsRepository wraps
 * such a reading so that a stop request answers the caller even while the volume hangs. Errors of
 * the system call reach the caller as std::system_error on both paths. Real readings are checked
 * only for relations that hold on any machine, made-up figures for exact values.
 */
#include "core/io/Services.h"

#include "platform/Cancellation.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <latch>
#include <limits>
#include <memory>
#include <stop_token>
#include <system_error>
#include <thread>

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
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

// The limits are tight: 2^51 blocks of 4096 bytes make 2^63, one more than int64Max, and in the
// last case a single block is already too large. The total and the available figure saturate
// independently, as the third case shows with 3 * 512 = 1536.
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

TEST(StorageMetricsService, UsedIsWhatTheFileSystemCountsAndTheReserveIsKeptApart) {
    // 100 GB in 4 KiB blocks of which 60 GB are used; 40 GB are free, 5 GB of them reserved for the
    // administrator (ext4's default share), so the user may write 35 GB.
    constexpr std::uint64_t gb = 1'000'000'000;
    // Whole blocks only: 100 GB / 4096 is 24,414,062.5, so the total comes to 99,999,997,952
    // bytes. The expected values below divide and multiply in the same order to lose the same
    // remainder.
    FileSystemStats stats{100 * gb / 4096, 35 * gb / 4096, 4096, 1};
    stats.freeBlocks = 40 * gb / 4096;
    const StorageMetrics metrics = StorageMetricsService::metrics(stats);
    EXPECT_EQ(metrics.total, static_cast<std::int64_t>(100 * gb / 4096 * 4096));
    EXPECT_EQ(metrics.available, static_cast<std::int64_t>(35 * gb / 4096 * 4096));
    EXPECT_EQ(metrics.free, static_cast<std::int64_t>(40 * gb / 4096 * 4096));
    EXPECT_EQ(metrics.used(), metrics.total - *metrics.free);
    EXPECT_EQ(metrics.reserved(), *metrics.free - metrics.available);
    // (100 - 40) / 100, with a tolerance for the bytes lost to whole blocks.
    EXPECT_NEAR(metrics.usedFraction(), 0.6, 0.001);

    // Without a free figure, used is what is not available and nothing is reserved; a free figure
    // below the available one reserves nothing either.
    EXPECT_EQ((StorageMetrics{100, 30, {}, std::nullopt}).used(), 70);
    EXPECT_EQ((StorageMetrics{100, 30, {}, std::nullopt}).reserved(), 0);
    EXPECT_EQ((StorageMetrics{100, 30, {}, 20}).reserved(), 0);
    // A free figure above the total gives zero used bytes, not -20.
    EXPECT_EQ((StorageMetrics{100, 30, {}, 120}).used(), 0);

    // The real reading of a file system holds the same relations.
    test::TempTree tree;
    const StorageMetrics real = StorageMetricsService::metrics(tree.url());
    ASSERT_TRUE(real.free);
    EXPECT_GE(*real.free, real.available);
    EXPECT_EQ(real.used() + *real.free, real.total);
}

TEST(StorageMetricsRepository, ReadsThroughTheTimedRunnerAndPassesErrorsOn) {
    test::TempTree tree;
    const StorageMetricsRepository repository;
    const StorageMetrics metrics = repository.metrics(tree.url());
    // Only the totals are compared between the two readings, because other processes can change
    // the available space in between.
    EXPECT_EQ(metrics.total, StorageMetricsService::metrics(tree.url()).total);
    EXPECT_GE(metrics.total, metrics.available);
    EXPECT_EQ(metrics.availableForImportantUsage, std::nullopt);

    try {
        repository.metrics(tree.url("missing"));
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

TEST(StorageMetricsRepository, ACallerOfAHangingVolumeIsAnsweredWhenCancelled) {
    // Shared ownership, because the reading goes on after its caller has been answered and must
    // not depend on this function's locals.
    auto release = std::make_shared<std::latch>(1);
    auto finished = std::make_shared<std::latch>(1);
    auto started = std::make_shared<std::latch>(1);
    const StorageMetricsRepository repository([release, finished, started](const FileUrl&) {
        started->count_down();
        release->wait();
        finished->count_down();
        return StorageMetrics{1, 1, std::nullopt};
    });
    std::stop_source stop;
    // Waiting for the reading to start makes sure that the stop hits a reading in progress and not
    // a call that has yet to begin.
    std::jthread canceller([&] {
        started->wait();
        stop.request_stop();
    });
    // The reading is still blocked on the latch here, so only the stop can have ended this call.
    EXPECT_THROW(repository.metrics(FileUrl::fromPath("/"), stop.get_token()), platform::CancellationError);
    // The reading still runs on the pool; let it return before the test ends.
    release->count_down();
    finished->wait();
}

} // namespace
} // namespace brivane
