#include "core/scan/IdentitySet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <utility>

namespace brivane {
namespace {

// The set answers as a sorted set of pairs would, through many growths, for inode 0, for inodes that
// differ only in their high bits, and for one inode on several devices.
TEST(IdentitySet, AnswersAsASetOfPairsThroughItsGrowth) {
    IdentitySet set;
    std::set<std::pair<std::int32_t, std::uint64_t>> expected;
    std::mt19937_64 random(7);
    const std::int32_t devices[] = {2049, -1, 0, 66306};
    for (int i = 0; i < 200'000; ++i) {
        const std::int32_t device = devices[random() % 4];
        std::uint64_t inode = 0;
        switch (random() % 4) {
        case 0:
            inode = random() % 50'000;
            break; // repeats, and inode 0
        case 1:
            inode = (random() % 64) << 40;
            break; // only high bits differ
        case 2:
            inode = random();
            break; // spread over 64 bits
        default:
            inode = UINT64_MAX - random() % 16;
            break; // the largest inodes
        }
        const bool added = expected.emplace(device, inode).second;
        ASSERT_EQ(set.insert(device, inode), added) << device << ':' << inode;
        ASSERT_TRUE(set.contains(device, inode));
    }
    for (const auto& [device, inode] : expected) {
        ASSERT_TRUE(set.contains(device, inode)) << device << ':' << inode;
        EXPECT_FALSE(set.insert(device, inode));
    }
    for (std::uint64_t inode : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1} << 40, UINT64_MAX}) {
        EXPECT_EQ(set.contains(12345, inode), false);
        for (std::int32_t device : devices) {
            EXPECT_EQ(set.contains(device, inode), expected.contains({device, inode}))
                << device << ':' << inode;
        }
    }
}

} // namespace
} // namespace brivane
