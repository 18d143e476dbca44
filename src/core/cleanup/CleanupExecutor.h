#pragma once

#include "core/cleanup/OperationOpenFileValidator.h"
#include "core/cleanup/ProcessActivity.h"
#include "core/io/ScanControl.h"
#include "core/records/ModelsCleanup.h"
#include "core/rules/SafetyPolicy.h"
#include "core/rules/TrashPurgePolicy.h"
#include "platform/FileUrl.h"
#include "platform/Trash.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace brivane {

// Moves one item to the Trash.
class TrashMoving {
public:
    virtual ~TrashMoving() = default;
    // Moves the item at `url`, which must still be the file that `record` describes (its identity as
    // analysed, inside its authorizing folder `root`), and returns its new location; throws when
    // nothing was moved. An empty URL means that the item was moved but its new location is not
    // known.
    virtual platform::FileUrl moveToTrash(const platform::FileUrl& url, const FileRecord& record) = 0;
};

// Moves items into the user's freedesktop.org Trash by rename only (the info file first, never a
// copy), so that the desktop's trash tools list and restore them. The item is reached from "/"
// without following a symbolic link and renamed from its folder's descriptor only when it is the
// record's file (same device and inode) inside the record's root; an item or path found changed,
// before or right after the rename, is refused as BrivaneError::changed (a renamed item is put back
// first). The other errors of the Trash pass unchanged: std::system_error for a failed system call,
// platform::TrashUnavailableError when no trash folder of the item's file system may be used.
class SystemTrashMover : public TrashMoving {
public:
    // The trash of the user's home folder.
    SystemTrashMover();
    explicit SystemTrashMover(platform::Trash trash);

    platform::FileUrl moveToTrash(const platform::FileUrl& url, const FileRecord& record) override;

private:
    platform::Trash trash_;
};

// What a coordinated write is for.
enum class CoordinatedWriting { forMoving, forDeleting };

// Brackets a write to one item so that other cooperating programs keep away from it meanwhile. The
// coordinator calls the accessor at most once, synchronously, with the URL to use, and throws its
// own errors. Linux has no such service, so the system one passes straight through; the executor
// still checks everything a coordinator could get wrong.
class FileCoordinating {
public:
    using Accessor = std::function<void(const platform::FileUrl& url)>;

    virtual ~FileCoordinating() = default;
    // The accessor does not throw: it keeps its own outcome.
    virtual void coordinateWriting(const platform::FileUrl& url, CoordinatedWriting writing,
                                   const Accessor& accessor) = 0;
};

// Calls the accessor at once with the URL it was given.
class PassThroughFileCoordinator : public FileCoordinating {
public:
    void coordinateWriting(const platform::FileUrl& url, CoordinatedWriting writing,
                           const Accessor& accessor) override;
};

// The step-by-step account of a cleanup or purge that the executor hands to its caller, and waits
// for, before it goes on.
struct CleanupEvent {
    // Opens a cleanup: the report with its id, date, mode, free space before, authorized paths, no
    // results, in progress.
    struct Started {
        CleanupReport report;
        bool operator==(const Started&) const = default;
    };
    // Announces a move (or, in a purge, a removal) whose outcome is not recorded yet.
    struct WillPerform {
        CleanupPendingAction action;
        bool operator==(const WillPerform&) const = default;
    };
    // One result and its index in the report's results.
    struct Item {
        CleanupResult result;
        std::int64_t position = 0;
        bool operator==(const Item&) const = default;
    };
    // Opens the purge phase of an existing cleanup report.
    struct PurgeStarted {
        CleanupReport report;
        bool operator==(const PurgeStarted&) const = default;
    };
    // The updated result at its index, and the attempt at its index in the report's attempts.
    struct PurgeItem {
        CleanupResult result;
        std::int64_t position = 0;
        PurgeAttempt attempt;
        std::int64_t attemptPosition = 0;
        bool operator==(const PurgeItem&) const = default;
    };
    // The final report of the operation or of its purge phase.
    struct Finished {
        CleanupReport report;
        bool operator==(const Finished&) const = default;
    };

    std::variant<Started, WillPerform, Item, PurgeStarted, PurgeItem, Finished> value;

    bool operator==(const CleanupEvent&) const = default;
};

// The switch through which the model cancels one cleanup or purge. It is the scan's control, of which
// a cleanup uses the cancel alone; a fresh one serves each run.
using CleanupControl = ScanControl;

