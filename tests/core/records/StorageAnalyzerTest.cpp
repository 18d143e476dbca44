/*
 * Checks that the storage estimate adds up one allocated size per storage key instead of one per
 * record.
 */
#include "core/records/StorageAnalyzer.h"

#include <gtest/gtest.h>

namespace brivane {
namespace {

FileRecord record(std::int32_t device, std::uint64_t inode, std::int64_t allocated) {
    FileRecord r;
    r.url = FileUrl::fromPath("/x/" + std::to_string(inode));
    r.identity.device = device;
    r.identity.inode = inode;
    r.identity.allocated = allocated;
    return r;
}

TEST(StorageAnalyzer, CountsEachStorageKeyOnceWithTheFirstSize) {
    EXPECT_EQ(StorageAnalyzer::allocatedEstimate({}), 0);
    // The first record of inode 5 supplies the size, so swapping the two changes the result;
    // inodes 5 and 6 are separate keys and add up to 12288.
    std::vector<FileRecord> sameKey{record(1, 5, 4096), record(1, 5, 8192)};
    EXPECT_EQ(StorageAnalyzer::allocatedEstimate(sameKey), 4096);
    std::vector<FileRecord> reversed{record(1, 5, 8192), record(1, 5, 4096)};
    EXPECT_EQ(StorageAnalyzer::allocatedEstimate(reversed), 8192);
    std::vector<FileRecord> different{record(1, 5, 4096), record(1, 6, 8192)};
    EXPECT_EQ(StorageAnalyzer::allocatedEstimate(different), 12288);

    // The inodes differ, but the shared content ID 99 makes one key, giving 1000 and not 2000.
    FileRecord clone1 = record(1, 7, 1000);
    FileRecord clone2 = record(1, 8, 1000);
    clone1.mayShareContent = clone2.mayShareContent = true;
    clone1.sharedContentID = clone2.sharedContentID = 99;
    std::vector<FileRecord> clones{clone1, clone2};
    EXPECT_EQ(StorageAnalyzer::allocatedEstimate(clones), 1000);
}

} // namespace
} // namespace brivane
