#include "core/scan/DuplicateDetector.h"

#include "core/records/BrivaneError.h"
#include "core/rules/SafetyPolicy.h"
#include "core/scan/TimedHashReader.h"
#include "core/rules/WorkloadPolicy.h"
#include "platform/Cancellation.h"
#include "platform/HomeDirectory.h"
#include "platform/Sha256.h"
#include "platform/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace brivane {

struct DuplicateDetector::HashOutcome {
    std::size_t index = 0;
    std::optional<std::string> digest;
    std::optional<ScanIssue> issue;
};

namespace {

std::string digestText(platform::Sha256& hasher) {
    return platform::Sha256::hex(hasher.finish());
}

// ---- Untimed reading ----

// Owns a descriptor and closes it on every path out; a failure to close is ignored.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// Reads until `count` bytes are in or the file ends: a short read is never taken for the end.
std::size_t readUpTo(int fd, std::uint8_t* data, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = ::read(fd, data + got, count - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            platform::throwSystemError(errno);
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// The opened descriptor is the recorded file: same device, inode, regular type and size, and the path's
// fresh snapshot equals the record's.
void proveIdentity(int fd, const FileRecord& file) {
    struct ::stat status {};
    if (::fstat(fd, &status) != 0) {
        throw BrivaneError(BrivaneError::Kind::changed);
    }
    const FileIdentity opened = FileIdentity::fromStat(status);
    if (opened.device != file.identity.device || opened.inode != file.identity.inode ||
        !S_ISREG(status.st_mode) || opened.size != file.identity.size) {
        throw BrivaneError(BrivaneError::Kind::changed);
    }
    if (FileIdentity::read(file.url) != file.identity) {
        throw BrivaneError(BrivaneError::Kind::changed);
    }
}

} // namespace

// ---- Helper threads of the passes ----

// The threads on which the hashes of one `detect` call run, shared by all its passes. The coordinator
// (the detector's own thread) hands out one hash at a time and learns of every finished hash before it
// hands out the next, so that the window can be re-read after each one. A thread is started only when
// every existing one is busy, so there are never more threads than the largest window, and they are
// reused from pass to pass and group to group.
class DuplicateDetector::Helpers {
public:
    using Job = std::function<void(const std::stop_token& stop)>;

    // Hashes see a stop request of `caller` through the token they are given.
    explicit Helpers(const std::stop_token& caller) : forward_(caller, Forward{&childStop_}) {}

    // Stops whatever still runs and waits for it.
    ~Helpers() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            assigned_.clear();
        }
        childStop_.request_stop();
        workAvailable_.notify_all();
        threads_.clear(); // joins
    }

    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;

    // Starts `job` on an idle thread, or on a new one when all are busy; `slot` names it to `awaitOne`.
    void add(std::size_t slot, Job job) {
        {
            std::lock_guard lock(mutex_);
            assigned_.push_back({slot, std::move(job)});
            ++running_;
            if (threads_.size() >= running_) {
                workAvailable_.notify_one();
                return;
            }
        }
        try {
            threads_.emplace_back([this] { helperLoop(); });
        } catch (...) {
            std::lock_guard lock(mutex_);
            assigned_.pop_back();
            --running_;
            throw;
        }
    }

    // Jobs started and not yet accounted for by `awaitOne`.
    std::size_t running() const {
        std::lock_guard lock(mutex_);
        return running_;
    }

    // Waits until a started job has finished, accounts for it and returns its slot.
    std::size_t awaitOne() {
        std::unique_lock lock(mutex_);
        finishedChanged_.wait(lock, [this] { return !finished_.empty(); });
        const std::size_t slot = finished_.front();
        finished_.pop_front();
        --running_;
        return slot;
    }

    // Asks every running job to stop; it sees the request through its token.
    void stopAll() { childStop_.request_stop(); }

private:
    struct Assignment {
        std::size_t slot;
        Job job;
    };
    struct Forward {
        std::stop_source* target;
        void operator()() const { target->request_stop(); }
    };

