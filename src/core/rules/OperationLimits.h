#pragma once

#include "core/records/ModelsCleanup.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brivane {

// Fixed limits on one cleanup selection, on the rows read at a time and on the retained history.
struct OperationLimits {
    static constexpr std::int64_t maximumSelectionFiles = 50'000;
    // The rows of one page of results, and of one read while a whole group is being selected.
    static constexpr std::int64_t resultPageSize = 500;
    static constexpr std::int64_t maximumHistoryRecordUnits = 200'000;
    static constexpr std::size_t maximumHistoryEntries = 100;

    // The prefix of a newest-first history to keep: at most 100 entries, and entries with record
    // units only while the total stays within 200,000. The first entry with units is always kept;
    // the first later one that would pass the limit ends the history there.
    static std::vector<HistoryEntry> retainedHistory(const std::vector<HistoryEntry>& entries);
};

} // namespace brivane
