#include "core/scan/DiskScanner.h"

#include "core/index/ScanIndex.h"
#include "core/io/TimedDirectoryReader.h"
#include "core/records/BrivaneError.h"
#include "core/records/PathText.h"
#include "core/rules/AnalysisPolicy.h"
#include "core/rules/Intelligence.h"
#include "core/rules/UserJunkRules.h"
#include "core/scan/DiskScannerPipeline.h"
#include "core/scan/DuplicateDetector.h"
#include "core/scan/IdentitySet.h"
#include "platform/BuildInfo.h"
#include "platform/Cancellation.h"
#include "platform/FileSystemStats.h"
#include "platform/HomeDirectory.h"
#include "platform/StoragePaths.h"
#include "platform/SystemError.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace brivane {

using platform::CancellationError;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view symbolicLinkNote = "Symbolic link excluded.";
constexpr std::string_view depthLimitMessage = "Directory depth limit reached.";
constexpr std::string_view outsideHomeKey = "outside-home";

// The message an issue shows for an error, and whether it is a refusal of access (EPERM, EACCES).
struct ErrorText {
    std::string message;
    bool accessDenied = false;
};

ErrorText describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const BrivaneError& e) {
        return {e.errorDescription(), false};
    } catch (const std::system_error& e) {
        bool denied = e.code().category() == std::generic_category() &&
                      (e.code().value() == EPERM || e.code().value() == EACCES);
        return {systemErrorDescription(e.code()), denied};
    } catch (const std::exception& e) {
        return {e.what(), false};
    } catch (...) {
        return {"Unknown error.", false};
    }
}

