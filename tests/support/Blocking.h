#pragma once

#include "platform/Dispatch.h"

#include <condition_variable>
#include <mutex>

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

} // namespace brivane::test
