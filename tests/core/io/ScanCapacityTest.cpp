/*
 * Checks the rule that decides whether a scan may go on: the free space of the volume holding the
 * index must reach a requirement derived from the index file's allocated size. The checker accepts
 * a function that supplies the file system's figures, so block counts can be made up while the
 * index itself is a real file in a temporary tree. The last test also uses the default checker,
 * which asks the real system.
 */
#include "core/io/ScanCapacity.h"

#include "core/records/BrivaneError.h"
#include "core/records/Models.h"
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

constexpr std::int64_t MiB = 1024 * 1024;
constexpr std::int64_t GiB = 1024 * MiB;

// The two rules meet at 192 MiB, whose third is exactly 64 MiB. One byte less still gives the 64
// MiB floor, and three bytes more, 201,326,595 / 3, give 67,108,865.
TEST(ScanCapacity, RequirementIsSixtyFourMebibytesThenAThirdOfTheIndexFrom192) {
    struct Case {
        std::int64_t allocated;
        std::int64_t required;
    } cases[] = {
        {0, 64 * MiB},
        {10 * MiB, 64 * MiB},
        {201'326'591, 64 * MiB},
        {201'326'592, 67'108'864},
        {201'326'595, 67'108'865},
        {300 * MiB, 104'857'600},
        {3 * GiB, 1 * GiB},
        {3 * GiB + 2, 1 * GiB}, // rounded toward zero
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemScanCapacityChecker::requiredFreeBytes(c.allocated), c.required) << c.allocated;
    }
}

// Figures of a file system with 4096-byte blocks and `freeBlocks` available.
SystemScanCapacityChecker checkerWithFreeBlocks(std::uint64_t freeBlocks, std::uint64_t blockSize = 4096) {
    return SystemScanCapacityChecker([=](const std::string&) {
        return FileSystemStats{freeBlocks, freeBlocks, blockSize, 1};
    });
}

TEST(ScanCapacity, ComparesTheFreeSpaceOfTheIndexFolderWithTheRequirement) {
    test::TempTree tree;
    const FileUrl index = FileUrl::fromPath(tree.sizedFile("catalog/index.sqlite3", 10 * MiB));
    // Below 192 MiB the requirement stays at its 64 MiB floor, so the block counts below can be
    // exact.
    ASSERT_LT(FileIdentity::read(index).allocated, 192 * MiB);

    std::string askedFor;
    SystemScanCapacityChecker recording([&](const std::string& path) {
        askedFor = path;
        // 64 MiB / 4096 is 16,384 blocks. Free space equal to the requirement is enough, while the
        // 16,383 blocks further down are not.
        return FileSystemStats{0, 64 * MiB / 4096, 4096, 1};
    });
    EXPECT_TRUE(recording.canContinue(index));
    EXPECT_EQ(askedFor, tree.path("catalog"));

    EXPECT_FALSE(checkerWithFreeBlocks(64 * MiB / 4096 - 1).canContinue(index));
    // Huge figures saturate instead of wrapping into a negative free space.
    EXPECT_TRUE(checkerWithFreeBlocks(std::numeric_limits<std::uint64_t>::max()).canContinue(index));
    // 2^62 blocks of 2^20 bytes make 2^82 bytes, far beyond 64 bits.
    EXPECT_TRUE(checkerWithFreeBlocks(std::uint64_t{1} << 62, 1 << 20).canContinue(index));
}

TEST(ScanCapacity, FailuresOfTheVolumeAndOfTheIndexFileAreErrorsNotFalse) {
    test::TempTree tree;
    const FileUrl index = FileUrl::fromPath(tree.file("catalog/index.sqlite3", "x"));
    SystemScanCapacityChecker failing(
        [](const std::string&) -> FileSystemStats { throw std::system_error(EIO, std::generic_category()); });
    try {
        failing.canContinue(index);
        FAIL();
    } catch (const BrivaneError& error) {
        EXPECT_EQ(error.kind(), BrivaneError::Kind::unavailable);
    }
    // A vanished folder, with the real statvfs.
    EXPECT_THROW(SystemScanCapacityChecker().canContinue(tree.url("gone/index.sqlite3")), BrivaneError);

    // The index file deleted between two checks.
    SystemScanCapacityChecker system;
    // A successful check comes first, so the failure after the unlink shows that the index file is
    // read anew for each check.
    EXPECT_NO_THROW(system.canContinue(index));
    ASSERT_EQ(::unlink(index.path().c_str()), 0);
    try {
        system.canContinue(index);
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

} // namespace
} // namespace brivane
