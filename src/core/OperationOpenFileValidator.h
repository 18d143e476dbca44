#pragma once

#include "platform/FileUrl.h"

#include <optional>
#include <set>
#include <stop_token>
#include <vector>

namespace brivane {

// Whether processes hold files open. The cleanup executor refuses a file that is not known to be
// closed; any doubt of an implementation must answer "open".
class OpenFileChecking {
public:
    virtual ~OpenFileChecking() = default;

    // True only when no process has the item open.
    virtual bool isClosed(const platform::FileUrl& url, const std::stop_token& stop) = 0;

    // The subset of the locations that no process has open, or nothing when this checker cannot
    // answer a batch (the default), in which case callers ask `isClosed` one file at a time.
    virtual std::optional<std::set<platform::FileUrl>> closedURLs(const std::vector<platform::FileUrl>& urls,
                                                                  const std::stop_token& stop) {
        (void)urls;
        (void)stop;
        return std::nullopt;
    }
};

} // namespace brivane
