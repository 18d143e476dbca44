/*
 * Moves visited files and directories from the walking thread into the scan index. The walk
 * gathers items and seals them into a queue of batches, several workers classify and encode
 * batches in parallel, and a single writer stores them in queue order, so the index sees the
 * walk's order whichever worker finishes first. One mutex guards the queue, its counters and the
 * failure state, while a batch's contents are touched by one stage at a time. The commitPoint
 * method also holds the walk back when the queue grows long, and finish drains the queue, joins
 * the threads and completes the timings.
 */
#include "core/scan/DiskScannerPipeline.h"

#include "platform/Cancellation.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace brivane {

namespace {

// Threads that classify and encode: the rules are plain computation, so a few cores share them.
unsigned workerCount() {
    // The library may report 0 when the core count is unknown; that counts as one core.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Leaves two cores for the walk and the writer: 8 cores give min(6, 4) = 4 workers, 4 give 2,
    // and 2 give 1.
    return std::clamp(cores > 2 ? cores - 2 : 1u, 1u, 4u);
}

constexpr std::size_t itemsPerBatch = 256;

} // namespace

ScanRecordPipeline::ScanRecordPipeline(ScanIndex& index, const CleanupRuleEngine& engine,
                                       ScanTimings* timings, std::function<bool()> cancelled)
    : index_(index), engine_(engine), timings_(timings), cancelled_(std::move(cancelled)) {
    current_.reserve(itemsPerBatch);
    writer_ = std::thread([this] { writeLoop(); });
    const unsigned count = workerCount();
    for (unsigned i = 0; i < count; ++i) {
        workers_.emplace_back([this](std::stop_token stop) { prepareLoop(stop); });
    }
}

// Also covers a walk left by an exception, such as the one from commitPoint: what was queued is
// still drained. After an explicit finish this does nothing.
ScanRecordPipeline::~ScanRecordPipeline() {
    finish();
}

// The identity is what the index stores; the url only names the directory if storing it fails.
// Unlike addFile, this does not check the batch size.
void ScanRecordPipeline::addDirectory(const platform::FileUrl& url, const FileIdentity& identity) {
    Item item;
    item.directory = true;
    item.record.url = url;
    item.record.identity = identity;
    current_.push_back(std::move(item));
}

void ScanRecordPipeline::addFile(FileRecord record, bool analysisOnly) {
    Item item;
    item.analysisOnly = analysisOnly;
    item.record = std::move(record);
    current_.push_back(std::move(item));
    // Batch boundaries come every 256 visited entries; this only bounds a batch should they not.
    if (current_.size() >= 4 * itemsPerBatch) {
        // Passing false keeps this seal out of the commit count, so 1,024 items close a batch
        // without asking for a commit.
        seal(false);
    }
}

// Returns false once `ready` holds and true on cancellation, with the lock held either way. The
// callback runs unlocked so that workers and writer can go on meanwhile. After a cancellation
// `ready` is not tested again, so a caller that must see it hold has to call once more, as finish
// does.
template <class Ready>
bool ScanRecordPipeline::waitPolling(std::unique_lock<std::mutex>& guard, Ready ready) {
    while (!ready()) {
        walkWaiting_ = true;
        const bool done = drained_.wait_for(guard, pollInterval, ready);
        walkWaiting_ = false;
        if (done) {
            return false;
        }
        guard.unlock();
        const bool cancelled = cancelled_ && cancelled_();
        guard.lock();
        if (cancelled) {
            return true;
        }
    }
    return false;
}

void ScanRecordPipeline::commitPoint() {
    // An empty batch is sealed too, so a commit that is due still travels through the queue behind
    // the rows it follows.
    seal(++commitPoints_ % commitPointsPerCommit == 0);
    std::unique_lock guard(lock_);
    // A batch leaves the queue only after it is written, so the limit counts the one being written
    // as well as those waiting. On cancellation the batch just sealed stays queued for finish to
    // drain.
    if (waitPolling(guard, [this] { return batches_.size() <= maximumBatchesInFlight; })) {
        throw platform::CancellationError();
    }
}

void ScanRecordPipeline::seal(bool commitAfter) {
    auto batch = std::make_unique<Batch>();
    batch->items = std::move(current_);
    batch->commitAfter = commitAfter;
    current_.clear();
    current_.reserve(itemsPerBatch);
    bool wake = false;
    {
        std::lock_guard guard(lock_);
        batches_.push_back(std::move(batch));
        // Read under the lock: a worker counts itself idle only after finding nothing to do under
        // that same lock, so no wake-up is lost. Notifying after the unlock spares the woken
        // worker an immediate block.
        wake = idleWorkers_ > 0;
    }
    if (wake) {
        workReady_.notify_one();
    }
}