// The length of a path in characters (UTF-8 sequences; other bytes count one each).
std::size_t characterCount(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The accepted roots: shortest paths first (stable), dropping every root equal to or inside one
// already kept.
std::vector<ScanRoot> acceptedRoots(const std::vector<ScanRoot>& roots) {
    std::vector<ScanRoot> sorted = roots;
    std::stable_sort(sorted.begin(), sorted.end(), [](const ScanRoot& a, const ScanRoot& b) {
        return characterCount(a.url.path()) < characterCount(b.url.path());
    });
    std::vector<ScanRoot> kept;
    for (const ScanRoot& candidate : sorted) {
        bool nested = std::any_of(kept.begin(), kept.end(), [&](const ScanRoot& root) {
            return SafetyPolicy::contains(candidate.url, root.url);
        });
        if (!nested) {
            kept.push_back(candidate);
        }
    }
    return kept;
}

// One directory being listed by the walk: its reader, the last batch read with each entry's exclusion
// or snapshot, and the position of the next entry to take.
struct ScanFrame {
    explicit ScanFrame(platform::FileUrl directory) : url(std::move(directory)) {}

    platform::FileUrl url;
    // Made when the walk reads the directory itself, or taken over with a listing read ahead.
    std::optional<TimedDirectoryReader> reader;
    // The batch read ahead was the directory's last: every later batch is empty.
    bool ended = false;
    TimedDirectoryReader::ExaminedBatch buffered;
    std::size_t offset = 0;
    // No batch was taken yet: the first may have been read ahead.
    bool fresh = true;
    // The directory's next batch, when it was started ahead.
    std::shared_ptr<TimedCall<TimedDirectoryReader::ExaminedBatch>> next;
};

// A read of several directories started ahead: where it hands over its listings, and the
// directories it began at (it also reads what lies below them).
struct AheadGroup {
    std::shared_ptr<TimedCall<bool>> call;
    std::shared_ptr<ListingStream> stream;
    std::vector<std::string> roots;
    // The call's deadline: what it has not handed over by then, the walk reads itself.
    Clock::time_point due;
};

// Everything one scan works with; nothing of it outlives the call.
class ScanRun {
public:
    ScanRun(const DiskScanner& scanner, std::shared_ptr<ScanCapacityChecking> capacity, ScanMode mode,
            ScanControl& control, std::int64_t maxFiles, ScanScope scope,
            const std::vector<platform::FileUrl>& excludedFolders, const ScanProgressHandler& progress,
            const std::stop_token& stop, ScanTimings* timings)
        : scanner_(scanner), capacity_(std::move(capacity)), mode_(mode), control_(control),
          maxFiles_(maxFiles), scope_(scope), progress_(progress), forward_(stop, RequestStop{&cancel_}),
          stop_(cancel_.get_token()), timings_(timings), engine_(scanner.policy()),
          analysis_(scanner.policy(), excludedFolders), home_(scanner.policy().home()) {
        exclusion_ = std::make_shared<const EntryExclusion>(
            [policy = std::make_shared<const AnalysisPolicy>(analysis_), scope,
             indexDirectory = scanner.indexDirectory()](const platform::FileUrl& url) {
                return policy->exclusion(url, scope, indexDirectory);
            });
    }

    ScanReport run(const std::vector<ScanRoot>& roots);

private:
    // ---- Set-up and roots ----
    void setUp(const std::vector<ScanRoot>& roots);
    void walkRoots();
    void walkRoot(const ScanRoot& root);

    // ---- The walk ----
    void walk(const ScanRoot& root);
    void periodicWork(const ScanFrame& top);
    // The top frame's next batch: the one started ahead, or read now.
    TimedDirectoryReader::ExaminedBatch nextBatch(ScanFrame& top);
    // Starts reads ahead: the top directory's next batch, and the first batches of the directories
    // the walk enters next, nearest first, while few are running and few are waiting to be taken.
    void readAhead(std::vector<ScanFrame>& stack);
    // Whether the walk will enter an entry examined with `depth` frames on the stack.
    bool willEnter(const ExaminedEntry& entry, std::size_t depth) const;
    // Moves the listings the reads ahead have handed over to those ready to be taken, and forgets
    // the reads that have ended.
    void collectAhead();
    // Takes over what one read ahead has handed over; true when it has ended.
    bool collect(AheadGroup& group);
    // The first batch of `directory` read ahead, when there is one.
    std::optional<DirectoryListing> takeAhead(const std::string& directory);
    // Drops the listings read ahead below a directory the walk has left.
    void dropAheadBelow(const std::string& directory);
    void examine(ExaminedEntry& entry, std::vector<ScanFrame>& stack);
    // Takes over the entry's URL for the record.
    void storeFile(platform::FileUrl& entry, const struct ::stat& status, const FileIdentity& identity);
    const std::optional<platform::FileUrl>& cleanupRootFor(const platform::FileUrl& entry);

    // True the first time a directory is met in this scan; its row goes to the index.
    bool visitDirectory(const platform::FileUrl& url, const FileIdentity& identity);
    // Waits until every record handed to the pipeline is stored, and takes over its figures.
    void finishPipeline();
    void takePipelineFailures();

    // ---- Finishing ----
    void compareDuplicates();
    void readBack();
    ScanReport report() const;

    // ---- Issues ----
    void issue(const platform::FileUrl& url, const std::exception_ptr& error);
    void issue(const platform::FileUrl& url, const BrivaneError& error) {
        issue(url, std::make_exception_ptr(error));
    }
    // An entry skipped with a note: counted, and kept only while fewer than 200 issues are held.
    void note(const platform::FileUrl& url, std::string_view message);
    // The outer handler: cancellation, or an issue for the index folder and the limited flag.
    void outerFailure(const std::exception_ptr& error);

    // The control's checkpoint. A cancellation found here also stops the scan's own token, which the
    // index and the readers watch while they wait.
    void checkpoint() {
        try {
            control_.checkpoint(stop_);
        } catch (const CancellationError&) {
            cancel_.request_stop();
            throw;
        }
    }
    // From here on the scan goes to its end: a cancel that comes later is refused, and one that came
    // since the last checkpoint ends the scan as cancelled.
    void enterFinishing() {
        if (!control_.enterFinishing()) {
            cancelled_ = true;
        }
    }
    // Whether the scan is being cancelled, asked while the walk waits for the index writer; forwards a
    // cancelled control to the scan's own token, so that the writer's lock waits give up.
    bool cancelRequested() {
        if (control_.isCancelled()) {
            cancel_.request_stop();
        }
        return stop_.stop_requested();
    }
    double* figure(double ScanTimings::*member) const { return timings_ ? &(timings_->*member) : nullptr; }

    const DiskScanner& scanner_;
    std::shared_ptr<ScanCapacityChecking> capacity_;
    ScanMode mode_;
    ScanControl& control_;
    std::int64_t maxFiles_;
    ScanScope scope_;
    const ScanProgressHandler& progress_;
    // The scan's own cancellation: stopped by the caller's token and by a cancelled control, so that
    // everything given `stop_` (the index's lock waits, the readers, the duplicate pass) notices both.
    struct RequestStop {
        std::stop_source* source;
        void operator()() const noexcept { source->request_stop(); }
    };
    std::stop_source cancel_;
    std::stop_callback<RequestStop> forward_;
    std::stop_token stop_;
    ScanTimings* timings_;

    Date startDate_ = Date::now();
    Uuid id_ = Uuid::random();
    CleanupRuleEngine engine_;
    AnalysisPolicy analysis_;
    platform::FileUrl home_;

    std::deque<ScanIssue> issues_;
    std::int64_t accessDenied_ = 0;
    std::int64_t totalIssues_ = 0;
    std::int64_t excluded_ = 0;
    std::int64_t visited_ = 0;
    std::int64_t indexed_ = 0;
    std::int64_t walkedBytes_ = 0;
    std::map<std::string, ScanRoot, std::less<>> cleanupRoots_;
    std::unordered_map<std::string, std::optional<platform::FileUrl>> cleanupRootCache_;
    // The folder of the last file whose cleanup root was looked up, and that root (an element of the
    // cache, which keeps its elements in place); reset for every scan root.
    std::string lastCleanupFolder_;
    const std::optional<platform::FileUrl>* lastCleanupRoot_ = nullptr;
    std::unordered_set<std::int32_t> allowedDevices_;
    Clock::time_point lastProgress_ = Clock::now();
    Clock::time_point lastCapacity_ = lastProgress_;

    std::vector<ScanRoot> accepted_;
    std::vector<ScanRoot> walkList_;
    std::optional<ScanIndex> index_;
    // Stores the records while the walk goes on; only it uses the index until it is finished.
    std::optional<ScanRecordPipeline> pipeline_;
    // Identities of the directories entered and of the files with more than one link, so that the
    // walk knows at once what the index will answer for them.
    IdentitySet visitedDirectories_;
    IdentitySet multiLinkFiles_;
    // What the directory reads tell the walk without a look at an entry: the analysis policy's
    // exclusions, owned by the reads, which may outlive the scan.
    std::shared_ptr<const EntryExclusion> exclusion_;
    std::shared_ptr<const TimedDirectoryReader::Descend> descend_;
    // Next batches of directories on the stack started ahead and not yet taken or dropped.
    using AheadCall = TimedCall<TimedDirectoryReader::ExaminedBatch>;
    std::vector<std::weak_ptr<AheadCall>> nextBatches_;
    // Reads of several directories started ahead, and the listings they brought, by path, until the
    // walk takes them.
    std::deque<AheadGroup> aheadGroups_;
    std::map<std::string, DirectoryListing, std::less<>> readyListings_;
    std::size_t readyEntries_ = 0;
    // Batches the walk takes before it looks for directories to read ahead again, after it found none.
    std::size_t aheadScanWait_ = 0;
    // Two reads ahead run at a time (of several directories, or a directory's next batch), so that
    // the walk's own reads and the process's other timed calls still find a slot. Some thousands of
    // entries wait to be taken at most, so that they take little memory while the index writer holds
    // the walk back. A read begins at two directories at most: the walk soon reaches the folders a
    // read is reading and waits on it, and the next read then begins right after those two, so that
    // both reads work on the folders the walk enters next instead of one of them far ahead.
    static constexpr std::size_t maximumReadsRunning = 2;
    static constexpr std::size_t maximumReadyEntries = 32'768;
    static constexpr std::size_t aheadRootsPerRead = 2;
    static constexpr std::size_t aheadStepsPerRead = 1'024;
    static constexpr std::size_t aheadDirectoriesPerRead = 512;
    static constexpr std::size_t aheadEntriesPerRead = 16'384;
    const ScanRoot* currentRoot_ = nullptr;
    // The walk has been told of the writer's failure at a commit point (later roots leave at theirs).
    bool commitFailureReported_ = false;
    bool cancelled_ = false;
    bool limited_ = false;
    bool fileLimitReached_ = false;
    bool duplicateComparisonLimited_ = false;

    std::optional<IndexSummary> summary_;
    std::vector<FileRecord> reportFiles_;
};

ScanReport ScanRun::run(const std::vector<ScanRoot>& roots) {
    try {
        setUp(roots);
        walkRoots();
        finishPipeline();
        // The walk's sets are not needed past it: their memory goes back before the index's finish,
        // the scan's largest moment.
        visitedDirectories_ = {};
        multiLinkFiles_ = {};
        // The walk has ended: the figures of its end, without a folder, while the index is finished.
        progress_(ScanProgress{visited_, walkedBytes_, std::string(), false});
        // A quick scan cannot stop its index's finish; a deep one can still stop its duplicate pass.
        if (mode_ == ScanMode::quick) {
            enterFinishing();
        }
        // Whether the walk completed, stopped or was cancelled, the index commits what it holds and
        // builds its query indexes and folder totals.
        Stopwatch watch(figure(&ScanTimings::finishSeconds));
        index_->finish();
        if (mode_ == ScanMode::deep && !cancelled_) {
            compareDuplicates();
        }
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        finishPipeline();
        outerFailure(error);
    }
    enterFinishing();
    if (index_) {
        readBack();
    }
    // The last progress record: the index's own total once it could be read back, else the bytes walked.
    std::int64_t bytes = summary_ ? summary_->logical : walkedBytes_;
    progress_(ScanProgress{visited_, bytes, std::string(), false});
    return report();
}

// ---- Set-up ----

void ScanRun::setUp(const std::vector<ScanRoot>& roots) {
    accepted_ = acceptedRoots(roots);

    platform::FileUrl indexURL = scanner_.indexDirectory().appending(id_.toString() + ".sqlite3");
    index_.emplace(indexURL, true, stop_);
    pipeline_.emplace(*index_, engine_, timings_, [this] { return cancelRequested(); });

    if (!capacity_->canContinue(indexURL)) {
        throw BrivaneError(BrivaneError::Kind::insufficientSpace);
    }

    switch (scope_) {
    case ScanScope::userJunk:
        walkList_ = UserJunkRules::scanRoots(home_, accepted_, stop_);
        break;
    case ScanScope::startupDisk:
        for (const std::string& path :
             {std::string("/"), std::string("/System/Volumes/Data"), home_.path()}) {
            try {
                allowedDevices_.insert(FileIdentity::read(platform::FileUrl::fromPath(path)).device);
            } catch (const std::exception&) {
                // A missing place records nothing.
            }
        }
        walkList_ = UserJunkRules::priorityRoots(home_, accepted_);
        walkList_.insert(walkList_.end(), accepted_.begin(), accepted_.end());
        break;
    case ScanScope::selectedFolders:
        walkList_ = accepted_;
        break;
    }
}

void ScanRun::walkRoots() {
    for (const ScanRoot& root : walkList_) {
        try {
            walkRoot(root);
        } catch (const CancellationError&) {
            cancelled_ = true;
            return;
        } catch (const BrivaneError& e) {
            issue(root.url, e);
            // A failure that cost the index its open transaction ends the walk like a full disk: the
            // index no longer holds what was walked.
            if (e.kind() == BrivaneError::Kind::limit || e.kind() == BrivaneError::Kind::insufficientSpace ||
                (pipeline_ && pipeline_->writesLost())) {
                limited_ = true;
                return;
            }
        } catch (...) {
            issue(root.url, std::current_exception());
        }
        if (fileLimitReached_) {
            return;
        }
    }
}

void ScanRun::walkRoot(const ScanRoot& root) {
    checkpoint();
    analysis_.validateRoot(root.url);
    if (auto message = analysis_.exclusion(root.url, scope_, scanner_.indexDirectory())) {
        excluded_ += 1;
        issue(root.url, BrivaneError::denied(*message));
        return;
    }
    FileIdentity identity = FileIdentity::read(root.url);
    if (scope_ == ScanScope::startupDisk) {
        allowedDevices_.insert(identity.device);
    }
    if (!visitDirectory(root.url, identity)) {
        return;
    }
    currentRoot_ = &root;
    lastCleanupRoot_ = nullptr;
    walk(root);
}

// ---- The walk ----

void ScanRun::walk(const ScanRoot& root) {
    // Where reads ahead go on: into directories the walk will enter, as far as a snapshot shows. The
    // allowed devices stay as they are while one root is walked; the reads keep their own copy.
    descend_ = std::make_shared<const TimedDirectoryReader::Descend>(
        [startupDisk = scope_ == ScanScope::startupDisk,
         devices = allowedDevices_](const struct ::stat& status, std::size_t depth) {
            return S_ISDIR(status.st_mode) && depth <= DiskScanner::maximumDepth &&
                   (!startupDisk || devices.contains(FileIdentity::fromStat(status).device));
        });
    // Whatever was read ahead for an earlier root is not used.
    aheadGroups_.clear();
    readyListings_.clear();
    readyEntries_ = 0;

    std::vector<ScanFrame> stack;
    // Never more frames than this: references to frames stay valid while frames are pushed.
    stack.reserve(DiskScanner::maximumDepth);
    stack.emplace_back(root.url);
    const auto pop = [&] {
        if (!readyListings_.empty()) {
            dropAheadBelow(stack.back().url.path());
        }
        stack.pop_back();
    };
    while (!stack.empty()) {
        checkpoint();
        ScanFrame& top = stack.back();
        if (top.offset == top.buffered.size()) {
            TimedDirectoryReader::ExaminedBatch batch;
            try {
                Stopwatch watch(figure(&ScanTimings::walkSeconds));
                batch = nextBatch(top);
            } catch (const CancellationError&) {
                throw;
            } catch (const BrivaneError& e) {
                if (e.kind() == BrivaneError::Kind::limit) {
                    throw;
                }
                issue(top.url, e);
                pop();
                continue;
            } catch (...) {
                issue(top.url, std::current_exception());
                pop();
                continue;
            }
            if (batch.empty()) {
                pop();
                continue;
            }
            top.buffered = std::move(batch);
            top.offset = 0;
            readAhead(stack);
        }
        const std::size_t index = top.offset;
        top.offset += 1;
        visited_ += 1;
        if (visited_ % DiskScanner::periodicInterval == 0) {
            periodicWork(top);
        }
        if (indexed_ >= maxFiles_) {
            limited_ = true;
            fileLimitReached_ = true;
            return;
        }
        examine(top.buffered[index], stack);
    }
}

TimedDirectoryReader::ExaminedBatch ScanRun::nextBatch(ScanFrame& top) {
    if (std::exchange(top.fresh, false)) {
        if (std::optional<DirectoryListing> listing = takeAhead(top.url.path())) {
            top.reader = std::move(listing->reader);
            top.ended = !top.reader;
            if (listing->error) {
                std::rethrow_exception(listing->error);
            }
            return std::move(listing->batch);
        }
    }
    if (top.next) {
        const std::shared_ptr<AheadCall> call = std::exchange(top.next, nullptr);
        return call->await();
    }
    if (top.ended) {
        platform::throwIfCancelled(stop_);
        return {};
    }
    if (!top.reader) {
        top.reader.emplace(top.url);
    }
    return top.reader->examinedBatch(stop_, exclusion_);
}

bool ScanRun::willEnter(const ExaminedEntry& entry, std::size_t depth) const {
    if (!entry.examined || entry.error != 0 || !S_ISDIR(entry.status.st_mode) ||
        depth >= DiskScanner::maximumDepth) {
        return false;
    }
    const FileIdentity identity = FileIdentity::fromStat(entry.status);
    return (scope_ != ScanScope::startupDisk || allowedDevices_.contains(identity.device)) &&
           !visitedDirectories_.contains(identity.device, identity.inode);
}

bool ScanRun::collect(AheadGroup& group) {
    std::vector<DirectoryListing> listings;
    const bool ended = group.stream->take(listings);
    for (DirectoryListing& listing : listings) {
        readyEntries_ += listing.batch.size();
        std::string path = listing.directory.path();
        readyListings_.insert_or_assign(std::move(path), std::move(listing));
    }
    return ended;
}

void ScanRun::collectAhead() {
    std::erase_if(aheadGroups_, [this](AheadGroup& group) { return collect(group); });
}

std::optional<DirectoryListing> ScanRun::takeAhead(const std::string& directory) {
    if (aheadGroups_.empty() && readyListings_.empty()) {
        return std::nullopt;
    }
    auto found = readyListings_.find(directory);
    if (found == readyListings_.end()) {
        // A read ahead still running may bring it: wait for it while it goes on handing over
        // listings, at most until its deadline.
        collectAhead();
        auto group = std::find_if(aheadGroups_.begin(), aheadGroups_.end(), [&](const AheadGroup& candidate) {
            return std::any_of(candidate.roots.begin(), candidate.roots.end(),
                               [&](const std::string& root) { return pathtext::isInside(directory, root); });
        });
        while (group != aheadGroups_.end() &&
               (found = readyListings_.find(directory)) == readyListings_.end()) {
            if (Clock::now() >= group->due) {
                aheadGroups_.erase(group); // what it has not handed over yet is read by the walk
                break;
            }
            group->stream->wait(group->due, stop_);
            platform::throwIfCancelled(stop_);
            if (collect(*group)) {
                aheadGroups_.erase(group);
                found = readyListings_.find(directory);
                break;
            }
        }
        if (found == readyListings_.end()) {
            return std::nullopt;
        }
    }
    DirectoryListing listing = std::move(found->second);
    readyListings_.erase(found);
    readyEntries_ -= listing.batch.size();
    return listing;
}

void ScanRun::dropAheadBelow(const std::string& directory) {
    const std::string prefix = directory == "/" ? directory : directory + "/";
    auto listing = readyListings_.lower_bound(prefix);
    while (listing != readyListings_.end() && listing->first.starts_with(prefix)) {
        readyEntries_ -= listing->second.batch.size();
        listing = readyListings_.erase(listing);
    }
}

void ScanRun::readAhead(std::vector<ScanFrame>& stack) {
    collectAhead();
    std::erase_if(nextBatches_, [](const std::weak_ptr<AheadCall>& weak) {
        const std::shared_ptr<AheadCall> call = weak.lock();
        return !call || call->answered();
    });

    // The top directory's own next batch: the walk needs it as soon as it is done with this one.
    ScanFrame& top = stack.back();
    if (nextBatches_.empty() && !top.next && top.reader && !top.reader->exhausted()) {
        if (std::optional<AheadCall> call = top.reader->startExaminedBatch(stop_, exclusion_)) {
            top.next = std::make_shared<AheadCall>(std::move(*call));
            nextBatches_.push_back(top.next);
        }
    }
    if (aheadGroups_.size() + nextBatches_.size() >= maximumReadsRunning ||
        readyEntries_ >= maximumReadyEntries) {
        return;
    }
    // Found nothing to read the last time: the walk takes some listings before it looks again.
    if (aheadScanWait_ > 0) {
        --aheadScanWait_;
        return;
    }
    // A directory a running read began at or lies below: that read may still bring it. What it does
    // not bring is considered again once it has ended.
    const auto pending = [this](const std::string& path) {
        return std::any_of(aheadGroups_.begin(), aheadGroups_.end(), [&](const AheadGroup& group) {
            return std::any_of(group.roots.begin(), group.roots.end(),
                               [&](const std::string& root) { return pathtext::isInside(path, root); });
        });
    };
    // The directories the walk enters next, in the order it enters them: below the top frame's
    // remaining entries, then the next frame's, and so on down; through the listings read ahead
    // already, to the first directories neither read yet nor left to a running read. The read
    // begins at those.
    std::vector<TimedDirectoryReader::AheadRoot> roots;
    std::vector<std::string> rootPaths;
    std::size_t steps = 0;
    const auto consider = [&](auto& self, const ExaminedEntry& entry, std::size_t depth) -> void {
        if (roots.size() >= aheadRootsPerRead || ++steps > aheadStepsPerRead || !willEnter(entry, depth)) {
            return;
        }
        auto ready = readyListings_.find(entry.url.path());
        if (ready == readyListings_.end()) {
            if (pending(entry.url.path())) {
                return;
            }
            rootPaths.push_back(entry.url.path());
            roots.push_back(TimedDirectoryReader::AheadRoot{entry.url.directoryForm(), depth + 1});
            return;
        }
        if (!ready->second.error) {
            for (const ExaminedEntry& child : ready->second.batch) {
                self(self, child, depth + 1);
            }
        }
    };
    for (std::size_t k = stack.size();
         k-- > 0 && roots.size() < aheadRootsPerRead && steps <= aheadStepsPerRead;) {
        const ScanFrame& frame = stack[k];
        for (std::size_t j = frame.offset; j < frame.buffered.size(); ++j) {
            consider(consider, frame.buffered[j], k + 1);
        }
    }
    if (roots.empty()) {
        aheadScanWait_ = 16;
        return;
    }
    auto stream = std::make_shared<ListingStream>();
    const Clock::time_point due = Clock::now() + TimedDirectoryReader::batchTimeout;
    std::optional<TimedCall<bool>> call = TimedDirectoryReader::startReadAhead(
        std::move(roots), stop_, exclusion_, descend_, aheadDirectoriesPerRead, aheadEntriesPerRead, stream);
    if (call) {
        aheadGroups_.push_back(AheadGroup{std::make_shared<TimedCall<bool>>(std::move(*call)),
                                          std::move(stream), std::move(rootPaths), due});
    }
}

void ScanRun::periodicWork(const ScanFrame& top) {
    const Clock::time_point now = Clock::now();
    if (now - lastCapacity_ >= DiskScanner::capacityInterval) {
        if (!capacity_->canContinue(index_->url())) {
            throw BrivaneError(BrivaneError::Kind::insufficientSpace);
        }
        lastCapacity_ = now;
    }
    if (now - lastProgress_ >= DiskScanner::progressInterval) {
        progress_(ScanProgress{visited_, walkedBytes_, top.url.path(), false});
        lastProgress_ = now;
    }
    pipeline_->commitPoint();
    takePipelineFailures();
    // A failed commit leaves the walk of this root, and of every later root at its first commit point:
    // the writer stores nothing after it.
    if (std::exception_ptr failure = pipeline_->commitFailure()) {
        commitFailureReported_ = true;
        std::rethrow_exception(failure);
    }
}

void ScanRun::examine(ExaminedEntry& examined, std::vector<ScanFrame>& stack) {
    const platform::FileUrl& entry = examined.url;
    if (examined.exclusion) {
        excluded_ += 1;
        note(entry, *examined.exclusion);
        return;
    }
    try {
        struct ::stat& status = examined.status;
        if (!examined.examined) {
            Stopwatch watch(figure(&ScanTimings::walkSeconds));
            if (::lstat(entry.path().c_str(), &status) != 0) {
                platform::throwSystemError(errno);
            }
        } else if (examined.error != 0) {
            platform::throwSystemError(examined.error);
        }
        const FileIdentity identity = FileIdentity::fromStat(status);
        if (identity.isSymbolicLink()) {
            excluded_ += 1;
            note(entry, symbolicLinkNote);
            return;
        }
        if (scope_ == ScanScope::startupDisk && !allowedDevices_.contains(identity.device)) {
            excluded_ += 1;
            return;
        }
        if (identity.isDirectory()) {
            if (stack.size() >= DiskScanner::maximumDepth) {
                excluded_ += 1;
                issue(entry, BrivaneError::denied(std::string(depthLimitMessage)));
                return;
            }
            if (!visitDirectory(entry, identity)) {
                excluded_ += 1;
                return;
            }
            // The ancestor check of the entry: its parent's path was checked when the parent was
            // entered (the root's by the root check), and the snapshot just taken shows the entry
            // itself is a directory, not a symbolic link. Checking the whole path again would cost
            // one lstat per component for every directory of the walk.
            stack.emplace_back(entry.directoryForm());
            return;
        }
        if (identity.isRegular()) {
            storeFile(examined.url, status, identity);
            return;
        }
        excluded_ += 1;
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        issue(entry, std::current_exception());
    }
}

const std::optional<platform::FileUrl>& ScanRun::cleanupRootFor(const platform::FileUrl& entry) {
    // The files of one folder share their key, except directly in the home folder, where each file
    // has a key of its own: the last folder's answer is kept at hand.
    const std::string_view folder = std::string_view(entry.path()).substr(0, entry.path().rfind('/'));
    if (lastCleanupRoot_ != nullptr && folder == lastCleanupFolder_) {
        return *lastCleanupRoot_;
    }
    std::string key;
    if (scope_ == ScanScope::selectedFolders) {
        key = currentRoot_->url.path();
    } else if (SafetyPolicy::contains(entry, home_)) {
        std::string storage;
        std::string_view path = pathtext::standardizedPath(entry, storage);
        std::string_view below = pathtext::below(path, home_.path());
        std::string_view first = below.substr(0, below.find('/'));
        key = home_.appending(first).path();
    } else {
        key = std::string(outsideHomeKey);
    }
    auto found = cleanupRootCache_.find(key);
    if (found == cleanupRootCache_.end()) {
        found = cleanupRootCache_.emplace(std::move(key), analysis_.cleanupRoot(entry, *currentRoot_, scope_))
                    .first;
        if (const std::optional<platform::FileUrl>& root = found->second;
            root && !cleanupRoots_.contains(root->path())) {
            cleanupRoots_.emplace(root->path(), ScanRoot::make(*root));
        }
    }
    if (folder != home_.path()) {
        lastCleanupFolder_.assign(folder);
        lastCleanupRoot_ = &found->second;
    }
    return found->second;
}

void ScanRun::storeFile(platform::FileUrl& entry, const struct ::stat& status, const FileIdentity& identity) {
    FileRecord record;
    bool analysisOnly = false;
    {
        Stopwatch watch(figure(&ScanTimings::classifySeconds));
        const std::optional<platform::FileUrl>& cleanupRoot = cleanupRootFor(entry);
        record.root = cleanupRoot ? *cleanupRoot : currentRoot_->url;
        analysisOnly = !cleanupRoot;
        record.identity = identity;
        record.category = FileCategory::other;
        record.risk = RiskLevel::protected_;
        record.ruleID = "unclassified";
        record.explanationKey = "reason.unclassified";
        record.confidence = EvidenceConfidence::undetermined;
        // The pipeline classifies the record and, without a cleanup root, makes it analysis-only.
    }
    // The resource values of a Linux file: its access date comes with the snapshot; cloud items,
    // content identifiers and shared content storage do not exist here.
    record.lastAccessed = Date::fromUnixSeconds(static_cast<double>(status.st_atim.tv_sec) +
                                                static_cast<double>(status.st_atim.tv_nsec) / 1e9);

    // The index stores a file once: a second name of a file with several links adds no row.
    const bool stored = identity.links <= 1 || multiLinkFiles_.insert(identity.device, identity.inode);
    if (stored) {
        indexed_ += 1;
        walkedBytes_ = platform::saturatingSum(walkedBytes_, identity.size);
    }
    record.url = std::move(entry);
    pipeline_->addFile(std::move(record), analysisOnly);
}

bool ScanRun::visitDirectory(const platform::FileUrl& url, const FileIdentity& identity) {
    if (!visitedDirectories_.insert(identity.device, identity.inode)) {
        return false;
    }
    pipeline_->addDirectory(url, identity);
    return true;
}

void ScanRun::finishPipeline() {
    if (!pipeline_) {
        return;
    }
    pipeline_->finish();
    takePipelineFailures();
    // A commit that failed after the walk's last commit point is an issue of the index folder.
    if (std::exception_ptr failure = pipeline_->commitFailure(); failure && !commitFailureReported_) {
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError&) {
            cancelled_ = true;
        } catch (...) {
            issue(scanner_.indexDirectory(), failure);
        }
    }
    // Rows the walk handed in are not in the index: the report cannot describe the whole walk.
    if (pipeline_->writesLost()) {
        limited_ = true;
    }
    pipeline_.reset();
}