    void helperLoop() {
        std::unique_lock lock(mutex_);
        while (true) {
            workAvailable_.wait(lock, [this] { return closing_ || !assigned_.empty(); });
            if (assigned_.empty()) {
                return;
            }
            Assignment assignment = std::move(assigned_.front());
            assigned_.pop_front();
            lock.unlock();
            assignment.job(childStop_.get_token());
            assignment.job = nullptr;
            lock.lock();
            finished_.push_back(assignment.slot);
            finishedChanged_.notify_one();
        }
    }

    std::stop_source childStop_;
    mutable std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable finishedChanged_;
    std::deque<Assignment> assigned_;
    std::deque<std::size_t> finished_;
    std::size_t running_ = 0;
    bool closing_ = false;
    std::vector<std::jthread> threads_;
    // Last, so that it is gone before the stop source it forwards to.
    std::stop_callback<Forward> forward_;
};

namespace {

// The working state of one `detect` call.
struct Comparison {
    std::vector<FileRecord> files;
    bool limited = false;
    std::vector<ScanIssue> issues;
    bool issuesTruncated = false;

    void addIssue(ScanIssue issue) {
        if (issues.size() < DuplicateDetector::maximumIssues) {
            issues.push_back(std::move(issue));
        } else {
            issuesTruncated = true;
        }
    }
};

void markDuplicate(FileRecord& record, const std::string& digest) {
    record.duplicateGroup = digest;
    record.contentHash = digest;
    record.category = FileCategory::duplicates;
    record.ruleID = std::string(DuplicateDetector::duplicateRuleID);
    record.explanationKey = std::string(DuplicateDetector::duplicateExplanationKey);
    record.confidence = EvidenceConfidence::verifiedRule;
}

} // namespace

DuplicateDetector::DuplicateDetector() : DuplicateDetector(std::make_shared<platform::SystemProcessInfo>()) {}

DuplicateDetector::DuplicateDetector(std::shared_ptr<const platform::ProcessInfoProviding> processInfo,
                                     FileHashing hashing)
    : processInfo_(std::move(processInfo)), hashing_(std::move(hashing)) {
    if (!processInfo_) {
        processInfo_ = std::make_shared<platform::SystemProcessInfo>();
    }
    if (!hashing_) {
        hashing_ = &DuplicateDetector::hashControlled;
    }
}

// ---- Content digests ----

std::string DuplicateDetector::hash(const FileRecord& file, bool partial, const std::stop_token& stop) {
    platform::throwIfCancelled(stop);
    // The home folder is fixed for the run, so one policy serves every call.
    static const SafetyPolicy safety(platform::homeDirectory());
    safety.validateAncestors(file.url);

    int fd = ::open(file.url.path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        throw BrivaneError(BrivaneError::Kind::unavailable);
    }
    Descriptor descriptor(fd);
    proveIdentity(fd, file);

    platform::Sha256 hasher;
    const std::int64_t size = file.identity.size;
    if (partial) {
        // The head: the whole file when it is small, else its first `sampleLength` bytes.
        const auto head = static_cast<std::size_t>(size <= sampleThreshold ? std::max<std::int64_t>(size, 0)
                                                                           : sampleLength);
        auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(head, 1));
        hasher.update(buffer.get(), readUpTo(fd, buffer.get(), head));
        if (size > sampleThreshold) {
            if (::lseek(fd, static_cast<off_t>(size - sampleLength), SEEK_SET) < 0) {
                platform::throwSystemError(errno);
            }
            hasher.update(buffer.get(), readUpTo(fd, buffer.get(), sampleLength));
        }
    } else {
        platform::throwIfCancelled(stop);
        auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(fullChunk);
        while (true) {
            const std::size_t got = readUpTo(fd, buffer.get(), fullChunk);
            if (got == 0) {
                break;
            }
            hasher.update(buffer.get(), got);
            platform::throwIfCancelled(stop);
        }
    }

    if (FileIdentity::read(file.url) != file.identity) {
        throw BrivaneError(BrivaneError::Kind::changed);
    }
    return digestText(hasher);
}

