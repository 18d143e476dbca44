#pragma once

#include <atomic>
#include <chrono>
#include <stop_token>

namespace brivane {

// The shared switch through which the interface pauses, resumes and cancels one long operation (a
// scan, a cleanup, a purge), and which that operation polls at its checkpoints. The caller makes a
// fresh control for every operation and keeps it to call `setPaused` and `cancel` from any thread
// while the operation runs on its worker; the operation never reports anything back through it.
//
// The two flags are atomics, so every operation may run on any thread at any time. A cancelled
// control stays cancelled: a new operation needs a new control.
class ScanControl {
public:
    // How often a paused checkpoint wakes up to look at the flags again.
    static constexpr std::chrono::milliseconds pausePollInterval{100};

    ScanControl() = default;
    ScanControl(const ScanControl&) = delete;
    ScanControl& operator=(const ScanControl&) = delete;

    // Pausing and resuming are the same call with true and false. A waiting checkpoint notices the
    // change at its next wake-up.
    void setPaused(bool paused) noexcept { paused_.store(paused, std::memory_order_release); }
    // What the last `setPaused` asked for.
    bool isPaused() const noexcept { return paused_.load(std::memory_order_acquire); }

    // Final: nothing clears it.
    void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }
    // Whether `cancel` was called, without waiting on a pause: for an operation that waits on
    // something else of its own and must notice a cancellation while it waits.
    bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

    // Throws platform::CancellationError when the control is cancelled or `stop` is requested;
    // returns at once when neither holds and the control is not paused; while it is paused, waits in
    // steps of `pausePollInterval` on the monotonic clock, re-testing both flags after each step, so
    // cancellation wins over a pause and a pause has no time limit. A stop requested during a wait
    // ends it at once. The running path reads two atomics and the stop state, nothing more.
    void checkpoint(const std::stop_token& stop) const {
        while (true) {
            if (cancelled_.load(std::memory_order_acquire) || stop.stop_requested()) {
                throwCancelled();
            }
            if (!paused_.load(std::memory_order_acquire)) {
                return;
            }
            waitWhilePaused(stop);
        }
    }

private:
    [[noreturn]] static void throwCancelled();
    // One poll interval of a paused checkpoint; throws when `stop` is requested during it.
    static void waitWhilePaused(const std::stop_token& stop);

    std::atomic<bool> paused_{false};
    std::atomic<bool> cancelled_{false};
};

} // namespace brivane
