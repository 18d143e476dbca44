#pragma once

#include <chrono>
#include <exception>
#include <stop_token>

namespace brivane::platform {

// The error that ends a cancelled operation. It is never a core error: a cancellation stops the
// whole operation, while a core error on one item only skips that item.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

inline void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) {
        throw CancellationError();
    }
}

// Sleeps for `duration` on the monotonic clock. Throws CancellationError at once when `stop` is
// already requested, or as soon as it is requested during the sleep.
void sleepFor(std::chrono::steady_clock::duration duration, const std::stop_token& stop);

} // namespace brivane::platform
