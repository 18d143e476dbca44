#include "platform/Dispatch.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace brivane::platform {

// ---- UtilityPool ----

UtilityPool::UtilityPool() : UtilityPool(Options{}) {}

UtilityPool::UtilityPool(Options options)
    : options_(options), lastProgress_(std::chrono::steady_clock::now()) {
    supervisor_ = std::thread([this] { supervisorLoop(); });
}

UtilityPool::~UtilityPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workAvailable_.notify_all();
    supervisorWake_.notify_all();
    supervisor_.join();

    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, thread] : workers_) {
            threads.push_back(std::move(thread));
        }
        workers_.clear();
        for (auto& thread : retired_) {
            threads.push_back(std::move(thread));
        }
        retired_.clear();
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Only when no worker could ever be started can items remain; they still run, here.
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                break;
            }
            work = std::move(queue_.front());
            queue_.pop_front();
            queued_.store(queue_.size(), std::memory_order_relaxed);
        }
        work();
    }
}

UtilityPool& UtilityPool::shared() {
    // Never destroyed: work may still be running on it while the process exits.
    static UtilityPool* pool = [] {
        Options options;
        options.coreThreads = std::max<std::size_t>(4, std::thread::hardware_concurrency());
        return new UtilityPool(options);
    }();
    return *pool;
}

void UtilityPool::async(std::function<void()> work) {
    bool backlog = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        queued_.store(queue_.size(), std::memory_order_relaxed);
        if (queue_.size() > idle_ && workers_.size() < options_.coreThreads) {
            spawnLocked();
        }
        backlog = queue_.size() > idle_;
    }
    workAvailable_.notify_one();
    if (backlog) {
        supervisorWake_.notify_one();
    }
}

std::size_t UtilityPool::threadCount() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

void UtilityPool::spawnLocked() {
    const std::uint64_t id = nextWorkerId_++;
    try {
        workers_.emplace(id, std::thread([this, id] { workerLoop(id); }));
    } catch (const std::system_error&) {
        // No thread now; the supervisor tries again after a stall interval.
    }
    lastProgress_ = std::chrono::steady_clock::now();
}

void UtilityPool::workerLoop(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            std::function<void()> work = std::move(queue_.front());
            queue_.pop_front();
            queued_.store(queue_.size(), std::memory_order_relaxed);
            lastProgress_ = std::chrono::steady_clock::now();
            lock.unlock();
            work();
            work = nullptr; // whatever the item owned is released outside the lock
            lock.lock();
            continue;
        }
        if (stopping_) {
            return;
        }
        ++idle_;
        if (options_.spinBeforeSleep.count() > 0) {
            // Counted as idle while it looks, so that new work does not start another thread.
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + options_.spinBeforeSleep;
            for (unsigned round = 1; queued_.load(std::memory_order_relaxed) == 0; ++round) {
                if (round % 64 == 0 && std::chrono::steady_clock::now() >= until) {
                    break;
                }
            }
            lock.lock();
        }
        const bool woken = workAvailable_.wait_for(lock, options_.idleTimeout,
                                                   [this] { return !queue_.empty() || stopping_; });
        --idle_;
        if (!woken) {
            // Idle for the whole timeout: end. The supervisor joins this thread.
            auto self = workers_.find(id);
            if (self != workers_.end()) {
                retired_.push_back(std::move(self->second));
                workers_.erase(self);
                supervisorWake_.notify_one();
            }
            return;
        }
    }
}

void UtilityPool::supervisorLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!retired_.empty()) {
            std::vector<std::thread> finished = std::move(retired_);
            retired_.clear();
            lock.unlock();
            for (auto& thread : finished) {
                thread.join();
            }
            lock.lock();
            continue;
        }
        if (queue_.size() > idle_) {
            // Work is waiting and no thread is free: if no thread has taken an item for a whole stall
            // interval, every thread is stuck, so one more is started.
            const auto due = lastProgress_ + options_.stallInterval;
            if (std::chrono::steady_clock::now() >= due) {
                spawnLocked();
                continue;
            }
            supervisorWake_.wait_until(lock, due);
        } else {
            supervisorWake_.wait(lock);
        }
    }
}

// ---- SerialQueue ----

struct SerialQueue::State {
    explicit State(DispatchQueue& queue) : target(queue) {}

    DispatchQueue& target;
    std::mutex mutex;
    std::deque<std::function<void()>> items;
    bool scheduled = false; // a drain is submitted to the target or running

    static void drain(const std::shared_ptr<State>& state) {
        for (;;) {
            std::function<void()> item;
            {
                std::lock_guard lock(state->mutex);
                if (state->items.empty()) {
                    state->scheduled = false;
                    return;
                }
                item = std::move(state->items.front());
                state->items.pop_front();
            }
            item();
        }
    }
};

SerialQueue::SerialQueue(std::string label, DispatchQueue& target)
    : label_(std::move(label)), state_(std::make_shared<State>(target)) {}

void SerialQueue::async(std::function<void()> work) {
    bool schedule = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->items.push_back(std::move(work));
        schedule = !state_->scheduled;
        state_->scheduled = true;
    }
    if (schedule) {
        // Failing to hand the drain to the target would leave items behind that never run; that can
        // only be exhausted memory, which ends the process.
        [this]() noexcept { state_->target.async([state = state_] { State::drain(state); }); }();
    }
}

} // namespace brivane::platform
