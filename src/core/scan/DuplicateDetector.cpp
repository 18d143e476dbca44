#include "core/scan/DuplicateDetector.h"

#include "core/records/BrivaneError.h"
#include "core/rules/SafetyPolicy.h"
#include "core/rules/WorkloadPolicy.h"
#include "core/scan/TimedHashReader.h"
#include "platform/Cancellation.h"
#include "platform/FileDescriptor.h"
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

// The threads on which the hashes of one `detect` call run, shared by all its passes. Within a pass
// the hashes start in position order, and each helper that finishes one asks the window again and
// starts the next itself while fewer run than the window allows, so that no hash waits for another
// thread to hand it out. A thread is started only when more hashes may run than there are threads, so
// there are never more threads than the largest window, and they are reused from pass to pass.
class DuplicateDetector::Helpers {
public:
    // One hash of a pass, by its place in the pass; false when it failed in a way that ends the pass.
    using Job = std::function<bool(std::size_t slot, const std::stop_token& stop)>;
    // How many hashes may run at once; asked before the first and after every finished hash.
    using Window = std::function<std::size_t()>;

    // Hashes see a stop request of `caller` through the token they are given.
    explicit Helpers(const std::stop_token& caller) : forward_(caller, Forward{&childStop_}) {}

    // Stops whatever still runs and waits for it.
    ~Helpers() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        childStop_.request_stop();
        workAvailable_.notify_all();
        threads_.clear(); // joins
    }

    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;

    // Runs `job` for the slots 0 to count - 1, started in order, at most `window()` at once. The first
    // job to answer false ends the pass: nothing more is started and the running jobs are asked to
    // stop. Returns once every started job has finished: the slot of the job that ended the pass, if
    // one did.
    std::optional<std::size_t> run(std::size_t count, const Job& job, const Window& window) {
        const std::size_t allowed = window();
        std::unique_lock lock(mutex_);
        pass_ = Pass{};
        pass_.count = count;
        pass_.job = &job;
        pass_.window = &window;
        grantLocked(allowed, false);
        try {
            while (pass_.running > 0 || pass_.granted > 0) {
                // A start was granted that no thread is free to take.
                if (threads_.size() < pass_.running + pass_.granted) {
                    threads_.emplace_back([this] { helperLoop(); });
                    continue;
                }
                passChanged_.wait(lock);
            }
        } catch (...) {
            // A thread could not be started: nothing may still use the caller's job when it is left.
            endPassLocked();
            passChanged_.wait(lock, [this] { return pass_.running == 0; });
            pass_ = Pass{};
            throw;
        }
        const std::optional<std::size_t> endedBy = pass_.endedBy;
        pass_ = Pass{};
        return endedBy;
    }

private:
    struct Pass {
        std::size_t count = 0;
        const Job* job = nullptr;
        const Window* window = nullptr;
        std::size_t next = 0;    // the slot that starts next
        std::size_t running = 0; // taken by a thread and not finished
        std::size_t granted = 0; // allowed to start, not yet taken by a thread
        std::optional<std::size_t> endedBy;
    };
    struct Forward {
        std::stop_source* target;
        void operator()() const { target->request_stop(); }
    };

    // Allows starts while fewer hashes run than `allowed` and slots remain, and wakes threads for
    // them; a helper that has just finished a hash takes the first itself, without a wake-up.
    void grantLocked(std::size_t allowed, bool firstForCaller) {
        if (pass_.endedBy) {
            return;
        }
        const std::size_t busy = pass_.running + pass_.granted;
        const std::size_t left = pass_.count - pass_.next - pass_.granted;
        const std::size_t more = std::min(allowed > busy ? allowed - busy : 0, left);
        pass_.granted += more;
        const std::size_t toWake = firstForCaller && more > 0 ? more - 1 : more;
        if (toWake == 1) {
            workAvailable_.notify_one();
        } else if (toWake > 1) {
            workAvailable_.notify_all();
        }
    }

    void endPassLocked(std::optional<std::size_t> slot = std::nullopt) {
        if (!pass_.endedBy) {
            pass_.endedBy = slot.value_or(pass_.count);
        }
        pass_.granted = 0;
        childStop_.request_stop();
    }

    void helperLoop() {
        std::unique_lock lock(mutex_);
        while (true) {
            workAvailable_.wait(lock, [this] { return closing_ || pass_.granted > 0; });
            if (closing_) {
                return;
            }
            --pass_.granted;
            ++pass_.running;
            const std::size_t slot = pass_.next++;
            const Job& job = *pass_.job;
            const Window& window = *pass_.window;
            lock.unlock();
            const bool goOn = job(slot, childStop_.get_token());
            // The window after every finished hash, asked outside the lock.
            const std::size_t allowed = goOn ? window() : 0;
            lock.lock();
            --pass_.running;
            if (!goOn) {
                endPassLocked(slot);
            } else {
                grantLocked(allowed, true);
            }
            if (pass_.running + pass_.granted == 0 || threads_.size() < pass_.running + pass_.granted) {
                passChanged_.notify_one();
            }
        }
    }

    std::stop_source childStop_;
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable passChanged_;
    Pass pass_;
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
    platform::FileDescriptor descriptor(fd);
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

// The number of hashes that may run at once: the requested number, and at most what the workload
// policy allows from the machine's readings, which are taken afresh once they are older than
// `machineReadingInterval`. Any thread may ask.
class DuplicateDetector::Window {
public:
    Window(const DuplicateDetector& detector, int workers) : detector_(detector), workers_(workers) {}

    std::size_t allowed() {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (!policy_ || now - readAt_ >= machineReadingInterval) {
            policy_ = detector_.policyWorkers();
            readAt_ = now;
        }
        return static_cast<std::size_t>(std::min(workers_, *policy_));
    }

private:
    const DuplicateDetector& detector_;
    const int workers_;
    std::mutex mutex_;
    std::optional<int> policy_;
    std::chrono::steady_clock::time_point readAt_;
};

std::vector<DuplicateDetector::HashOutcome>
DuplicateDetector::hashes(const std::vector<std::size_t>& positions, const std::vector<FileRecord>& files,
                          bool partial, ScanControl& control, Helpers& helpers, Window& window) const {
    std::vector<HashOutcome> outcomes(positions.size());
    std::vector<std::exception_ptr> errors(positions.size());
    // One child: the checkpoint, then the hash of its own record. A resource limit and a cancellation
    // end the pass; every other failure becomes an issue of the file.
    const Helpers::Job child = [&](std::size_t slot, const std::stop_token& stop) {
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
        return !errors[slot];
    };
    const Helpers::Window allowed = [&window] { return window.allowed(); };
    if (positions.empty()) {
        return outcomes;
    }
    // The first error of a child ends the pass; the others were stopped and awaited.
    if (const std::optional<std::size_t> failed = helpers.run(positions.size(), child, allowed)) {
        std::rethrow_exception(errors[*failed]);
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
        Window window(*this, workers);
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
            auto partialGroups = group(hashes(sampled, state.files, true, control, helpers, window));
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
                auto fullGroups = group(hashes(whole, state.files, false, control, helpers, window));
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
