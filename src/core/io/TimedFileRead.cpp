/*
 * Counts the timed calls holding a slot, in two separate budgets, and computes deadlines. The
 * header's templates take a slot before submitting an operation and give it back once it has
 * returned or could not be queued.
 */
#include "core/io/TimedFileRead.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace brivane {

namespace {

// The calls that hold a slot of one kind. Created on first use and never destroyed: operations
// still running at exit give their slot back to it.
struct ReadSlots {
    std::mutex lock;
    std::int64_t active = 0;

    static ReadSlots& of(TimedSlots kind) {
        static ReadSlots* shared = new ReadSlots();
        static ReadSlots* guards = new ReadSlots();
        return kind == TimedSlots::guards ? *guards : *shared;
    }
};

std::int64_t maximumOf(TimedSlots kind) {
    return kind == TimedSlots::guards ? TimedFileRead::maximumGuardCalls : TimedFileRead::maximumActiveCalls;
}

} // namespace

bool TimedFileRead::tryAcquireSlot(TimedSlots kind) {
    ReadSlots& slots = ReadSlots::of(kind);
    std::lock_guard guard(slots.lock);
    // Tested and raised under one lock: with 3 of 4 shared slots held, two racing callers cannot
    // both get the last.
    if (slots.active >= maximumOf(kind)) {
        return false;
    }
    ++slots.active;
    return true;
}

void TimedFileRead::releaseSlot(TimedSlots kind) noexcept {
    ReadSlots& slots = ReadSlots::of(kind);
    std::lock_guard guard(slots.lock);
    // Must pair with one successful acquire; an extra release would let more calls run than the
    // maximum.
    --slots.active;
}

std::chrono::steady_clock::time_point
TimedFileRead::deadlineAfter(std::chrono::steady_clock::duration timeout) {
    const auto now = std::chrono::steady_clock::now();
    // Compares by subtraction, because now + timeout could itself overflow.
    if (timeout > std::chrono::steady_clock::time_point::max() - now) {
        return std::chrono::steady_clock::time_point::max();
    }
    return now + timeout;
}

namespace {

std::int64_t activeOf(TimedSlots kind) {
    ReadSlots& slots = ReadSlots::of(kind);
    std::lock_guard guard(slots.lock);
    // A snapshot: the count may change once the lock is released.
    return slots.active;
}

} // namespace

std::int64_t TimedFileRead::activeCalls() {
    return activeOf(TimedSlots::shared);
}

std::int64_t TimedFileRead::activeGuardCalls() {
    return activeOf(TimedSlots::guards);
}

} // namespace brivane