// The only component that changes user files. A cleanup re-verifies every selected file right before
// acting on it and moves it into the Trash (or, in a simulation, stops short of the move); a purge
// later unlinks the verified Trash items that this same executor moved, and nothing else. Every step
// is handed to the caller's event callback and waited for, so a caller that records each event
// before answering has the move on record before it happens.
//
// The purge registry lives in memory only: a new executor (a new run of the application) can purge
// nothing that an earlier one moved. The registry is guarded by the executor's mutex, which is never
// held while a collaborator or callback runs. Operations run on the caller's thread and never throw.
class CleanupExecutor {
public:
    // Answers true when the caller took the event or report and the operation may go on.
    using EventCallback = std::function<bool(const CleanupEvent& event)>;
    using UpdateCallback = std::function<bool(const CleanupReport& report)>;
    // Files done and files in the run, after each file that got a result.
    using ProgressCallback = std::function<void(std::int64_t done, std::int64_t total)>;
    // The current date, for the reports and the re-classification.
    using Clock = std::function<Date()>;

    // One confirmed cleanup: what to clean, what it is checked against, and whom to tell.
    struct Request {
        // The selection; a repeated path counts once.
        std::vector<FileRecord> files;
        // The analysed records each selected file must still equal, and the kept copies of its
        // duplicates.
        std::vector<FileRecord> allFiles;
        // The folders that authorize the files.
        std::vector<ScanRoot> roots;
        // The selected paths.
        std::unordered_set<std::string> authorizedIDs;
        CleanupMode mode = CleanupMode::dryRun;
        // The report's id, under which the journal keeps the run.
        Uuid transactionID;
        // Absent callbacks count as answering true.
        UpdateCallback onUpdate;
        EventCallback onEvent;
        ProgressCallback progress;
    };

    // A record handed to the purge: a Trash item that this executor moved and verified.
    struct PurgeCandidate {
        // The id of the cleanup report whose run moved the file.
        Uuid transactionID;
        // The file's record as re-classified right before the move (its URL is where it lay).
        FileRecord source;
        // Where the item lies now, as the move returned it.
        FileUrl trashURL;
        // The Trash item's snapshot taken right after the move.
        FileIdentity identity;

        bool operator==(const PurgeCandidate&) const = default;
    };

    // The open-file window: one question covers this many upcoming files.
    static constexpr std::size_t openFileWindow = 32;

    static constexpr std::string_view duplicateRuleID = "duplicate-review-v1";
    static constexpr std::string_view xcodeRuleID = "xcode-derived-review-v1";
    static constexpr std::array<std::string_view, 2> xcodeBundleIdentifiers{
        "com.apple.dt.Xcode", "com.apple.dt.Xcode.SourceKitService"};

    static constexpr std::string_view notAuthorizedMessage =
        "This item was not authorized from the current analysis.";
    static constexpr std::string_view closeXcodeMessage = "Close Xcode before reviewing build artifacts.";
    static constexpr std::string_view relatedProcessMessage =
        "Close the related application or development process before cleaning these files.";
    // A guard that could not be consulted refuses the file, and says so.
    static constexpr std::string_view activityUncheckedMessage =
        "The related applications and processes could not be checked. This file was not changed.";
    static constexpr std::string_view openFileUncheckedMessage =
        "Whether the file is open could not be checked. This file was not changed.";
    static constexpr std::string_view goneMessage = "The file no longer exists.";
    static constexpr std::string_view notIssuedMessage =
        "This file was not issued for permanent removal in the current session.";

    static constexpr std::string_view trashedKey = "operation.trashed";
    static constexpr std::string_view trashedNoPurgeKey = "operation.trashed.noPurge";
    static constexpr std::string_view simulatedKey = "operation.simulated";
    static constexpr std::string_view purgedKey = "operation.purged";
    static constexpr std::string_view measurementUnavailableKey = "measurement.unavailable";

    // None of the collaborators may be null. `applications` lists the running applications for the
    // build-products check; `coordinator` brackets every move and removal (a pass-through one when
    // not given); `clock` gives the current date (the system clock when not given).
    CleanupExecutor(SafetyPolicy policy, std::shared_ptr<OpenFileChecking> checker,
                    std::shared_ptr<TrashMoving> mover, std::shared_ptr<TrashFileRemoving> remover,
                    std::shared_ptr<SpaceMeasuring> space, std::shared_ptr<ProcessActivityChecking> activity,
                    std::shared_ptr<RunningApplicationsListing> applications,
                    std::shared_ptr<FileCoordinating> coordinator = nullptr, Clock clock = nullptr);

