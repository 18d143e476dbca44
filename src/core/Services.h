#pragma once

#include "core/Models.h"
#include "platform/FileSystemStats.h"

namespace brivane {

// One reading of a volume's figures.
struct StorageMetricsService {
    // statvfs of the URL's path: total = blocks x block size, available = blocks available to an
    // unprivileged user x block size, both saturated at the largest int64. The capacity for important
    // usage does not exist on Linux and is always absent. Throws std::system_error with errno.
    static StorageMetrics metrics(const platform::FileUrl& url);
    // The same record from figures already read.
    static StorageMetrics metrics(const platform::FileSystemStats& stats);
};

} // namespace brivane
