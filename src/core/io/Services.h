#pragma once

#include "core/records/Models.h"
#include "platform/FileSystemStats.h"

#include <chrono>
#include <functional>
#include <stop_token>

namespace brivane {

// One reading of a volume's figures.
struct StorageMetricsService {
    // statvfs of the URL's path: total = blocks x block size, available = blocks available to an
    // unprivileged user x block size, free = all free blocks x block size (the file system's reserve
    // for the administrator included, so that used = total - free is what df shows), each saturated
    // at the largest int64. The capacity for important usage does not exist on Linux and is always
    // absent. Throws std::system_error with errno.
    static StorageMetrics metrics(const platform::FileUrl& url);
    // The same record from figures already read.
    static StorageMetrics metrics(const platform::FileSystemStats& stats);
};

// The application model's source of volume figures: one service reading under the timed blocking
// runner, on the shared utility pool, with a 5-second deadline, so that a volume that hangs costs the
// caller a bounded wait. Holds no state; several readings may be in flight at once, each holding one
// of the runner's process-wide slots.
class StorageMetricsRepository {
public:
    static constexpr std::chrono::seconds timeout{5};

    using Reader = std::function<StorageMetrics(const platform::FileUrl& url)>;

    StorageMetricsRepository();
    // Reads through `read` in place of the service (tests stand in a volume that hangs).
    explicit StorageMetricsRepository(Reader read);

    // Blocks the calling worker thread. Throws BrivaneError::limit (no free slot within the
    // deadline), BrivaneError::readTimeout, CancellationError when `stop` is requested, or the
    // service's std::system_error, unchanged.
    StorageMetrics metrics(const platform::FileUrl& url, const std::stop_token& stop = {}) const;

private:
    Reader read_;
};

} // namespace brivane
