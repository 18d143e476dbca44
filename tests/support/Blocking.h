#pragma once

#include "platform/Dispatch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace brivane::test {

// A gate that blocks every waiter until the test opens it; stays open afterwards. Operations that
// must "hang" wait on one, so a test decides exactly when they return.
class Gate {
public:
    // Notifies under the lock: a waiter may destroy the gate as soon as it can take the lock.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    bool isOpen() {
        std::lock_guard lock(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Returns once everything submitted to the serial `queue` before this call has run.
inline void drain(platform::SerialQueue& queue) {
    auto done = std::make_shared<Gate>();
    queue.async([done] { done->open(); });
    done->wait();
}

// Waits until the calls of the timed runner have given back their slots, for at most `limit`, and
// returns how many are still held. A slot is given back just after its caller was answered, so a pool
// thread that the scheduler holds back can keep one a moment after its caller has returned.
template <typename Count>
inline auto settledCount(Count count, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    auto value = count();
    while (value != 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        value = count();
    }
    return value;
}

} // namespace brivane::test
