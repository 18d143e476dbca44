#pragma once

#include "core/records/BrivaneError.h"
#include "platform/Cancellation.h"
#include "platform/Dispatch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace brivane {

namespace detail {

// The one-shot hand-off of one timed call between its caller, its cancellation handler, its deadline
// and its work item. The first outcome offered is the one delivered; later offers are dropped.
template <class T> class ReadCompletion {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    // Offers a value or an error. True when this offer decided the call.
    bool succeed(Value value) {
        return offer([&] { value_.emplace(std::move(value)); });
    }
    bool fail(std::exception_ptr error) {
        return offer([&] { error_ = std::move(error); });
    }

    // Waits until an outcome is decided; when none is by `due`, the deadline's offer,
    // BrivaneError::readTimeout, decides it. Returns the value or throws the error.
    Value await(std::chrono::steady_clock::time_point due) {
        // Most operations answer within microseconds: look for a while before sleeping, so that the
        // caller resumes without a wake-up.
        const auto spinUntil = std::min(due, std::chrono::steady_clock::now() + spinBeforeSleep);
        for (unsigned round = 1; !answered_.load(std::memory_order_acquire); ++round) {
            if (round % 64 == 0 && std::chrono::steady_clock::now() >= spinUntil) {
                break;
            }
        }
        std::unique_lock lock(lock_);
        if (!decided_.wait_until(lock, due, [this] { return completed_; })) {
            completed_ = true;
            answered_.store(true, std::memory_order_release);
            error_ = std::make_exception_ptr(BrivaneError(BrivaneError::Kind::readTimeout));
        }
        // Taken out, so that the caller's thread alone holds the outcome from here on, whichever
        // thread lets the completion go last.
        std::exception_ptr error = std::move(error_);
        error_ = nullptr;
        if (error) {
            lock.unlock();
            std::rethrow_exception(std::move(error));
        }
        Value value = std::move(*value_);
        value_.reset();
        return value;
    }

    // Whether an outcome is decided already, so that `await` returns without waiting.
    bool answered() const { return answered_.load(std::memory_order_acquire); }

private:
    template <class Store> bool offer(Store store) {
        {
            std::lock_guard lock(lock_);
            if (completed_) {
                return false;
            }
            completed_ = true;
            store();
            answered_.store(true, std::memory_order_release);
        }
        decided_.notify_all();
        return true;
    }

    static constexpr std::chrono::microseconds spinBeforeSleep{50};

    std::mutex lock_;
    std::condition_variable decided_;
    std::optional<Value> value_;
    std::exception_ptr error_;
    bool completed_ = false;
    // completed_, readable without the lock while the caller looks before it sleeps.
    std::atomic<bool> answered_{false};
};

} // namespace detail

// The timed blocking runner: runs one call that may hang (a directory listing, a file open or read,
// a volume query, a tool run) so that its caller waits a bounded time, and at most 4 such calls hold a
// slot at once in the whole process.
//
//     std::vector<FileUrl> batch = TimedFileRead::perform(
//         5s, state_->queue, stop, [state = state_] { return state->readBatch(); });
//
// `queue` is where the operation runs: the caller's own SerialQueue (a directory or hash reader's),
// or platform::UtilityPool::shared() for a one-off call (a volume query, a tool run).
//
// `perform(timeout, queue, stop, operation)`:
// 1. Registers a cancellation handler on `stop` for the rest of the call.
// 2. Waits for a free slot until `timeout` has passed on the monotonic clock, looking again at once
//    for the first 100 µs and then every 10 ms (waiting calls are not queued: whichever looks first
//    after a slot is freed gets it). It tries the
//    slot first, then checks `stop` (CancellationError), then the deadline (BrivaneError::limit), then
//    sleeps. When this step throws, nothing was started and no slot is held.
// 3. With a slot: submits `operation` to `queue` and gives it the full `timeout` again, counted from
//    now. The caller gets the first of: the operation's value or exception (unchanged),
//    BrivaneError::readTimeout at the deadline, CancellationError when `stop` is requested. A caller
//    whose `stop` was already requested still takes a free slot and submits its operation, and then
//    gets CancellationError at once.
// 4. The operation runs exactly once when the call got a slot, on a thread of `queue`, never on the
//    caller's thread, and it keeps its slot until it returns, whoever answered the call: a timed-out
//    or cancelled operation goes on running after `perform` has returned, its outcome is dropped and
//    its slot is freed only when it returns. So four operations that never return leave every later
//    call failing with BrivaneError::limit. The slot is given back as soon as the operation has
//    returned, just before its outcome is offered, so a caller's very next call finds it free; step
//    2's first looks cover a slot that another caller's operation is about to give back.
//
// The operation must own everything it uses (copies, shared_ptr): it may outlive the caller's frame.
// It is invoked as a non-const lvalue, may return void or any movable type, and is destroyed on the
// queue's thread as soon as it has returned, before its outcome is offered: when `perform` returns the
// operation's own value or error, nothing the operation captured is still held by it.
//
// Call `perform` on a worker thread holding no lock: it blocks the calling thread until the call is
// answered (at most about twice `timeout`).
template <class T> class TimedCall;

