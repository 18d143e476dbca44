#pragma once

#include "platform/FileUrl.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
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

// The open-file questions of one cleanup or purge run. Asking about a file asks the checker about the
// next files of the run in one batch (at most 32) and reuses that answer for half a second, so a run
// over many files starts about one check per 32 files. Once the checker answers a batch with nothing,
// every later question of the run goes to its single-file `isClosed`.
//
// Questions are answered one at a time; a validator may be shared between threads.
class OperationOpenFileValidator {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::size_t maximumBatch = 32;
    static constexpr std::chrono::milliseconds reuseInterval{500};

    explicit OperationOpenFileValidator(OpenFileChecking& checker);
    // With another monotonic clock (tests move time on by hand).
    OperationOpenFileValidator(OpenFileChecking& checker, Clock clock);

    // Whether `url` is known to be closed. `upcoming` lists the files the run asks about next, the asked
    // file first; a file that is not among its first 32 is not in the new batch and so counts as open.
    bool isClosed(const platform::FileUrl& url, const std::vector<platform::FileUrl>& upcoming,
                  const std::stop_token& stop);

private:
    OpenFileChecking& checker_;
    Clock clock_;
    std::mutex mutex_;
    bool supportsBatch_ = true;
    std::set<platform::FileUrl> requested_;
    std::set<platform::FileUrl> closed_;
    std::optional<std::chrono::steady_clock::time_point> sampled_;
};

} // namespace brivane
