#pragma once

#include <cstdint>

namespace brivane {

// Where the time of a scan went, for the benchmark. Filled only when a caller asks for it. The walk,
// the classification and encoding (summed over the threads that do them) and the index writes run at
// the same time, so the figures add up to more than the scan's elapsed time.
struct ScanTimings {
    double walkSeconds = 0;     // listing directories and taking snapshots
    double classifySeconds = 0; // exclusions, cleanup roots and the classification cascade
    double encodeSeconds = 0;   // record payloads: JSON and compression
    double writeSeconds = 0;    // index inserts
    double commitSeconds = 0;   // batch commits
    double finishSeconds = 0;   // finishing the index, its summary and the report's files
    double duplicateSeconds = 0;
    std::int64_t duplicateBytesRead = 0;
};

} // namespace brivane
