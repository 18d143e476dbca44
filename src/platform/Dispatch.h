#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brivane::platform {

// Somewhere to run work later, on another thread. `async` returns at once; the work runs exactly
// once. Work items must not throw: an exception escaping one ends the process.
class DispatchQueue {
public:
    virtual ~DispatchQueue() = default;
    virtual void async(std::function<void()> work) = 0;
};

// The shared pool of worker threads that blocking work runs on (the "global utility queue").
//
// Work items run concurrently, in no particular order. The pool starts threads on demand up to its
// core size. Beyond that it grows whenever queued work has waited for a whole stall interval without
// any thread taking an item, which is what happens when every thread is stuck in a call that does not
// return (an unresponsive volume, a hung tool): a hung call can delay the rest by one stall interval at
// most, never starve it. Threads that stay idle for the idle timeout end.
class UtilityPool final : public DispatchQueue {
public:
    struct Options {
        std::size_t coreThreads = 4;
        std::chrono::milliseconds stallInterval{20};
        std::chrono::milliseconds idleTimeout{10'000};
        // How long a thread that ran out of work keeps looking before it sleeps, so that items
        // submitted back to back (a walk listing one folder after another) start without a wake-up.
        std::chrono::microseconds spinBeforeSleep{50};
    };

    UtilityPool();
    explicit UtilityPool(Options options);
    // Runs every item already queued, then joins all threads; waits for running items to return. Never
    // call it from one of the pool's own items.
    ~UtilityPool() override;
    UtilityPool(const UtilityPool&) = delete;
    UtilityPool& operator=(const UtilityPool&) = delete;

    // The process-wide pool, created on first use and never destroyed. Its core size is the number of
    // hardware threads, and at least 4.
    static UtilityPool& shared();

    void async(std::function<void()> work) override;

    // Worker threads alive at this moment (for tests and diagnostics).
    std::size_t threadCount() const;

private:
    void workerLoop(std::uint64_t id);
    void supervisorLoop();
    // Starts one worker; the caller holds `mutex_`. A failure to start a thread is ignored: the work
    // stays queued and the supervisor tries again after the next stall interval.
    void spawnLocked();
    // Joins the workers that ended on their idle timeout. The caller does not hold `mutex_`.
    void joinRetired();

    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable supervisorWake_;
    std::deque<std::function<void()>> queue_;
    // queue_.size(), readable without the mutex by threads looking for work before they sleep.
    std::atomic<std::size_t> queued_{0};
    std::map<std::uint64_t, std::thread> workers_;
    std::vector<std::thread> retired_;
    std::uint64_t nextWorkerId_ = 0;
    std::size_t idle_ = 0;
    std::chrono::steady_clock::time_point lastProgress_;
    bool stopping_ = false;
    std::thread supervisor_;
};

// A serial queue (a strand): runs its items one at a time, in the order they were submitted, on the
// threads of a target queue (by default the shared utility pool). It owns no thread: an idle queue
// costs a little memory only, so hundreds may exist at once. An item that blocks holds back the items
// behind it on this queue, and nothing else.
//
// Destroying the queue does not cancel anything: items already submitted still run, in order. The
// target must outlive every item submitted.
class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label, DispatchQueue& target = UtilityPool::shared());
    ~SerialQueue() override = default;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> work) override;
    const std::string& label() const noexcept { return label_; }

private:
    struct State;
    std::string label_;
    std::shared_ptr<State> state_;
};

} // namespace brivane::platform
