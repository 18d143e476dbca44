#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>

namespace brivane {

// The shared switch through which the interface pauses, resumes and cancels one long operation (a
// scan, a cleanup, a purge), and which that operation polls at its checkpoints. The caller makes a
// fresh control for every operation and keeps it to call `setPaused` and `cancel` from any thread
// while the operation runs on its worker; the operation reports back through it only that it has
// entered its finishing part.
//
// The flags are atomics, so every operation may run on any thread at any time. A cancelled control
// stays cancelled: a new operation needs a new control.
//
// An operation whose last part cannot be interrupted (a scan finishing its index) says so with
// `enterFinishing` before it begins that part. A cancel and that call decide between them, once, which
// came first: a cancel before it is honoured (`enterFinishing` answers false and the operation ends
// as cancelled); a cancel after it is refused (`cancel` answers false, so that the caller can say that
// the operation can no longer stop, and the operation ends complete).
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

    // Final: nothing clears it. False, and nothing changes, when the operation has already entered
    // its finishing part: it can no longer stop and goes on to its end.
    bool cancel() noexcept { return setUnless(cancelledBit, finishingBit); }
    // Whether a cancel was accepted, without waiting on a pause: for an operation that waits on
    // something else of its own and must notice a cancellation while it waits.
    bool isCancelled() const noexcept { return (state_.load(std::memory_order_acquire) & cancelledBit) != 0; }

    // Called by the operation just before the part it cannot interrupt. True when it goes on to its
    // end; false when a cancel came first, which the operation honours. Calling it again answers the
    // same.
    bool enterFinishing() noexcept { return setUnless(finishingBit, cancelledBit); }
    // Whether the operation has entered its finishing part, so that a cancel is refused.
    bool isFinishing() const noexcept { return (state_.load(std::memory_order_acquire) & finishingBit) != 0; }

    // Throws platform::CancellationError when the control is cancelled or `stop` is requested;
    // returns at once when neither holds and the control is not paused; while it is paused, waits in
    // steps of `pausePollInterval` on the monotonic clock, re-testing both flags after each step, so
    // cancellation wins over a pause and a pause has no time limit. A stop requested during a wait
    // ends it at once. The running path reads two atomics and the stop state, nothing more.
    void checkpoint(const std::stop_token& stop) const {
        while (true) {
            if (isCancelled() || stop.stop_requested()) {
                throwCancelled();
            }
            if (!paused_.load(std::memory_order_acquire)) {
                return;
            }
            waitWhilePaused(stop);
        }
    }

private:
    // Sets `bit` unless `blocking` is set; true when `bit` is set afterwards.
    bool setUnless(std::uint8_t bit, std::uint8_t blocking) noexcept {
        std::uint8_t expected = state_.load(std::memory_order_acquire);
        while ((expected & blocking) == 0) {
            if (state_.compare_exchange_weak(expected, static_cast<std::uint8_t>(expected | bit),
                                             std::memory_order_acq_rel, std::memory_order_acquire)) {
                return true;
            }
        }
        return false;
    }
    [[noreturn]] static void throwCancelled();
    // One poll interval of a paused checkpoint; throws when `stop` is requested during it.
    static void waitWhilePaused(const std::stop_token& stop);

    static constexpr std::uint8_t cancelledBit = 1;
    static constexpr std::uint8_t finishingBit = 2;

    std::atomic<bool> paused_{false};
    // cancelledBit and finishingBit; at most one of them is ever set.
    std::atomic<std::uint8_t> state_{0};
};

} // namespace brivane
