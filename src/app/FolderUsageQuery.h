#pragma once

#include "app/AppModelWork.h"
#include "core/records/Models.h"
#include "platform/FileUrl.h"

#include <optional>
#include <stop_token>
#include <vector>

namespace brivane::app {

// The folders of one level of a finished scan's index, for the folder explorer: the query runs on a
// worker with an index repository of its own, so nothing is shared with the model's. Awaiting the
// result gives the folders, or the failure the query threw (a cancellation once `stop` is requested).
// Keep the awaitable in a named local (see onWorker).
WorkAwaiter<WorkOutcome<std::vector<FolderUsage>>> folderUsage(platform::FileUrl index,
                                                               std::optional<platform::FileUrl> under,
                                                               std::vector<ScanRoot> roots,
                                                               std::stop_token stop);

} // namespace brivane::app