void ScanRun::takePipelineFailures() {
    for (ScanRecordPipeline::Failure& failure : pipeline_->takeFailures()) {
        issue(platform::FileUrl::fromPath(failure.path), failure.error);
    }
}

// ---- Finishing ----

void ScanRun::compareDuplicates() {
    Stopwatch watch(figure(&ScanTimings::duplicateSeconds));
    ResultFilter candidates;
    candidates.risk = RiskLevel::review;
    FilePage page = index_->page(candidates, 0, DiskScanner::duplicateCandidateLimit, std::nullopt, true);
    progress_(ScanProgress{visited_, walkedBytes_, "SHA-256", false});

    const std::size_t candidateCount = page.files.size();
    DuplicateDetector detector;
    DuplicateDetector::Result result =
        detector.detect(std::move(page.files), control_, DiskScanner::duplicateBudget, std::nullopt, stop_);
    if (timings_ != nullptr) {
        timings_->duplicateBytesRead += result.bytesCharged;
    }

    index_->beginMetadataUpdates();
    for (const FileRecord& record : result.files) {
        if (record.duplicateGroup) {
            index_->update(record);
        }
    }
    index_->finish();

    duplicateComparisonLimited_ = result.limited || static_cast<std::int64_t>(candidateCount) < page.total;
    for (ScanIssue& found : result.issues) {
        if (issues_.size() < DiskScanner::maximumHeldWithDuplicateIssues) {
            issues_.push_back(std::move(found));
        }
        totalIssues_ += 1;
    }
    try {
        checkpoint();
    } catch (const CancellationError&) {
        cancelled_ = true;
    }
}

