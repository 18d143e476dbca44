/*
 * Turns a volume's figures into a StorageMetrics record and bounds the wait for them. The
 * repository runs its reader on the shared pool under a deadline; by default that reader is the
 * service.
 */
#include "core/io/Services.h"

#include "core/io/TimedFileRead.h"
#include "platform/Dispatch.h"

namespace brivane {

StorageMetrics StorageMetricsService::metrics(const platform::FileUrl& url) {
    return metrics(platform::readFileSystemStats(url.path()));
}

StorageMetrics StorageMetricsService::metrics(const platform::FileSystemStats& stats) {
    // Filled by position: available bytes come second, free bytes last.
    return StorageMetrics{stats.totalBytes(), stats.availableBytes(), std::nullopt, stats.freeBytes()};
}

// A lambda, since the bare name of the overloaded `metrics` would not tell std::function which
// overload to hold.
StorageMetricsRepository::StorageMetricsRepository()
    : read_([](const platform::FileUrl& url) { return StorageMetricsService::metrics(url); }) {}

StorageMetricsRepository::StorageMetricsRepository(Reader read) : read_(std::move(read)) {}

StorageMetrics StorageMetricsRepository::metrics(const platform::FileUrl& url,
                                                 const std::stop_token& stop) const {
    // The work item owns copies of what it uses: after a timeout it may outlive this call.
    return TimedFileRead::perform(timeout, platform::UtilityPool::shared(), stop,
                                  [read = read_, url] { return read(url); });
}

} // namespace brivane
