/*
 * Turns a volume's size figures into a storage record; one overload reads them from a path and
 * feeds the other.
 */
#include "core/Services.h"

namespace brivane {

StorageMetrics StorageMetricsService::metrics(const platform::FileUrl& url) {
    return metrics(platform::readFileSystemStats(url.path()));
}

StorageMetrics StorageMetricsService::metrics(const platform::FileSystemStats& stats) {
    return StorageMetrics{stats.totalBytes(), stats.availableBytes(), std::nullopt};
}

} // namespace brivane