std::string DuplicateDetector::hashControlled(const FileRecord& file, bool partial, ScanControl& control,
                                              const std::stop_token& stop) {
    using Extent = TimedHashReader::Extent;
    const std::int64_t size = file.identity.size;
    TimedHashReader reader(file);
    // A sample, and a whole file of at most one chunk, is read in one timed step: opened, proved,
    // read and proved again, with one deadline and no thread crossing between the reads.
    if (partial || size <= fullChunk) {
        control.checkpoint(stop);
        if (!partial) {
            const Extent whole[] = {{0, TimedHashReader::toEnd}};
            return reader.digest(whole, stop);
        }
        if (size <= sampleThreshold) {
            const Extent all[] = {{0, static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0))}};
            return reader.digest(all, stop);
        }
        const Extent headAndTail[] = {{0, sampleLength},
                                      {static_cast<std::uint64_t>(size - sampleLength), sampleLength}};
        return reader.digest(headAndTail, stop);
    }
    // A larger file is read chunk by chunk, one timed step each, with the control's checkpoint
    // before each, so that a pause holds it between two reads and a cancel ends it there.
    try {
        reader.open(stop);
        while (true) {
            control.checkpoint(stop);
            if (reader.hashNext(fullChunk, stop) == 0) {
                break;
            }
        }
        std::string digest = reader.validatedDigest(stop);
        reader.close();
        return digest;
    } catch (...) {
        reader.close();
        throw;
    }
}

// ---- Comparison ----

int DuplicateDetector::policyWorkers() const {
    return WorkloadPolicy(processInfo_->activeProcessorCount(), processInfo_->isLowPowerModeEnabled(),
                          processInfo_->thermalState())
        .maximumHashWorkers;
}

