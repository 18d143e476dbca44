#include "platform/Cancellation.h"

#include <condition_variable>
#include <mutex>

namespace brivane::platform {

void sleepFor(std::chrono::steady_clock::duration duration, const std::stop_token& stop) {
    throwIfCancelled(stop);
    const auto now = std::chrono::steady_clock::now();
    const auto due = duration > std::chrono::steady_clock::time_point::max() - now
                         ? std::chrono::steady_clock::time_point::max()
                         : now + duration;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    // Declared after the mutex and the condition, so that it is gone before them; its destructor
    // waits for a callback running on the stopping thread.
    std::stop_callback onStop(stop, [&] {
        std::lock_guard lock(mutex);
        stopped = true;
        wake.notify_all();
    });
    std::unique_lock lock(mutex);
    wake.wait_until(lock, due, [&] { return stopped; });
    if (stopped) {
        throw CancellationError();
    }
}

} // namespace brivane::platform
