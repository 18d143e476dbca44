#pragma once

#include "core/records/Models.h"

#include <cstdint>
#include <span>

namespace brivane {

struct StorageAnalyzer {
    // Allocated bytes of the records, each storage estimate key counted once with the size of the
    // first record that has it (clones of one storage and hard links of one inode count once).
    static std::int64_t allocatedEstimate(std::span<const FileRecord> records);
};

} // namespace brivane