// Which slots a timed call takes. File-system work and the insight tools share the process-wide
// four; the cleanup guards (the open-file and process checks) have two of their own, so that
// listings stuck on a stalled mount can never leave a cleanup without its checks, and a stuck
// guard never holds up a scan.
enum class TimedSlots { shared, guards };

class TimedFileRead {
public:
    static constexpr std::int64_t maximumActiveCalls = 4;
    static constexpr std::int64_t maximumGuardCalls = 2;
    static constexpr std::chrono::milliseconds slotPollInterval{10};
    static constexpr std::chrono::microseconds slotRetryWindow{100};

    template <class Operation>
    static std::invoke_result_t<Operation&> perform(std::chrono::steady_clock::duration timeout,
                                                    platform::DispatchQueue& queue,
                                                    const std::stop_token& stop, Operation operation) {
        return perform(TimedSlots::shared, timeout, queue, stop, std::move(operation));
    }
    // The same with the slots of `budget`.
    template <class Operation>
    static std::invoke_result_t<Operation&>
    perform(TimedSlots budget, std::chrono::steady_clock::duration timeout, platform::DispatchQueue& queue,
            const std::stop_token& stop, Operation operation);

    // Starts a call ahead of the moment its caller waits for it: when a slot is free at once, steps
    // 1, 3 and 4 of `perform` begin now and `TimedCall::await` later gives what `perform` would have
    // returned, its deadline counted from now. Without a free slot nothing is started and nothing is
    // returned; the caller may fall back on `perform`. Any thread may call it.
    template <class Operation>
    static std::optional<TimedCall<std::invoke_result_t<Operation&>>>
    tryStart(std::chrono::steady_clock::duration timeout, platform::DispatchQueue& queue,
             const std::stop_token& stop, Operation operation);

    // Calls holding a slot at this moment, of the shared slots and of the guards' (for tests and
    // diagnostics).
    static std::int64_t activeCalls();
    static std::int64_t activeGuardCalls();

private:
    // Step 3 of `perform` for a caller that holds a slot: submits the operation, which offers its
    // outcome to `completion` and gives the slot back. When nothing could be queued the slot is given
    // back and the error thrown.
    template <class Operation, class Completion>
    static void submit(TimedSlots budget, platform::DispatchQueue& queue,
                       const std::shared_ptr<Completion>& completion, Operation operation);

    static bool tryAcquireSlot(TimedSlots budget);
    static void releaseSlot(TimedSlots budget) noexcept;
    // Now plus `timeout` on the monotonic clock, saturated instead of overflowing.
    static std::chrono::steady_clock::time_point deadlineAfter(std::chrono::steady_clock::duration timeout);
};

