/*
 * Exercises the object through which one thread pauses, resumes or cancels an operation that calls
 * checkpoint() on another. A checkpoint returns while the control runs, blocks while it is paused,
 * and throws CancellationError once the control is cancelled or the caller's stop token is
 * triggered. Cancelling and entering the finishing part exclude each other: whichever comes first
 * wins, and the other call reports false from then on. The threaded tests use latches and joins to
 * order their steps, not sleeps.
 */
#include "core/io/ScanControl.h"

#include "platform/Cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stop_token>
#include <thread>

namespace brivane {
namespace {

using platform::CancellationError;

TEST(ScanControl, RunningCheckpointReturnsAndRepeatedCallsChangeNothing) {
    ScanControl control;
    EXPECT_NO_THROW(control.checkpoint({}));
    control.setPaused(false);
    EXPECT_NO_THROW(control.checkpoint({}));
    control.setPaused(true);
    control.setPaused(false);
    EXPECT_NO_THROW(control.checkpoint({}));
}

TEST(ScanControl, CancelIsFinal) {
    ScanControl control;
    control.cancel();
    EXPECT_THROW(control.checkpoint({}), CancellationError);
    control.cancel();
    control.setPaused(false);
    EXPECT_THROW(control.checkpoint({}), CancellationError);
    // Cancellation outranks the pause. If checkpoint() looked at the pause first, the call below
    // would block for good, as nobody resumes this control.
    control.setPaused(true);
    EXPECT_THROW(control.checkpoint({}), CancellationError);
}

TEST(ScanControl, RequestedStopThrowsEvenWhenNotCancelled) {
    ScanControl control;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(control.checkpoint(stop.get_token()), CancellationError);
    // A stop also has to be noticed while paused, or this single-threaded test would hang in the
    // next call.
    control.setPaused(true);
    EXPECT_THROW(control.checkpoint(stop.get_token()), CancellationError);
}

// A checkpoint started while paused. It can only throw if it was still waiting when the test acted
// on the control or the stop source; one that returned at once would return normally.
struct PausedCheckpoint {
    // Returns once the thread is running, which may be shortly before it enters checkpoint(). The
    // control must already be paused and has to outlive this object, because the thread keeps a
    // reference to it.
    explicit PausedCheckpoint(ScanControl& control)
        : thread([this, &control](std::stop_token stop) {
              started.count_down();
              try {
                  control.checkpoint(stop);
                  outcome = Outcome::returned;
                  returnedAfterResume = resumed.load();
              } catch (const CancellationError&) {
                  outcome = Outcome::cancelled;
              }
          }) {
        started.wait();
    }

    enum class Outcome { pending, returned, cancelled };
    std::latch started{1};
    // Written by the thread without a lock, so read it only after joining.
    Outcome outcome = Outcome::pending;
    // Set by the test just before it resumes the control.
    std::atomic<bool> resumed{false};
    bool returnedAfterResume = false;
    // Declared last so that the latch, the outcome and the flags exist before the thread starts
    // using them. It is also destroyed first: the jthread requests a stop and joins, which ends a
    // checkpoint that is still paused.
    std::jthread thread;
};

TEST(ScanControl, PausedCheckpointWaitsUntilResumed) {
    ScanControl control;
    control.setPaused(true);
    PausedCheckpoint waiting(control);
    // The flag must be set before the resume. A checkpoint released by the resume then sees true,
    // while one that ignored the pause could return earlier and record false.
    waiting.resumed = true;
    control.setPaused(false);
    waiting.thread.join();
    EXPECT_EQ(waiting.outcome, PausedCheckpoint::Outcome::returned);
    EXPECT_TRUE(waiting.returnedAfterResume);
}

TEST(ScanControl, PausedCheckpointEndsOnCancelOrStop) {
    {
        ScanControl control;
        control.setPaused(true);
        PausedCheckpoint waiting(control);
        control.cancel();
        waiting.thread.join();
        EXPECT_EQ(waiting.outcome, PausedCheckpoint::Outcome::cancelled);
    }
    {
        // The task itself is cancelled while the control stays paused and not cancelled.
        ScanControl control;
        control.setPaused(true);
        PausedCheckpoint waiting(control);
        // This triggers the token the jthread handed to its function, which is the one
        // checkpoint() was given.
        waiting.thread.request_stop();
        waiting.thread.join();
        EXPECT_EQ(waiting.outcome, PausedCheckpoint::Outcome::cancelled);
    }
}

TEST(ScanControl, ACancelAndTheFinishingPartDecideOnceWhichCameFirst) {
    {
        // The cancel first: it is taken, and the operation, told so, ends as cancelled.
        ScanControl control;
        EXPECT_TRUE(control.cancel());
        EXPECT_FALSE(control.enterFinishing());
        EXPECT_FALSE(control.enterFinishing());
        EXPECT_FALSE(control.isFinishing());
        EXPECT_TRUE(control.cancel());
        EXPECT_THROW(control.checkpoint({}), CancellationError);
    }
    {
        // The finishing part first: every later cancel is refused and changes nothing.
        ScanControl control;
        EXPECT_TRUE(control.enterFinishing());
        EXPECT_TRUE(control.enterFinishing());
        EXPECT_FALSE(control.cancel());
        EXPECT_FALSE(control.cancel());
        EXPECT_FALSE(control.isCancelled());
        EXPECT_TRUE(control.isFinishing());
        EXPECT_NO_THROW(control.checkpoint({}));
    }
}

TEST(ScanControl, ARaceOfCancelAndFinishingHasExactlyOneWinner) {
    for (int round = 0; round < 200; ++round) {
        ScanControl control;
        std::latch start(2);
        bool cancelled = false;
        bool finishing = false;
        {
            // The latch lets both threads go only when both have arrived, to bring the two calls
            // close together. The enclosing block joins them at its end, so the plain bools can be
            // read afterwards without a lock.
            std::jthread canceller([&] {
                start.arrive_and_wait();
                cancelled = control.cancel();
            });
            std::jthread operation([&] {
                start.arrive_and_wait();
                finishing = control.enterFinishing();
            });
        }
        // Both true would mean a cancel was accepted for an operation that went on to finish; both
        // false would mean that neither call had won.
        ASSERT_NE(cancelled, finishing) << "round " << round;
        EXPECT_EQ(control.isCancelled(), cancelled);
        EXPECT_EQ(control.isFinishing(), finishing);
    }
}

} // namespace
} // namespace brivane
