/*
 * Tells whether a file is closed by asking the checker about a batch of upcoming files and reusing
 * that sample while it is recent. Once the checker gives no batch answer, files are checked singly
 * from then on.
 */
#include "core/OperationOpenFileValidator.h"

#include <algorithm>
#include <utility>

namespace brivane {

OperationOpenFileValidator::OperationOpenFileValidator(OpenFileChecking& checker)
    : OperationOpenFileValidator(checker, [] { return std::chrono::steady_clock::now(); }) {}

OperationOpenFileValidator::OperationOpenFileValidator(OpenFileChecking& checker, Clock clock)
    : checker_(checker), clock_(std::move(clock)) {}

bool OperationOpenFileValidator::isClosed(const platform::FileUrl& url,
                                          const std::vector<platform::FileUrl>& upcoming,
                                          const std::stop_token& stop) {
    std::lock_guard lock(mutex_);
    if (!supportsBatch_) {
        return checker_.isClosed(url, stop);
    }
    // Membership in requested_ separates a file sampled as open from one never asked about, which
    // needs a new sample.
    if (sampled_ && requested_.contains(url) && clock_() - *sampled_ <= reuseInterval) {
        return closed_.contains(url);
    }

    // url is not added to the batch, so the caller has to place it among the first maximumBatch
    // entries.
    const auto count = std::min(upcoming.size(), maximumBatch);
    std::vector<platform::FileUrl> batch(upcoming.begin(), upcoming.begin() + static_cast<std::ptrdiff_t>(count));
    auto answer = checker_.closedURLs(batch, stop);
    if (!answer) {
        supportsBatch_ = false;
        return checker_.isClosed(url, stop);
    }
    requested_ = std::set<platform::FileUrl>(batch.begin(), batch.end());
    closed_ = std::move(*answer);
    // Read after the answer arrived: the half second counts from when the answer is known.
    sampled_ = clock_();
    return closed_.contains(url);
}

} // namespace brivane