void ScanRun::readBack() {
    bool failed = false;
    try {
        Stopwatch watch(figure(&ScanTimings::finishSeconds));
        index_->finish();
        summary_ = index_->summary();
        ResultFilter largest;
        reportFiles_ = index_->page(largest, 0, DiskScanner::reportFileLimit, std::nullopt, false).files;
    } catch (const CancellationError&) {
        // The index gave up a lock wait because the scan is cancelled.
        cancelled_ = true;
        failed = true;
    } catch (...) {
        issue(scanner_.indexDirectory(), std::current_exception());
        limited_ = true;
        failed = true;
    }
    // Without a summary the report falls back on these figures: only what the index committed counts,
    // not rows of a transaction that was rolled back or never committed.
    indexed_ = index_->storedFiles();
    walkedBytes_ = index_->storedBytes();
    if (failed) {
        reportFiles_.clear();
        return;
    }
    if (!cancelled_ && !limited_ && indexed_ > 0) {
        try {
            ScanIndex::pruneOwnedIndexes(scanner_.indexDirectory(), index_->url());
        } catch (...) {
            issue(scanner_.indexDirectory(), std::current_exception());
        }
    }
}

ScanReport ScanRun::report() const {
    ScanReport report;
    report.id = id_;
    report.date = startDate_;
    report.mode = mode_;
    report.roots = accepted_;
    report.files = reportFiles_;
    report.issues.assign(issues_.begin(), issues_.end());
    report.visited = visited_;
    report.logicalBytes = summary_ ? summary_->logical : walkedBytes_;
    report.allocatedBytes = summary_ ? summary_->allocated : 0;
    report.cancelled = cancelled_;
    report.limited = limited_;
    report.duplicateComparisonLimited = duplicateComparisonLimited_;
    report.elapsed = Date::now().secondsSince(startDate_);
    report.issuesTruncated = static_cast<std::int64_t>(issues_.size()) < totalIssues_;
    report.scope = scope_;
    if (index_) {
        report.indexURL = index_->url();
    }
    report.indexedFileCount = summary_ ? summary_->files : indexed_;
    if (summary_) {
        report.categoryUsage = summary_->categories;
    }
    std::vector<ScanRoot> cleanupRoots;
    cleanupRoots.reserve(cleanupRoots_.size());
    for (const auto& [path, root] : cleanupRoots_) {
        cleanupRoots.push_back(root);
    }
    report.cleanupRoots = std::move(cleanupRoots);
    report.accessDeniedCount = accessDenied_;
    report.excludedCount = excluded_;
    report.totalIssueCount = totalIssues_;
    return report;
}