void ScanRecordPipeline::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (!current_.empty()) {
        seal(false);
    }
    {
        std::unique_lock guard(lock_);
        // Set only after the last seal, so a thread that sees it knows that no further batch will
        // come.
        closing_ = true;
        workReady_.notify_all();
        writable_.notify_all();
        // A cancellation only makes the writer's lock waits end sooner; what it still holds is
        // written or, after a failed commit, dropped.
        while (waitPolling(guard, [this] { return writerDone_; })) {
        }
    }
    writer_.join();
    for (std::jthread& worker : workers_) {
        worker.join();
    }
    workers_.clear();
    spent_.clear();
    // Workers add their seconds as they exit, so these sums are complete only after the joins.
    if (timings_ != nullptr) {
        timings_->classifySeconds += classifySeconds_;
        timings_->encodeSeconds += encodeSeconds_;
    }
}

// The stop token is not consulted: a worker leaves only when the pipeline is closing and no batch
// is unclaimed. Each queued batch is thus marked prepared, without which the writer would wait for
// ever.
void ScanRecordPipeline::prepareLoop(std::stop_token) {
    IndexRowEncoder encoder;
    double classifySeconds = 0;
    double encodeSeconds = 0;
    std::vector<std::unique_ptr<Batch>> spent;
    while (true) {
        Batch* batch = nullptr;
        bool skip = false;
        {
            std::unique_lock guard(lock_);
            // Batches are numbered in queue order and front_ is the number of the first one
            // queued. With front_ at 10 and three batches queued, number 12 is batches_[2], while
            // 13 has yet to be sealed.
            const auto ready = [this] { return closing_ || nextToPrepare_ < front_ + batches_.size(); };
            if (!ready()) {
                ++idleWorkers_;
                workReady_.wait(guard, ready);
                --idleWorkers_;
            }
            // Takes over the written batches, so that their many records are freed below without
            // holding the lock.
            spent.swap(spent_);
            if (nextToPrepare_ >= front_ + batches_.size()) {
                break; // closing, and nothing is left to prepare
            }
            batch = batches_[nextToPrepare_ - front_].get();
            ++nextToPrepare_;
            // After a stop the batch is still marked prepared, merely without the work, so that
            // the queue can drain.
            skip = commitFailure_ != nullptr;
        }
        spent.clear();
        if (!skip) {
            prepare(*batch, encoder, classifySeconds, encodeSeconds);
        }
        bool wake = false;
        {
            std::lock_guard guard(lock_);
            batch->prepared = true;
            // The writer waits for the front batch alone: finishing 12 while 10 is pending wakes
            // nobody. The batch must not be touched after this block, as the writer may then
            // retire it.
            wake = writerWaiting_ && batches_.front().get() == batch;
        }
        if (wake) {
            writable_.notify_one();
        }
    }
    spent.clear();
    std::lock_guard guard(lock_);
    classifySeconds_ += classifySeconds;
    encodeSeconds_ += encodeSeconds;
}

// Runs without the lock, on a batch that one worker has claimed. An exception is kept in its item
// and reported by the writer in that item's turn, so one bad file does not cost the others.
void ScanRecordPipeline::prepare(Batch& batch, IndexRowEncoder& encoder, double& classifySeconds,
                                 double& encodeSeconds) {
    const bool timed = timings_ != nullptr;
    // One date for the batch: its files are classified within milliseconds of each other, and the
    // rules' ages are whole days. Each phase is timed over the whole batch, not per file.
    const Date now = Date::now();
    {
        Stopwatch watch(timed ? &classifySeconds : nullptr);
        for (Item& item : batch.items) {
            if (item.directory) {
                continue;
            }
            try {
                engine_.classifyInPlace(item.record, now);
                // Must follow the classification, whose risk, rule and explanation it replaces.
                if (item.analysisOnly) {
                    item.record.risk = RiskLevel::protected_;
                    item.record.ruleID = "analysis-only";
                    item.record.explanationKey = "reason.analysisOnly";
                }
            } catch (...) {
                item.error = std::current_exception();
            }
        }
    }
    Stopwatch watch(timed ? &encodeSeconds : nullptr);
    for (Item& item : batch.items) {
        if (item.directory || item.error) {
            continue;
        }
        try {
            item.row = std::make_unique<IndexRow>(encoder.encode(item.record));
        } catch (...) {
            item.error = std::current_exception();
        }
    }
}

void ScanRecordPipeline::writeLoop() {
    double writeSeconds = 0;
    double commitSeconds = 0;
    while (true) {
        Batch* batch = nullptr;
        {
            std::unique_lock guard(lock_);
            const auto ready = [this] {
                return (!batches_.empty() && batches_.front()->prepared) || (closing_ && batches_.empty());
            };
            if (!ready()) {
                writerWaiting_ = true;
                writable_.wait(guard, ready);
                writerWaiting_ = false;
            }
            if (batches_.empty()) {
                break;
            }
            // The pointer stays valid without the lock, since only this thread removes batches and
            // the queue owns them through pointers.
            batch = batches_.front().get();
        }
        write(*batch, writeSeconds, commitSeconds);
        bool wake = false;
        {
            std::lock_guard guard(lock_);
            // Freed by a worker; when none will run again, at the end.
            spent_.push_back(std::move(batches_.front()));
            batches_.pop_front();
            // Changes together with the pop; otherwise the workers' numbers would point at the
            // wrong batches.
            ++front_;
            wake = walkWaiting_;
        }
        if (wake) {
            drained_.notify_one();
        }
    }
    if (timings_ != nullptr) {
        timings_->writeSeconds += writeSeconds;
        timings_->commitSeconds += commitSeconds;
    }
    {
        std::lock_guard guard(lock_);
        writerDone_ = true;
    }
    drained_.notify_all();
}