template <class Operation>
std::invoke_result_t<Operation&>
TimedFileRead::perform(TimedSlots budget, std::chrono::steady_clock::duration timeout,
                       platform::DispatchQueue& queue, const std::stop_token& stop, Operation operation) {
    using T = std::invoke_result_t<Operation&>;
    static_assert(!std::is_reference_v<T>, "the operation returns a value, never a reference");
    using Completion = detail::ReadCompletion<T>;
    auto completion = std::make_shared<Completion>();

    std::stop_callback onCancel(
        stop, [completion] { completion->fail(std::make_exception_ptr(platform::CancellationError())); });

    const auto slotDeadline = deadlineAfter(timeout);
    // Slots are given back the moment their operations return, so a caller that finds none free
    // looks again for a short moment, in case one is just being given back, before it falls back to
    // looking every 10 ms.
    const auto briefUntil = std::chrono::steady_clock::now() + slotRetryWindow;
    while (!tryAcquireSlot(budget)) {
        platform::throwIfCancelled(stop);
        const auto now = std::chrono::steady_clock::now();
        if (now >= slotDeadline) {
            throw BrivaneError(BrivaneError::Kind::limit);
        }
        if (now < briefUntil) {
            std::this_thread::yield();
            continue;
        }
        platform::sleepFor(slotPollInterval, stop);
    }

    const auto due = deadlineAfter(timeout);
    submit(budget, queue, completion, std::move(operation));

    if constexpr (std::is_void_v<T>) {
        completion->await(due);
    } else {
        return completion->await(due);
    }
}

template <class Operation, class Completion>
void TimedFileRead::submit(TimedSlots budget, platform::DispatchQueue& queue,
                           const std::shared_ptr<Completion>& completion, Operation operation) {
    using T = std::invoke_result_t<Operation&>;
    auto shared = std::make_shared<Operation>(std::move(operation));
    try {
        queue.async([completion = completion, shared, budget]() mutable {
            std::optional<typename Completion::Value> value;
            std::exception_ptr error;
            try {
                if constexpr (std::is_void_v<T>) {
                    (*shared)();
                    value.emplace();
                } else {
                    value.emplace((*shared)());
                }
            } catch (...) {
                error = std::current_exception();
            }
            // What the operation owned, and its slot, are released before its caller is answered.
            shared.reset();
            releaseSlot(budget);
            if (error) {
                completion->fail(std::move(error));
            } else {
                completion->succeed(std::move(*value));
            }
            completion.reset();
        });
    } catch (...) {
        // Nothing was queued.
        releaseSlot(budget);
        throw;
    }
}

// A timed call started by `TimedFileRead::tryStart`. Its cancellation handler stays registered until
// the call is awaited or dropped; dropping it unawaited leaves the operation to run and its outcome
// unread.
template <class T> class TimedCall {
public:
    static_assert(!std::is_void_v<T>, "a call started ahead returns a value");

    // The operation's value or exception, BrivaneError::readTimeout once the deadline has passed, or
    // CancellationError when the caller's stop was requested. Call it once.
    T await() {
        T value = completion_->await(due_);
        onCancel_.reset();
        return value;
    }
    // Whether `await` would return at once: an outcome was offered, or the deadline has passed.
    bool answered() const { return completion_->answered() || std::chrono::steady_clock::now() >= due_; }

private:
    friend class TimedFileRead;
    using Completion = detail::ReadCompletion<T>;
    struct Cancel {
        std::shared_ptr<Completion> completion;
        void operator()() const noexcept {
            completion->fail(std::make_exception_ptr(platform::CancellationError()));
        }
    };
    TimedCall(std::shared_ptr<Completion> completion, std::chrono::steady_clock::time_point due,
              const std::stop_token& stop)
        : completion_(std::move(completion)), due_(due),
          onCancel_(std::make_unique<std::stop_callback<Cancel>>(stop, Cancel{completion_})) {}

    std::shared_ptr<Completion> completion_;
    std::chrono::steady_clock::time_point due_;
    std::unique_ptr<std::stop_callback<Cancel>> onCancel_;
};

template <class Operation>
std::optional<TimedCall<std::invoke_result_t<Operation&>>>
TimedFileRead::tryStart(std::chrono::steady_clock::duration timeout, platform::DispatchQueue& queue,
                        const std::stop_token& stop, Operation operation) {
    using T = std::invoke_result_t<Operation&>;
    static_assert(!std::is_reference_v<T>, "the operation returns a value, never a reference");
    if (!tryAcquireSlot(TimedSlots::shared)) {
        return std::nullopt;
    }
    auto completion = std::make_shared<detail::ReadCompletion<T>>();
    const auto due = deadlineAfter(timeout);
    TimedCall<T> call(completion, due, stop);
    submit(TimedSlots::shared, queue, completion, std::move(operation));
    return call;
}

} // namespace brivane
