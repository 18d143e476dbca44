/*
 * Sums allocated sizes in one pass; a set of keys already met decides whether a record still
 * counts, so record order matters.
 */
#include "core/records/StorageAnalyzer.h"

#include <unordered_set>

namespace brivane {

std::int64_t StorageAnalyzer::allocatedEstimate(std::span<const FileRecord> records) {
    std::unordered_set<std::string> keys;
    std::int64_t total = 0;
    for (const FileRecord& record : records) {
        if (keys.insert(record.storageEstimateKey()).second) {
            total += record.identity.allocated;
        }
    }
    return total;
}

} // namespace brivane
