/*
 * Copies history entries from the front until the count or the unit limit stops the loop.
 */
#include "core/rules/OperationLimits.h"

namespace brivane {

std::vector<HistoryEntry> OperationLimits::retainedHistory(const std::vector<HistoryEntry>& entries) {
    std::vector<HistoryEntry> kept;
    std::int64_t total = 0;
    bool keptUnits = false;
    for (const HistoryEntry& entry : entries) {
        if (kept.size() == maximumHistoryEntries) {
            break;
        }
        std::int64_t units = entry.recordUnits();
        // A total of exactly 200,000 still fits; after a first entry of 250,000, entries without
        // units are kept until the next one with units.
        if (units > 0 && keptUnits && total + units > maximumHistoryRecordUnits) {
            break;
        }
        kept.push_back(entry);
        total += units;
        keptUnits = keptUnits || units > 0;
    }
    return kept;
}

} // namespace brivane