    CleanupExecutor(const CleanupExecutor&) = delete;
    CleanupExecutor& operator=(const CleanupExecutor&) = delete;

    // Carries out one confirmed cleanup of the request's `files` in ascending path order. Each file
    // must still be found in `allFiles` equal in every field and its path in `authorizedIDs`; the kept
    // copy of a duplicate comes from `allFiles`. Every examined file yields one result; a
    // cancellation (of `control` or `stop`) or a false answer of a callback stops the run. Returns the
    // final report, or the cancelled opening report when `started` was refused.
    CleanupReport execute(const Request& request, CleanupControl& control, const std::stop_token& stop = {});

    // Removes for good the Trash items of `report`'s results in `authorizedResultIDs` that this
    // executor moved for that report and registered, each re-verified right before its removal.
    // Returns the report with one purge attempt per processed result added after the earlier ones.
    CleanupReport purgeTrashed(CleanupReport report, const std::set<Uuid>& authorizedResultIDs,
                               CleanupControl& control, const UpdateCallback& onUpdate,
                               const EventCallback& onEvent, const std::stop_token& stop = {});

    // The registered candidate of a result, if any.
    std::optional<PurgeCandidate> purgeCandidate(const Uuid& resultID) const;
    std::size_t purgeCandidateCount() const;

private:
    // One cleanup run's fixed inputs, shared by its steps.
    struct Run;

    // The checks between the two checkpoints of one file: authorization, the safety gate, the
    // re-classification, the build-products check, the related processes, the open files and the
    // duplicate content. Returns the freshly classified record; throws the file's error.
    FileRecord verify(Run& run, std::size_t index);
    // The duplicate's own content and one verified kept copy.
    void verifyDuplicate(const FileRecord& record, const std::vector<const FileRecord*>* keptCopies,
                         const std::vector<ScanRoot>& roots, const std::stop_token& stop) const;
    // Runs `action` inside a coordinated write of `url` with the URL the coordinator hands over, which
    // must be `url` (else BrivaneError::changed). Throws the coordinator's error, else the action's,
    // else BrivaneError::unavailable when the coordinator never called back.
    void coordinated(const FileUrl& url, CoordinatedWriting writing,
                     const std::function<void(const FileUrl&)>& action);
    // The move (or the simulation's re-check) inside a coordinated write: the Trash URL of a move,
    // nothing in a simulation.
    std::optional<FileUrl> coordinatedAction(const FileRecord& record, const std::vector<ScanRoot>& roots,
                                             CleanupMode mode);
    // Registers the Trash item of a just-moved file for a later purge when its rule and its Trash item
    // allow it; sets the result's `canPermanentlyRemove` and message.
    void decidePurge(const FileRecord& record, const FileRecord& fresh, const FileUrl& trashURL,
                     CleanupResult& result, const Uuid& transactionID);
    // Free bytes over the records' scan roots; nothing on any error.
    std::optional<std::int64_t> capacity(const std::vector<FileRecord>& records) const;
    std::optional<std::int64_t> measure(const std::vector<FileUrl>& locations) const;
    // The related-process guard: throws the refusal of a file whose related processes run or could
    // not be checked.
    void checkActivity(const FileRecord& fresh, const std::stop_token& stop);
    // The open-file guard: throws the refusal of a file that is not known to be closed.
    static void checkClosed(OperationOpenFileValidator& validator, const OpenFileQuestion& question,
                            const std::vector<OpenFileQuestion>& upcoming, const std::stop_token& stop);
    // Removes one candidate's Trash item inside a coordinated write.
    void coordinatedPurge(const PurgeCandidate& candidate);

    SafetyPolicy policy_;
    std::shared_ptr<OpenFileChecking> checker_;
    std::shared_ptr<TrashMoving> mover_;
    std::shared_ptr<TrashFileRemoving> remover_;
    std::shared_ptr<SpaceMeasuring> space_;
    std::shared_ptr<ProcessActivityChecking> activity_;
    std::shared_ptr<RunningApplicationsListing> applications_;
    std::shared_ptr<FileCoordinating> coordinator_;
    Clock clock_;

    mutable std::mutex mutex_;
    std::unordered_map<Uuid, PurgeCandidate> purgeCandidates_;
};

} // namespace brivane
