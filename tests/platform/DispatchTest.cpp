/*
 * Runs serial queues, the thread pool that carries them and the cancellable sleep with real
 * threads. Order is mostly forced with gates, which hold an item at a known point, and with
 * drains, which wait for a queue's earlier items before results are read. A broken guarantee
 * therefore often shows as a test that hangs, not as a failed assertion.
 */
#include "platform/Dispatch.h"
#include "platform/Cancellation.h"

#include "support/Blocking.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace brivane::platform {
namespace {

using test::drain;
using test::Gate;

// Linux lists one directory per thread here, named by its number. Testing the first character
// leaves out "." and "..", so a process with a single thread gives 1.
std::size_t threadsOfProcess() {
    std::size_t count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    while (const dirent* entry = ::readdir(tasks)) {
        count += entry->d_name[0] != '.';
    }
    ::closedir(tasks);
    return count;
}

TEST(SerialQueue, RunsItemsOneAtATimeInSubmissionOrder) {
    SerialQueue queue("test.order");
    std::vector<int> order; // written only by the queue's items: a data race if two overlapped
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    constexpr int perThread = 500;
    std::vector<std::thread> producers;
    for (int producer = 0; producer < 4; ++producer) {
        producers.emplace_back([&, producer] {
            for (int i = 0; i < perThread; ++i) {
                // The value is computed at submission and carries its producer: item 7 of producer
                // 2 is 2 * 500 + 7 = 1007, and 1007 / 500 gives 2 again below.
                queue.async([&, value = producer * perThread + i] {
                    // fetch_add returns the count before the addition, so anything but 0 means
                    // another item had entered and not yet left.
                    if (inside.fetch_add(1) != 0) {
                        overlapped = true;
                    }
                    order.push_back(value);
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    // The producers are joined first, so all 2000 items are already submitted when the drain
    // begins.
    drain(queue);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 4u * perThread);
    // Each producer's items ran in the order it submitted them.
    std::vector<int> last(4, -1);
    for (int value : order) {
        int producer = value / perThread;
        // Only items of the same producer are compared, as the producers may interleave freely.
        // Starting from -1 lets the first value of producer 0, which is 0, pass.
        EXPECT_GT(value, last[producer]);
        last[producer] = value;
    }
}

TEST(SerialQueue, IdleQueuesOwnNoThreadAndHundredsCanExist) {
    UtilityPool pool;
    const std::size_t before = threadsOfProcess();
    // Declared after the pool, so the queues are destroyed while the pool they were given still
    // exists.
    std::vector<std::unique_ptr<SerialQueue>> queues;
    for (int i = 0; i < 500; ++i) {
        queues.push_back(std::make_unique<SerialQueue>("test.many", pool));
    }
    EXPECT_EQ(threadsOfProcess(), before);
    EXPECT_EQ(pool.threadCount(), 0u);

    std::atomic<int> ran{0};
    // All queues get their item before the first drain, so the 500 of them share the pool at once.
    for (auto& queue : queues) {
        queue->async([&ran] { ++ran; });
    }
    for (auto& queue : queues) {
        drain(*queue);
    }
    EXPECT_EQ(ran.load(), 500);
}

TEST(SerialQueue, BlockedItemHoldsBackOnlyItsOwnQueue) {
    SerialQueue blocked("test.blocked");
    SerialQueue other("test.other");
    Gate release;
    Gate started;
    std::atomic<bool> behindRan{false};
    blocked.async([&] {
        started.open();
        release.wait();
    });
    blocked.async([&] { behindRan = true; });
    // Without this wait the first item might not have begun, and the later check of behindRan
    // would say nothing about a blocked queue.
    started.wait();

    Gate otherRan;
    other.async([&] { otherRan.open(); });
    otherRan.wait();
    EXPECT_FALSE(behindRan);

    release.open();
    drain(blocked);
    EXPECT_TRUE(behindRan);
}

TEST(SerialQueue, ItemsStillRunAfterTheQueueIsDestroyed) {
    // The items share ownership of the gates. The wait on the last gate can return while its item
    // is still inside open(), and the item's own reference keeps the gate alive until then.
    auto release = std::make_shared<Gate>();
    auto last = std::make_shared<Gate>();
    {
        SerialQueue queue("test.destroyed");
        queue.async([release] { release->wait(); });
        queue.async([last] { last->open(); });
    }
    // The gate opens only after the queue object is gone, so both items are unfinished when it is
    // destroyed. A destructor that waited for them would never return.
    release->open();
    last->wait();
    SUCCEED();
}

TEST(UtilityPool, GrowsWhileAllItsThreadsAreBlocked) {
    Gate release;
    {
        UtilityPool pool(UtilityPool::Options{2, std::chrono::milliseconds(5), std::chrono::seconds(10)});
        constexpr int blockedItems = 8;
        std::atomic<int> blockedNow{0};
        for (int i = 0; i < blockedItems; ++i) {
            pool.async([&] {
                ++blockedNow;
                release.wait();
            });
        }
        // Only a grown pool can run this one while the eight are stuck.
        Gate ran;
        pool.async([&] { ran.open(); });
        ran.wait();
        // Read while the gate is still closed, so no thread holding a blocked item can have ended
        // yet.
        EXPECT_GT(pool.threadCount(), 2u);
        // The pool's destructor finishes its items, so the gate has to open before this scope
        // ends.
        release.open();
    }
}

TEST(UtilityPool, DestructionRunsEveryQueuedItem) {
    std::atomic<int> ran{0};
    {
        UtilityPool pool(UtilityPool::Options{1, std::chrono::milliseconds(20), std::chrono::seconds(10)});
        for (int i = 0; i < 200; ++i) {
            pool.async([&ran] { ++ran; });
        }
    }
    // Nothing waits for the items explicitly: the destructor must have run all 200 before the
    // scope was left.
    EXPECT_EQ(ran.load(), 200);
}

TEST(UtilityPool, IdleThreadsEndAndComeBackOnDemand) {
    UtilityPool pool(UtilityPool::Options{2, std::chrono::milliseconds(20), std::chrono::milliseconds(30)});
    Gate first;
    pool.async([&] { first.open(); });
    first.wait();
    // Waits for the idle timeout to end the thread, looking again until it has.
    std::stop_token never;
    while (pool.threadCount() != 0) {
        // A default-constructed token has no stop source, so this sleep cannot be cancelled.
        sleepFor(std::chrono::milliseconds(10), never);
    }
    Gate second;
    pool.async([&] { second.open(); });
    second.wait();
    EXPECT_EQ(pool.threadCount(), 1u);
}

TEST(SleepFor, SleepsTheWholeDurationOnTheMonotonicClock) {
    std::stop_source source;
    const auto start = std::chrono::steady_clock::now();
    sleepFor(std::chrono::milliseconds(30), source.get_token());
    // Only the lower bound is tested, since a busy machine may wake the thread much later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(SleepFor, ThrowsCancellationWhenStoppedBeforeOrDuring) {
    std::stop_source already;
    already.request_stop();
    // Even a sleep of no length has to look at the token before it returns.
    EXPECT_THROW(sleepFor(std::chrono::seconds(0), already.get_token()), CancellationError);
    EXPECT_THROW(sleepFor(std::chrono::hours(1), already.get_token()), CancellationError);

    // A sleep of an hour ends as soon as its token is stopped, whether the stop comes before the
    // sleeper starts or while it sleeps.
    std::stop_source during;
    std::atomic<bool> cancelled{false};
    std::thread sleeper([&] {
        try {
            sleepFor(std::chrono::hours(1), during.get_token());
        } catch (const CancellationError&) {
            cancelled = true;
        }
    });
    during.request_stop();
    // The join comes before the flag is read, and it returns promptly only if the stop cuts the
    // hour short.
    sleeper.join();
    EXPECT_TRUE(cancelled);
}

} // namespace
} // namespace brivane::platform