// Keeps the first error, from which point later batches are dropped. A failed flush can stop the
// writing without the transaction being lost, so that is recorded separately.
void ScanRecordPipeline::stopWriting(std::exception_ptr error) {
    std::lock_guard guard(lock_);
    if (!commitFailure_) {
        commitFailure_ = std::move(error);
    }
    writesLost_ = writesLost_ || index_.transactionLost();
}

// Returns false only when writing must stop altogether; a failure of this one item is recorded and
// still gives true.
bool ScanRecordPipeline::writeItem(Item& item) {
    try {
        if (item.directory) {
            index_.visitDirectory(item.record.identity);
        } else if (item.error) {
            std::rethrow_exception(item.error);
        } else {
            index_.insert(*item.row);
        }
    } catch (...) {
        if (index_.transactionLost()) {
            // Not this row's failure alone: the whole open transaction is gone.
            stopWriting(std::current_exception());
            return false;
        }
        try {
            throw;
        } catch (const platform::CancellationError&) {
            // A row refused because the scan is being cancelled: the walk stops at its own
            // checkpoint, and what was stored before stays.
        } catch (...) {
            std::lock_guard guard(lock_);
            failures_.push_back(Failure{item.record.url.path(), std::current_exception()});
        }
    }
    return true;
}

void ScanRecordPipeline::write(Batch& batch, double& writeSeconds, double& commitSeconds) {
    const bool timed = timings_ != nullptr;
    {
        std::lock_guard guard(lock_);
        if (commitFailure_) {
            return; // the writer has stopped: the batch is dropped
        }
    }
    {
        Stopwatch watch(timed ? &writeSeconds : nullptr);
        // The files go in runs of many rows per statement, in walk order; the directories, whose rows
        // are a table of their own, after them in theirs. A run whose statement fails is written again
        // one row at a time, so that only the rows that fail are reported.
        std::vector<const IndexRow*>& run = runRows_;
        // Parallel to `run`: the item at the same position owns the row, which lets the retry
        // report a failure with its path.
        std::vector<Item*>& runItems = runItems_;
        run.clear();
        runItems.clear();
        const auto writeRun = [&]() -> bool {
            if (run.empty()) {
                return true;
            }
            try {
                index_.insertAll(run, runAdded_);
            } catch (...) {
                if (index_.transactionLost()) {
                    stopWriting(std::current_exception());
                    return false;
                }
                for (Item* item : runItems) {
                    if (!writeItem(*item)) {
                        return false;
                    }
                }
            }
            run.clear();
            runItems.clear();
            return true;
        };
        for (Item& item : batch.items) {
            if (item.directory) {
                continue;
            }
            if (item.error) {
                // Writes the run gathered so far first, keeping failures in walk order: for A, B
                // with an error, and C, A is stored, B is reported and C starts a new run.
                if (!writeRun() || !writeItem(item)) {
                    return;
                }
                continue;
            }
            run.push_back(item.row.get());
            runItems.push_back(&item);
        }
        if (!writeRun()) {
            return;
        }
        std::vector<const FileIdentity*>& directories = directories_;
        directories.clear();
        for (const Item& item : batch.items) {
            if (item.directory) {
                directories.push_back(&item.record.identity);
            }
        }
        try {
            index_.visitDirectories(directories);
        } catch (...) {
            if (index_.transactionLost()) {
                stopWriting(std::current_exception());
                return;
            }
            for (Item& item : batch.items) {
                if (item.directory && !writeItem(item)) {
                    return;
                }
            }
        }
    }
    // Not reached when a lost transaction ended the writing above.
    if (batch.commitAfter) {
        Stopwatch watch(timed ? &commitSeconds : nullptr);
        try {
            index_.flush();
        } catch (...) {
            stopWriting(std::current_exception());
        }
    }
}

// Hands each failure out once, since the list is left empty; the lock allows a call while the
// writer is still running.
std::vector<ScanRecordPipeline::Failure> ScanRecordPipeline::takeFailures() {
    std::lock_guard guard(lock_);
    return std::exchange(failures_, {});
}

// Null while nothing has stopped the writer; the answer is final only after finish.
std::exception_ptr ScanRecordPipeline::commitFailure() const {
    std::lock_guard guard(lock_);
    return commitFailure_;
}

bool ScanRecordPipeline::writesLost() const {
    std::lock_guard guard(lock_);
    return writesLost_;
}

} // namespace brivane
