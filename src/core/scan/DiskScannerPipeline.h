#pragma once

#include "core/index/ScanIndex.h"
#include "core/rules/Intelligence.h"
#include "core/scan/ScanTimings.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace brivane {

// Adds the time from its construction to its destruction to a figure, when there is one to fill:
// the scan's timings are taken only when a caller asks for them.
class Stopwatch {
public:
    explicit Stopwatch(double* figure) : figure_(figure) {
        if (figure_ != nullptr) {
            start_ = std::chrono::steady_clock::now();
        }
    }
    ~Stopwatch() {
        if (figure_ != nullptr) {
            *figure_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        }
    }
    Stopwatch(const Stopwatch&) = delete;
    Stopwatch& operator=(const Stopwatch&) = delete;

private:
    double* figure_;
    std::chrono::steady_clock::time_point start_;
};

// Stores the records of one scan so that the walk, the classification rules and SQLite overlap.
//
// The walking thread hands in, in walk order, each visited directory and each regular file (as the
// unclassified record the walk builds) and marks every batch boundary at which the index commits.
// Worker threads classify and encode the records of a finished batch; one writer thread inserts the
// batches into the index strictly in walk order and commits at each boundary, exactly where the walk
// asked. The index therefore ends up as a walk that wrote every row itself would leave it.
//
// While the pipeline runs, only its writer thread uses the index. Failures of single rows come back
// through `takeFailures`; `finish` waits until every row handed in is written and stops the threads.
//
// Once a commit has failed, or a failure has cost the index its write transaction, the writer writes
// nothing more: every later commit would wait for the same lock or meet the same full disk, and rows
// written after a lost transaction could not be kept apart from it. What was handed in afterwards is
// dropped; `commitFailure` tells the walk, which leaves as it does for a failed commit.
class ScanRecordPipeline {
public:
    struct Failure {
        std::string path;
        std::exception_ptr error;
    };

    // Classification uses `engine`; a record marked analysis-only gets that verdict after it.
    // `timings` (optional) receives the busy seconds of the stages. `cancelled` is asked, on the
    // walking thread, every `pollInterval` while the walk waits for the writer.
    ScanRecordPipeline(ScanIndex& index, const CleanupRuleEngine& engine, ScanTimings* timings,
                       std::function<bool()> cancelled);
    ~ScanRecordPipeline();
    ScanRecordPipeline(const ScanRecordPipeline&) = delete;
    ScanRecordPipeline& operator=(const ScanRecordPipeline&) = delete;

    void addDirectory(const platform::FileUrl& url, const FileIdentity& identity);
    // `analysisOnly`: the file has no cleanup root; after classification it becomes "analysis-only".
    void addFile(FileRecord record, bool analysisOnly);
    // A batch boundary, where the walk polls its control: every `commitPointsPerCommit`th of them the
    // writer commits after the rows handed in so far. Waits while too many batches are still on their
    // way, so that memory stays bounded; throws platform::CancellationError when the scan is cancelled
    // during that wait.
    void commitPoint();
    // Waits until every row is written (or dropped after a failed commit), then stops the threads.
    // A cancellation during the wait only shortens it: the index gives up the lock waits of the writer.
    // Idempotent.
    void finish();

    // Rows that could not be stored, with their errors, since the last call.
    std::vector<Failure> takeFailures();
    // The failure that stopped the writer (a failed commit, or the failure that lost the index's
    // write transaction), or nothing. It stays once it is set.
    std::exception_ptr commitFailure() const;
    // True when that failure took the index's write transaction with it: rows the walk handed in
    // before it are not in the index.
    bool writesLost() const;

    static constexpr std::chrono::milliseconds pollInterval{20};
    // Nothing reads an index before its scan has returned, so a commit only bounds what a crash of
    // the scan loses. Each commit writes every page its transaction changed, and the leaves of the
    // path and identity keys change in every one: committing every 64th boundary (16,384 entries)
    // writes each of those pages once where it wrote it up to 64 times.
    static constexpr std::uint64_t commitPointsPerCommit = 64;

private:
    struct Item {
        bool directory = false;
        bool analysisOnly = false;
        FileRecord record;
        std::unique_ptr<IndexRow> row;
        std::exception_ptr error;
    };
    struct Batch {
        std::vector<Item> items;
        bool commitAfter = false;
        bool prepared = false;
    };

    void seal(bool commitAfter);
    void prepareLoop(std::stop_token stop);
    void writeLoop();
    void prepare(Batch& batch, IndexRowEncoder& encoder, double& classifySeconds, double& encodeSeconds);
    void write(Batch& batch, double& writeSeconds, double& commitSeconds);
    // Writes one item by itself; false when the writer has stopped.
    bool writeItem(Item& item);
    // Stops the writer after `error`; called on the writer thread.
    void stopWriting(std::exception_ptr error);
    // Waits on `drained_` until `ready` holds, asking `cancelled_` between waits; true when it was
    // cancelled (the condition may not hold then).
    template <class Ready> bool waitPolling(std::unique_lock<std::mutex>& guard, Ready ready);

    // Batches sealed and not yet written, beyond which `commitPoint` waits: enough to keep the
    // workers and the writer busy through an uneven stretch of the walk, few enough that the records
    // on their way take little memory beside SQLite's page cache.
    static constexpr std::size_t maximumBatchesInFlight = 32;

    ScanIndex& index_;
    const CleanupRuleEngine& engine_;
    ScanTimings* timings_;
    std::function<bool()> cancelled_;

    std::vector<Item> current_;
    std::uint64_t commitPoints_ = 0;

    mutable std::mutex lock_;
    // Each thread waits on its own condition and is woken only while it waits: the workers for a
    // sealed batch, the writer for the front batch to be prepared, the walk for room in flight or the
    // writer's end.
    std::condition_variable workReady_;
    std::condition_variable writable_;
    std::condition_variable drained_;
    std::size_t idleWorkers_ = 0;
    bool writerWaiting_ = false;
    bool walkWaiting_ = false;
    // Written batches, freed by a worker instead of the writer, which has SQLite to feed.
    std::vector<std::unique_ptr<Batch>> spent_;
    // Sealed batches in walk order; `front_` is the sequence number of the first of them.
    std::deque<std::unique_ptr<Batch>> batches_;
    std::uint64_t front_ = 0;
    std::uint64_t nextToPrepare_ = 0;
    bool closing_ = false;
    std::vector<Failure> failures_;
    std::exception_ptr commitFailure_;
    bool writesLost_ = false;
    bool writerDone_ = false;
    double classifySeconds_ = 0;
    double encodeSeconds_ = 0;

    // The writer's buffers for a run of file rows, reused from one batch to the next.
    std::vector<const IndexRow*> runRows_;
    std::vector<Item*> runItems_;
    std::vector<bool> runAdded_;
    std::vector<const FileIdentity*> directories_;

    std::vector<std::jthread> workers_;
    std::thread writer_;
    bool finished_ = false;
};

} // namespace brivane