// ---- Issues ----

void ScanRun::issue(const platform::FileUrl& url, const std::exception_ptr& error) {
    totalIssues_ += 1;
    ErrorText text = describe(error);
    if (text.accessDenied) {
        accessDenied_ += 1;
    }
    if (issues_.size() >= DiskScanner::maximumHeldIssues) {
        issues_.pop_front();
    }
    issues_.push_back(ScanIssue::make(url.path(), std::move(text.message)));
}

void ScanRun::note(const platform::FileUrl& url, std::string_view message) {
    totalIssues_ += 1;
    if (issues_.size() < DiskScanner::maximumHeldIssues) {
        issues_.push_back(ScanIssue::make(url.path(), std::string(message)));
    }
}

void ScanRun::outerFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        cancelled_ = true;
    } catch (...) {
        issue(scanner_.indexDirectory(), error);
        limited_ = true;
    }
}

} // namespace

DiskScanner::DiskScanner(SafetyPolicy policy, std::optional<platform::FileUrl> indexDirectory,
                         std::shared_ptr<ScanCapacityChecking> capacity)
    : policy_(std::move(policy)),
      indexDirectory_(
          indexDirectory
              ? std::move(*indexDirectory)
              : platform::StoragePaths::forBuild(platform::bundleIdentifier, policy_.home()).indexes),
      capacity_(std::move(capacity)) {}

ScanReport DiskScanner::scan(const std::vector<ScanRoot>& roots, ScanMode mode, ScanControl& control,
                             std::int64_t maxFiles, ScanScope scope,
                             const std::vector<platform::FileUrl>& excludedFolders,
                             const ScanProgressHandler& progress, const std::stop_token& stop,
                             ScanTimings* timings) const {
    ScanRun run(*this, capacity_, mode, control, maxFiles, scope, excludedFolders, progress, stop, timings);
    return run.run(roots);
}

} // namespace brivane
