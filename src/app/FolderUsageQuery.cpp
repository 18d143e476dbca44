/*
 * Runs one folder query over a scan index on a worker: every argument is moved into the job, which
 * makes its repository there and returns the rows, so nothing of the caller's has to outlive the
 * call.
 */
#include "app/FolderUsageQuery.h"

#include "core/index/ScanIndex.h"

#include <utility>

namespace brivane::app {

WorkAwaiter<WorkOutcome<std::vector<FolderUsage>>> folderUsage(platform::FileUrl index,
                                                               std::optional<platform::FileUrl> under,
                                                               std::vector<ScanRoot> roots,
                                                               std::stop_token stop) {
    return onWorker([index = std::move(index), under = std::move(under), roots = std::move(roots),
                     stop = std::move(stop)] {
        ScanIndexRepository repository;
        return repository.folders(index, under, roots, stop);
    });
}

} // namespace brivane::app