std::vector<DuplicateDetector::HashOutcome>
DuplicateDetector::hashes(const std::vector<std::size_t>& positions, const std::vector<FileRecord>& files,
                          bool partial, int workers, ScanControl& control, Helpers& helpers) const {
    std::vector<HashOutcome> outcomes(positions.size());
    std::vector<std::exception_ptr> errors(positions.size());
    // One child: the checkpoint, then the hash of its own record. A resource limit and a cancellation
    // end the pass; every other failure becomes an issue of the file.
    auto child = [&](std::size_t slot, const std::stop_token& stop) {
        const std::size_t index = positions[slot];
        HashOutcome& outcome = outcomes[slot];
        outcome.index = index;
        try {
            control.checkpoint(stop);
            outcome.digest = hashing_(files[index], partial, control, stop);
        } catch (const platform::CancellationError&) {
            errors[slot] = std::current_exception();
        } catch (const BrivaneError& error) {
            if (error.kind() == BrivaneError::Kind::limit) {
                errors[slot] = std::current_exception();
            } else {
                outcome.issue = ScanIssue::make(files[index].url.path(), localizedDescription(error));
            }
        } catch (const std::exception& error) {
            outcome.issue = ScanIssue::make(files[index].url.path(), localizedDescription(error));
        } catch (...) {
            errors[slot] = std::current_exception();
        }
    };

    std::size_t next = 0;
    std::exception_ptr failure;
    // Starts the next positions in order while fewer hashes run than the window allows; the window is
    // read afresh each time.
    auto fill = [&] {
        if (next >= positions.size()) {
            return;
        }
        const auto allowed = static_cast<std::size_t>(std::min(workers, policyWorkers()));
        while (next < positions.size() && helpers.running() < allowed) {
            const std::size_t slot = next++;
            helpers.add(slot, [&child, slot](const std::stop_token& stop) { child(slot, stop); });
        }
    };
    try {
        fill();
        while (helpers.running() > 0) {
            const std::size_t slot = helpers.awaitOne();
            if (failure) {
                continue;
            }
            // The first error of a child ends the pass: the others are stopped and awaited.
            if (errors[slot]) {
                failure = errors[slot];
                helpers.stopAll();
            } else {
                fill();
            }
        }
    } catch (...) {
        // Starting a thread failed: nothing may still use this frame's outcomes when it is left.
        helpers.stopAll();
        while (helpers.running() > 0) {
            helpers.awaitOne();
        }
        throw;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    std::sort(outcomes.begin(), outcomes.end(),
              [](const HashOutcome& a, const HashOutcome& b) { return a.index < b.index; });
    return outcomes;
}

DuplicateDetector::Result DuplicateDetector::detect(std::vector<FileRecord> files, ScanControl& control,
                                                    std::int64_t budget,
                                                    std::optional<int> maximumConcurrentReads,
                                                    const std::stop_token& stop) const {
    Comparison state;
    state.files = std::move(files);
    std::int64_t spent = 0;
    auto finish = [&] {
        return Result{std::move(state.files), state.limited, std::move(state.issues), state.issuesTruncated,
                      spent};
    };

    // Candidates by size, largest size first; positions ascending inside a group.
    std::map<std::int64_t, std::vector<std::size_t>, std::greater<>> bySize;
    for (std::size_t i = 0; i < state.files.size(); ++i) {
        const FileRecord& record = state.files[i];
        if (record.risk == RiskLevel::review && record.identity.size >= 1 && record.identity.links == 1) {
            bySize[record.identity.size].push_back(i);
        }
    }
    if (std::none_of(bySize.begin(), bySize.end(),
                     [](const auto& group) { return group.second.size() >= 2; })) {
        return finish();
    }

    try {
        Helpers helpers(stop);
        const std::int64_t limit = std::max<std::int64_t>(budget, 0);
        const int workers = std::clamp(maximumConcurrentReads ? *maximumConcurrentReads : policyWorkers(),
                                       minimumWorkers, maximumWorkers);
        // Charges `cost` for each position in order; those that do not fit are left out.
        auto charge = [&](const std::vector<std::size_t>& positions, std::int64_t cost) {
            std::vector<std::size_t> selected;
            for (std::size_t position : positions) {
                if (limit - spent < cost) {
                    state.limited = true;
                } else {
                    spent += cost;
                    selected.push_back(position);
                }
            }
            return selected;
        };
        // Outcomes in position order: digests into groups, failures into the issues.
        auto group = [&](std::vector<HashOutcome> outcomes) {
            std::map<std::string, std::vector<std::size_t>> groups;
            for (HashOutcome& outcome : outcomes) {
                if (outcome.digest) {
                    groups[*outcome.digest].push_back(outcome.index);
                } else if (outcome.issue) {
                    state.addIssue(std::move(*outcome.issue));
                }
            }
            return groups;
        };

        for (const auto& [size, positions] : bySize) {
            if (positions.size() < 2) {
                continue;
            }
            control.checkpoint(stop);
            auto sampled = charge(positions, std::min(size, sampleThreshold));
            auto partialGroups = group(hashes(sampled, state.files, true, workers, control, helpers));
            for (const auto& [sample, members] : partialGroups) {
                if (members.size() < 2) {
                    continue;
                }
                auto whole = charge(members, size);
                if (size <= sampleThreshold) {
                    // The sample of a file this small is the whole file, read from start to end
                    // between the same two identity proofs that a full read makes: its digest is the
                    // file's full digest, so reading the file again could only give it back.
                    if (whole.size() >= 2) {
                        for (std::size_t position : whole) {
                            markDuplicate(state.files[position], sample);
                        }
                    }
                    continue;
                }
                auto fullGroups = group(hashes(whole, state.files, false, workers, control, helpers));
                for (const auto& [digest, identical] : fullGroups) {
                    if (identical.size() >= 2) {
                        for (std::size_t position : identical) {
                            markDuplicate(state.files[position], digest);
                        }
                    }
                }
            }
        }
    } catch (const platform::CancellationError&) {
        state.limited = true;
    } catch (const std::exception& error) {
        state.addIssue(ScanIssue::make(std::string(comparisonIssuePath), localizedDescription(error)));
        state.limited = true;
    } catch (...) {
        state.addIssue(ScanIssue::make(std::string(comparisonIssuePath),
                                       BrivaneError(BrivaneError::Kind::unavailable).errorDescription()));
        state.limited = true;
    }
    return finish();
}

} // namespace brivane
