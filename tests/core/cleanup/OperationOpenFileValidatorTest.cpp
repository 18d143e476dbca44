/*
 * Drives the open-file validator with a recording checker and a clock moved by hand, so each test
 * can tell from the recorded calls whether an answer was reused or asked for anew. A question
 * names one file and the upcoming ones; the validator asks the checker about the upcoming files in
 * one batch and serves later questions from that answer while it is fresh. A checker that gives no
 * batch answer is asked file by file instead.
 */
#include "core/cleanup/OperationOpenFileValidator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace brivane {
namespace {

using namespace std::chrono_literals;
using platform::FileUrl;

FileUrl file(int index) {
    return FileUrl::fromPath("/home/u/.cache/f" + std::to_string(index));
}

// Half-open range: files(2, 1) holds only file 2, and a count of zero gives an empty list.
std::vector<FileUrl> files(int from, int count) {
    std::vector<FileUrl> list;
    for (int index = from; index < from + count; ++index) {
        list.push_back(file(index));
    }
    return list;
}

// Answers every batch with the files it was not told are open, and records what it was asked.
class FakeChecker : public OpenFileChecking {
public:
    bool batches = true;
    std::set<FileUrl> open;
    std::vector<std::vector<FileUrl>> batchCalls;
    std::vector<FileUrl> singleCalls;

    bool isClosed(const FileUrl& url, const std::stop_token&) override {
        singleCalls.push_back(url);
        return !open.contains(url);
    }
    std::optional<std::set<FileUrl>> closedURLs(const std::vector<FileUrl>& urls,
                                                const std::stop_token& stop) override {
        // Recorded before the batches switch is looked at, so a refused batch is counted too.
        batchCalls.push_back(urls);
        if (!batches) {
            return OpenFileChecking::closedURLs(urls, stop);
        }
        std::set<FileUrl> closed;
        for (const auto& url : urls) {
            if (!open.contains(url)) {
                closed.insert(url);
            }
        }
        return closed;
    }
};

struct ManualClock {
    std::chrono::steady_clock::time_point now{};
    OperationOpenFileValidator::Clock function() {
        // The function reads this object's time on each call, so the clock must stay in place for
        // as long as the validator uses it.
        return [this] { return now; };
    }
};

TEST(OperationOpenFileValidator, ReusesOneBatchForHalfASecondThenAsksAgain) {
    FakeChecker checker;
    checker.open = {file(1)};
    ManualClock clock;
    OperationOpenFileValidator validator(checker, clock.function());
    const std::stop_token stop;
    const auto upcoming = files(0, 3);

    EXPECT_TRUE(validator.isClosed(file(0), upcoming, stop));
    clock.now += 200ms;
    // File 1 is in the first batch and was open then, so the cached answer is no.
    EXPECT_FALSE(validator.isClosed(file(1), files(1, 2), stop));
    clock.now += 300ms; // exactly half a second after the answer: still reused
    EXPECT_TRUE(validator.isClosed(file(2), files(2, 1), stop));
    ASSERT_EQ(checker.batchCalls.size(), 1u);
    EXPECT_EQ(checker.batchCalls[0], upcoming);

    // Now 501 ms after the answer. Age counts from the answer itself, and the reuse in between did
    // not extend it.
    clock.now += 1ms;
    EXPECT_TRUE(validator.isClosed(file(2), files(2, 1), stop));
    ASSERT_EQ(checker.batchCalls.size(), 2u);
    EXPECT_EQ(checker.batchCalls[1], files(2, 1));
    EXPECT_TRUE(checker.singleCalls.empty());
}

TEST(OperationOpenFileValidator, AFileOutsideTheCachedBatchStartsANewOne) {
    FakeChecker checker;
    ManualClock clock;
    OperationOpenFileValidator validator(checker, clock.function());
    const std::stop_token stop;

    EXPECT_TRUE(validator.isClosed(file(0), files(0, 2), stop));
    // The clock has not moved, so only the missing file can be the cause of the second batch.
    EXPECT_TRUE(validator.isClosed(file(5), files(5, 2), stop));
    ASSERT_EQ(checker.batchCalls.size(), 2u);
    EXPECT_EQ(checker.batchCalls[1], files(5, 2));
}

TEST(OperationOpenFileValidator, AsksAboutTheFirst32UpcomingFilesOnly) {
    FakeChecker checker;
    ManualClock clock;
    OperationOpenFileValidator validator(checker, clock.function());
    const std::stop_token stop;
    const auto upcoming = files(0, 40);

    EXPECT_TRUE(validator.isClosed(file(0), upcoming, stop));
    ASSERT_EQ(checker.batchCalls.size(), 1u);
    EXPECT_EQ(checker.batchCalls[0], files(0, 32));

    // A file beyond the first 32 of the list it is asked with is not in its own batch: open.
    const auto late = file(99);
    auto list = files(0, 32);
    list.push_back(late);
    // File 99 stands 33rd in its list. It is not in the cached batch, so a new one is asked for,
    // which again stops at file 31; without an answer the file counts as not closed.
    EXPECT_FALSE(validator.isClosed(late, list, stop));
    ASSERT_EQ(checker.batchCalls.size(), 2u);
    EXPECT_EQ(checker.batchCalls[1], files(0, 32));
}

TEST(OperationOpenFileValidator, ACheckerWithoutBatchesIsAskedFileByFileForTheRestOfTheRun) {
    FakeChecker checker;
    checker.batches = false;
    checker.open = {file(1)};
    ManualClock clock;
    OperationOpenFileValidator validator(checker, clock.function());
    const std::stop_token stop;

    EXPECT_TRUE(validator.isClosed(file(0), files(0, 3), stop));
    EXPECT_FALSE(validator.isClosed(file(1), files(1, 2), stop));
    // Far beyond the half second of reuse, yet no second batch is tried: the refusal is remembered
    // without a time limit.
    clock.now += 10s;
    EXPECT_TRUE(validator.isClosed(file(2), files(2, 1), stop));
    EXPECT_EQ(checker.batchCalls.size(), 1u);
    EXPECT_EQ(checker.singleCalls, files(0, 3));
}

} // namespace
} // namespace brivane
