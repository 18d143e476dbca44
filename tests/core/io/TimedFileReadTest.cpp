/*
 * Tests running a blocking operation on another thread while its caller waits no longer than a
 * deadline or a stop request. A call first needs one of a few process-wide slots, then submits its
 * operation to a queue and waits; the caller may be answered early, but the slot comes back only
 * when the operation returns. Gates hold operations blocked to stand in for a hanging volume.
 * Because the slots are shared by the whole process, each test must open its gates and drain its
 * queues before it ends, or later tests would find slots taken.
 */
#include "core/io/TimedFileRead.h"

#include "support/Blocking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace brivane {
namespace {

using namespace std::chrono_literals;
using platform::CancellationError;
using platform::SerialQueue;
using test::drain;
using test::Gate;

// The ways a call can end, reduced to one value so that threads can store it and tests can compare
// it.
enum class Outcome { value, limit, readTimeout, cancelled, otherError };

const char* name(Outcome outcome) {
    switch (outcome) {
    case Outcome::value:
        return "value";
    case Outcome::limit:
        return "limit";
    case Outcome::readTimeout:
        return "readTimeout";
    case Outcome::cancelled:
        return "cancelled";
    case Outcome::otherError:
        return "other error";
    }
    return "?";
}

// Runs `call` and names how it ended.
template <class Call> Outcome outcomeOf(Call call) {
    // The value itself is dropped; callers that need it store it inside `call`. BrivaneError kinds
    // other than the two named count as otherError, as do foreign exceptions, so nothing escapes
    // into a bare std::thread, where it would end the process.
    try {
        call();
        return Outcome::value;
    } catch (const BrivaneError& error) {
        if (error.kind() == BrivaneError::Kind::limit) {
            return Outcome::limit;
        }
        if (error.kind() == BrivaneError::Kind::readTimeout) {
            return Outcome::readTimeout;
        }
        return Outcome::otherError;
    } catch (const CancellationError&) {
        return Outcome::cancelled;
    } catch (...) {
        return Outcome::otherError;
    }
}

// Counts operations that have started and lets a test wait for a number of them.
class StartCounter {
public:
    void started() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    void waitFor(int count) {
        // Waits for at least `count`, so starts that happened before the call are included and a
        // wake-up is not missed.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_ >= count; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// Four calls whose callers were cancelled up front: each takes a free slot, submits its operation and
// returns at once, while the operation stays blocked on `release` and keeps its slot.
struct SaturatedSlots {
    std::shared_ptr<Gate> release = std::make_shared<Gate>();
    std::shared_ptr<StartCounter> started = std::make_shared<StartCounter>();
    std::vector<std::unique_ptr<SerialQueue>> queues;

    SaturatedSlots() {
        std::stop_source cancelled;
        cancelled.request_stop();
        for (int i = 0; i < TimedFileRead::maximumActiveCalls; ++i) {
            // A queue for each call, because a serial queue runs one operation at a time and the
            // blocked ones would otherwise wait behind each other.
            queues.push_back(std::make_unique<SerialQueue>("test.saturate"));
            Outcome outcome = outcomeOf([&] {
                // The hour is there so that only the cancellation can end the call. The lambda
                // owns copies of the shared gate and counter, as it goes on running after
                // perform() has thrown.
                TimedFileRead::perform(1h, *queues.back(), cancelled.get_token(),
                                       [release = release, started = started] {
                                           started->started();
                                           release->wait();
                                       });
            });
            EXPECT_EQ(outcome, Outcome::cancelled);
        }
        // The cancelled callers are gone, yet the slots are still counted as taken. This is the
        // state the tests start from.
        EXPECT_EQ(TimedFileRead::activeCalls(), TimedFileRead::maximumActiveCalls);
    }
    // Lets the blocked operations return and waits until they have given their slots back.
    void free() {
        // The gate must open before the drain, which would otherwise wait for operations that
        // cannot return. Tests call this themselves and the destructor calls it again, so a second
        // call has to be harmless.
        release->open();
        for (auto& queue : queues) {
            drain(*queue);
        }
    }
    // Runs before the members are destroyed, so the queues are idle by then and a test that leaves
    // early does not keep the slots.
    ~SaturatedSlots() { free(); }
};

TEST(TimedFileRead, ReturnsTheOperationValueFromAnotherThread) {
    SerialQueue queue("test.value");
    std::stop_source stop;
    const auto caller = std::this_thread::get_id();

    auto ranOn =
        TimedFileRead::perform(5s, queue, stop.get_token(), [] { return std::this_thread::get_id(); });
    EXPECT_NE(ranOn, caller);

    auto text = TimedFileRead::perform(5s, platform::UtilityPool::shared(), stop.get_token(),
                                       [] { return std::string("listing"); });
    EXPECT_EQ(text, "listing");

    // Move-only operations and results.
    auto owned = std::make_unique<int>(7);
    // Neither the lambda nor its result can be copied, so this compiles only if perform() moves
    // both all the way through. 7 * 6 gives the 42 below.
    auto result = TimedFileRead::perform(5s, queue, stop.get_token(), [owned = std::move(owned)] {
        return std::make_unique<int>(*owned * 6);
    });
    EXPECT_EQ(*result, 42);

    bool ran = false;
    TimedFileRead::perform(5s, queue, stop.get_token(), [&ran] { ran = true; });
    EXPECT_TRUE(ran);

    // A deadline too far to compute is no deadline, not one in the past.
    EXPECT_EQ(TimedFileRead::perform(std::chrono::steady_clock::duration::max(), queue, stop.get_token(),
                                     [] { return 5; }),
              5);

    drain(queue);
    // The call on the shared pool gives its slot back on a pool thread of its own.
    EXPECT_EQ(test::settledCount(&TimedFileRead::activeCalls), 0);
}

TEST(TimedFileRead, PassesTheOperationErrorUnchanged) {
    SerialQueue queue("test.error");
    std::stop_source stop;
    try {
        TimedFileRead::perform(5s, queue, stop.get_token(),
                               []() -> int { throw std::system_error(ENOENT, std::generic_category()); });
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    // The library's own error type takes the same path as a foreign one. Its kind must stay
    // `changed` and not turn into one of the kinds perform() raises itself.
    try {
        TimedFileRead::perform(5s, queue, stop.get_token(),
                               [] { throw BrivaneError(BrivaneError::Kind::changed); });
        FAIL() << "no error";
    } catch (const BrivaneError& error) {
        EXPECT_EQ(error.kind(), BrivaneError::Kind::changed);
    }
    drain(queue);
    EXPECT_EQ(TimedFileRead::activeCalls(), 0);
}

TEST(TimedFileRead, FiveBlockedCallsGiveFourTimeoutsAndOneLimit) {
    constexpr auto timeout = 100ms;
    auto release = std::make_shared<Gate>();
    auto started = std::make_shared<StartCounter>();
    std::vector<std::unique_ptr<SerialQueue>> queues;
    for (int i = 0; i < 5; ++i) {
        queues.push_back(std::make_unique<SerialQueue>("test.five"));
    }
    // Sized in advance, with each thread writing only its own element, so no lock is needed and
    // the results can be read after the joins.
    std::vector<Outcome> outcomes(5);
    std::vector<std::chrono::steady_clock::duration> waited(5);
    std::vector<std::thread> callers;
    for (int i = 0; i < 5; ++i) {
        callers.emplace_back([&, i] {
            std::stop_source stop;
            const auto start = std::chrono::steady_clock::now();
            outcomes[i] = outcomeOf([&] {
                // Gate and counter are captured by value here: four of these operations are still
                // blocked when their callers have left this scope.
                return TimedFileRead::perform(timeout, *queues[i], stop.get_token(), [release, started] {
                    started->started();
                    release->wait();
                    return 1;
                });
            });
            waited[i] = std::chrono::steady_clock::now() - start;
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }

    int timeouts = 0;
    int limits = 0;
    for (int i = 0; i < 5; ++i) {
        timeouts += outcomes[i] == Outcome::readTimeout;
        limits += outcomes[i] == Outcome::limit;
        // This includes the call without a slot: it waits the full 100 ms for one to come free
        // before it reports the limit.
        EXPECT_GE(waited[i], timeout) << name(outcomes[i]) << " came before the deadline";
    }
    EXPECT_EQ(timeouts, 4);
    EXPECT_EQ(limits, 1);
    // The abandoned operations still run and still hold their slots.
    started->waitFor(4);
    EXPECT_EQ(TimedFileRead::activeCalls(), 4);

    release->open();
    // Draining the fifth queue as well gives an operation submitted by mistake the chance to show
    // up in the count below.
    for (auto& queue : queues) {
        drain(*queue);
    }
    EXPECT_EQ(started->count(), 4) << "the call that found no slot must never run";
    EXPECT_EQ(TimedFileRead::activeCalls(), 0);
}

TEST(TimedFileRead, LateResultIsDroppedAndTheSlotFreedOnlyWhenTheOperationReturns) {
    SerialQueue queue("test.late");
    auto release = std::make_shared<Gate>();
    // Counts operations that ran to their end, whether or not anyone still waited for their
    // result.
    auto returned = std::make_shared<std::atomic<int>>(0);
    std::stop_source stop;

    EXPECT_EQ(outcomeOf([&] {
                  return TimedFileRead::perform(50ms, queue, stop.get_token(), [release, returned] {
                      release->wait();
                      ++*returned;
                      return 42;
                  });
              }),
              Outcome::readTimeout);
    // The caller has its timeout, but the operation is still blocked and so keeps the slot.
    EXPECT_EQ(TimedFileRead::activeCalls(), 1);

    // Behind the hung operation on the same serial queue, the next call cannot start: it holds a slot
    // while it waits and times out too.
    EXPECT_EQ(outcomeOf([&] {
                  return TimedFileRead::perform(50ms, queue, stop.get_token(), [returned] {
                      ++*returned;
                      return 43;
                  });
              }),
              Outcome::readTimeout);
    EXPECT_EQ(TimedFileRead::activeCalls(), 2);
    EXPECT_EQ(returned->load(), 0);

    release->open();
    drain(queue);
    // Both operations ran, including the second, whose caller had given up before it could begin.
    // Once submitted, an operation is not withdrawn.
    EXPECT_EQ(returned->load(), 2);
    EXPECT_EQ(TimedFileRead::activeCalls(), 0);

    // The freed slots serve new calls.
    EXPECT_EQ(TimedFileRead::perform(5s, queue, stop.get_token(), [] { return 44; }), 44);
}

TEST(TimedFileRead, AlreadyCancelledCallerWithAFreeSlotStillRunsItsOperation) {
    SerialQueue queue("test.cancelled");
    auto release = std::make_shared<Gate>();
    auto started = std::make_shared<Gate>();
    std::stop_source stop;
    stop.request_stop();

    // Answered at once, although the operation cannot return before the gate opens.
    EXPECT_EQ(outcomeOf([&] {
                  TimedFileRead::perform(1h, queue, stop.get_token(), [release, started] {
                      started->open();
                      release->wait();
                  });
              }),
              Outcome::cancelled);
    // Returns only if the operation was really submitted. The stop ended the waiting, not the
    // work.
    started->wait();
    EXPECT_EQ(TimedFileRead::activeCalls(), 1);
    release->open();
    drain(queue);
    EXPECT_EQ(TimedFileRead::activeCalls(), 0);
}

TEST(TimedFileRead, WithoutAFreeSlotNothingIsSubmitted) {
    SaturatedSlots saturated;
    SerialQueue queue("test.no-slot");
    auto ran = std::make_shared<std::atomic<bool>>(false);

    std::stop_source cancelled;
    cancelled.request_stop();
    // The stop takes precedence over the missing slot: the answer is `cancelled` at once, not
    // `limit` after an hour.
    EXPECT_EQ(
        outcomeOf([&] { TimedFileRead::perform(1h, queue, cancelled.get_token(), [ran] { *ran = true; }); }),
        Outcome::cancelled);

    std::stop_source stop;
    const auto start = std::chrono::steady_clock::now();
    // Without a stop the caller waits its 30 ms for a slot and then learns that none was free.
    EXPECT_EQ(
        outcomeOf([&] { TimedFileRead::perform(30ms, queue, stop.get_token(), [ran] { *ran = true; }); }),
        Outcome::limit);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    saturated.free();
    // The slots are free again and the queue has been emptied, so an operation that had been
    // submitted would have run by now.
    drain(queue);
    EXPECT_FALSE(*ran);
    EXPECT_EQ(TimedFileRead::activeCalls(), 0);
}

TEST(TimedFileRead, CancellationEndsTheWaitForASlot) {
    SaturatedSlots saturated;
    SerialQueue queue("test.cancel-wait");
    auto ran = std::make_shared<std::atomic<bool>>(false);
    std::stop_source stop;
    Outcome outcome = Outcome::value;
    std::thread caller([&] {
        outcome =
            outcomeOf([&] { TimedFileRead::perform(1h, queue, stop.get_token(), [ran] { *ran = true; }); });
    });
    // The stop may arrive before the caller has begun to wait or during the wait. Both orders must
    // give the same outcome, so the test does not synchronise them.
    stop.request_stop();
    // The join is what allows the plain `outcome` to be read here.
    caller.join();
    EXPECT_EQ(outcome, Outcome::cancelled);

    saturated.free();
    drain(queue);
    EXPECT_FALSE(*ran);
    EXPECT_EQ(TimedFileRead::activeCalls(), 0);
}

TEST(TimedFileRead, CancellationAnswersTheCallerWhileTheOperationKeepsItsSlot) {
    SerialQueue queue("test.cancel-running");
    auto release = std::make_shared<Gate>();
    auto started = std::make_shared<Gate>();
    std::stop_source stop;
    Outcome outcome = Outcome::value;
    std::thread caller([&] {
        outcome = outcomeOf([&] {
            return TimedFileRead::perform(1h, queue, stop.get_token(), [release, started] {
                started->open();
                release->wait();
                return 1;
            });
        });
    });
    // The stop is sent only when the operation is known to be running, which sets this test apart
    // from the wait for a slot above.
    started->wait();
    stop.request_stop();
    caller.join();
    EXPECT_EQ(outcome, Outcome::cancelled);
    EXPECT_EQ(TimedFileRead::activeCalls(), 1);

    release->open();
    drain(queue);
    EXPECT_EQ(TimedFileRead::activeCalls(), 0);
}

// The operation's result, the deadline and a cancellation arriving at about the same moment: every
// call is answered exactly once, with a value only when it is the operation's own, and every slot comes
// back.
TEST(TimedFileRead, ResultDeadlineAndCancellationRaceStress) {
    constexpr int callers = 4;
    constexpr int callsPerCaller = 400;
    std::vector<std::unique_ptr<SerialQueue>> queues;
    for (int i = 0; i < callers; ++i) {
        queues.push_back(std::make_unique<SerialQueue>("test.race"));
    }
    auto invoked = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> answered{0};
    std::atomic<int> limits{0};
    std::atomic<int> wrongValues{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t) {
        threads.emplace_back([&, t] {
            // A fixed seed for each thread repeats the same delays in every run, though the
            // interleaving of the threads still varies.
            std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
            std::uniform_int_distribution<int> micros(0, 300);
            for (int i = 0; i < callsPerCaller; ++i) {
                std::stop_source stop;
                // Deadline and work are drawn from the same range of 0 to 300 microseconds, so
                // either can come first and they often lie close together.
                const auto timeout = std::chrono::microseconds(micros(random));
                const auto work = std::chrono::microseconds(micros(random));
                const bool cancelFromInside = i % 3 == 0;
                // Unique over all calls, for example 2 * 400 + 5 = 805 for the sixth call of the
                // third thread. A result delivered to the wrong call is therefore recognised.
                const int expected = t * callsPerCaller + i;
                int value = -1;
                Outcome outcome = outcomeOf([&] {
                    // The captures are copies because the operation can outlive this iteration.
                    // The copied stop source shares its state with `stop`, so a request made
                    // inside reaches the waiting caller; `mutable` is needed to call
                    // request_stop() on the copy.
                    value = TimedFileRead::perform(timeout, *queues[t], stop.get_token(), [=]() mutable {
                        ++*invoked;
                        const auto until = std::chrono::steady_clock::now() + work;
                        // Spins instead of sleeping, since a sleep may overrun such short times by
                        // more than their length.
                        while (std::chrono::steady_clock::now() < until) {
                        }
                        if (cancelFromInside) {
                            stop.request_stop();
                        }
                        return expected;
                    });
                });
                ++answered;
                // Possible even with as many callers as slots: operations abandoned by earlier
                // calls can still hold slots when the next call looks for one.
                limits += outcome == Outcome::limit;
                if (outcome == Outcome::value && value != expected) {
                    ++wrongValues;
                }
                if (outcome == Outcome::otherError) {
                    ++wrongValues;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (auto& queue : queues) {
        drain(*queue);
    }
    EXPECT_EQ(answered.load(), callers * callsPerCaller);
    EXPECT_EQ(wrongValues.load(), 0);
    // Of the 1600 calls only those that found no slot may leave their operation unrun. A stop
    // comes only from inside the call's own operation, so no call is cancelled while it waits for
    // a slot.
    EXPECT_EQ(invoked->load(), callers * callsPerCaller - limits.load());
    EXPECT_EQ(TimedFileRead::activeCalls(), 0);
}

TEST(TimedFileRead, CallStartedAheadAnswersAsPerformOrStartsNothingWithoutASlot) {
    SerialQueue queue("test.ahead");
    auto ran = std::make_shared<std::atomic<bool>>(false);
    {
        SaturatedSlots saturated;
        std::stop_source stop;
        // Unlike perform(), this does not wait for a slot. With an hour as the timeout and every
        // slot blocked, waiting would leave the test stuck here.
        EXPECT_FALSE(TimedFileRead::tryStart(1h, queue, stop.get_token(), [ran] {
            *ran = true;
            return 1;
        }));
        // Frees the slots and empties the queue before `ran` is checked, so an operation left
        // behind by the refused call would have had its chance to run.
        saturated.free();
        drain(queue);
        EXPECT_FALSE(*ran);
    }

    std::stop_source stop;
    auto value = TimedFileRead::tryStart(1h, queue, stop.get_token(), [] { return std::string("listed"); });
    ASSERT_TRUE(value);
    EXPECT_EQ(value->await(), "listed");

    // Blocked operations: the deadline, counted from the start, and the caller's cancellation answer
    // the waiter while each operation keeps its slot until it returns.
    auto release = std::make_shared<Gate>();
    // A second queue, so that the operation to be cancelled is not stuck behind the blocked one on
    // the first.
    SerialQueue other("test.ahead-other");
    auto late = TimedFileRead::tryStart(30ms, queue, stop.get_token(), [release] {
        release->wait();
        return 1;
    });
    std::stop_source cancel;
    auto cancelled = TimedFileRead::tryStart(1h, other, cancel.get_token(), [release] {
        release->wait();
        return 2;
    });
    ASSERT_TRUE(late && cancelled);
    // Sleeps past the 30 ms deadline before anyone awaits the call. Were the deadline counted from
    // await(), the call would not be answered yet in the next line.
    std::this_thread::sleep_for(40ms);
    EXPECT_TRUE(late->answered());
    EXPECT_EQ(outcomeOf([&] { late->await(); }), Outcome::readTimeout);
    EXPECT_FALSE(cancelled->answered());
    cancel.request_stop();
    EXPECT_EQ(outcomeOf([&] { cancelled->await(); }), Outcome::cancelled);
    // Both waiters have their answers, but the gate is still closed, so both slots remain taken.
    EXPECT_EQ(TimedFileRead::activeCalls(), 2);
    release->open();
    drain(queue);
    drain(other);
    EXPECT_EQ(test::settledCount([] { return TimedFileRead::activeCalls(); }), 0);
}

} // namespace
} // namespace brivane
