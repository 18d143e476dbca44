/*
 * Moves selected files to the Trash, or simulates that, one at a time in path order, and reports
 * the outcome of each. Every file is checked again just before its move: authorization, policy,
 * rules, related processes, open files and, for duplicates, a surviving copy. The move runs inside
 * a file coordinator after one more policy check. A trashed item that still matches its analysed
 * identity is remembered under its result id as a candidate for permanent removal. Callbacks frame
 * the work, and a false answer from an event or update callback stops the run.
 */
#include "core/cleanup/CleanupExecutor.h"

#include "core/records/BrivaneError.h"
#include "core/rules/Intelligence.h"
#include "core/scan/DuplicateDetector.h"
#include "platform/Cancellation.h"
#include "platform/HomeDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace brivane {

// ---- Collaborators of the system ----

SystemTrashMover::SystemTrashMover() : trash_(platform::Trash::forUser(platform::homeDirectory())) {}

SystemTrashMover::SystemTrashMover(platform::Trash trash) : trash_(std::move(trash)) {}

// The predicate compares the file found at move time with the analysed one by device and inode,
// which together identify a file on the system. A different file under the same path is reported
// as changed.
platform::FileUrl SystemTrashMover::moveToTrash(const platform::FileUrl& url, const FileRecord& record) {
    const FileIdentity& analysed = record.identity;
    try {
        return trash_.moveToTrash(url, record.root, [&analysed](const struct ::stat& status) {
            const FileIdentity now = FileIdentity::fromStat(status);
            return now.device == analysed.device && now.inode == analysed.inode;
        });
    } catch (const platform::TrashItemChangedError&) {
        throw BrivaneError(BrivaneError::Kind::changed);
    }
}

// Calls the accessor once, on the caller's thread and before returning, with the URL unchanged.
// That is what coordinated() relies on to see the action completed.
void PassThroughFileCoordinator::coordinateWriting(const platform::FileUrl& url, CoordinatedWriting writing,
                                                   const Accessor& accessor) {
    (void)writing;
    accessor(url);
}

// ---- The executor ----

namespace {

// Rejects an empty pointer at construction, so the methods below can use the collaborators without
// testing them.
template <typename T> std::shared_ptr<T> required(std::shared_ptr<T> collaborator, const char* name) {
    if (!collaborator) {
        throw std::invalid_argument(std::string("CleanupExecutor needs a ") + name);
    }
    return collaborator;
}

// The first record of each path, in ascending path order.
std::vector<FileRecord> orderedByPath(const std::vector<FileRecord>& files) {
    std::vector<FileRecord> ordered;
    std::unordered_set<std::string> seen;
    ordered.reserve(files.size());
    for (const FileRecord& file : files) {
        // Only the first insertion of a path succeeds, so a file listed twice is handled once: /b,
        // /a, /b becomes /a, /b.
        if (seen.insert(file.url.path()).second) {
            ordered.push_back(file);
        }
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const FileRecord& a, const FileRecord& b) { return a.url.path() < b.url.path(); });
    return ordered;
}

// The result for a file that was not moved: it has no Trash location, but still carries the
// allocated size from the analysis.
CleanupResult refusal(const FileRecord& record, OperationStatus status, std::string message) {
    return CleanupResult::make(record.url, std::nullopt, status, record.identity.allocated,
                               std::move(message), std::nullopt);
}

} // namespace

// Six collaborators are mandatory. A missing coordinator falls back to the pass-through one, and a
// missing clock to the current time.
CleanupExecutor::CleanupExecutor(SafetyPolicy policy, std::shared_ptr<OpenFileChecking> checker,
                                 std::shared_ptr<TrashMoving> mover,
                                 std::shared_ptr<TrashFileRemoving> remover,
                                 std::shared_ptr<SpaceMeasuring> space,
                                 std::shared_ptr<ProcessActivityChecking> activity,
                                 std::shared_ptr<RunningApplicationsListing> applications,
                                 std::shared_ptr<FileCoordinating> coordinator, Clock clock)
    : policy_(std::move(policy)), checker_(required(std::move(checker), "open-file checker")),
      mover_(required(std::move(mover), "trash mover")),
      remover_(required(std::move(remover), "trash remover")),
      space_(required(std::move(space), "space measurer")),
      activity_(required(std::move(activity), "process-activity checker")),
      applications_(required(std::move(applications), "running-applications listing")),
      coordinator_(coordinator ? std::move(coordinator) : std::make_shared<PassThroughFileCoordinator>()),
      clock_(clock ? std::move(clock) : Clock(&Date::now)) {}

// Returns a copy made under the lock, so the caller can keep using it while a running cleanup adds
// candidates to the map.
std::optional<CleanupExecutor::PurgeCandidate> CleanupExecutor::purgeCandidate(const Uuid& resultID) const {
    std::lock_guard lock(mutex_);
    auto found = purgeCandidates_.find(resultID);
    if (found == purgeCandidates_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::size_t CleanupExecutor::purgeCandidateCount() const {
    std::lock_guard lock(mutex_);
    return purgeCandidates_.size();
}

std::optional<std::int64_t> CleanupExecutor::measure(const std::vector<FileUrl>& locations) const {
    try {
        return space_->available(locations);
    } catch (...) {
        // An unmeasurable volume stops nothing; the report says the figure is missing.
        return std::nullopt;
    }
}

// Measures the distinct scan roots of the records: many files under one root pass that root once.
// The run calls this with the same records before and after, so both figures cover the same
// locations.
std::optional<std::int64_t> CleanupExecutor::capacity(const std::vector<FileRecord>& records) const {
    std::vector<FileUrl> roots;
    std::unordered_set<std::string> seen;
    for (const FileRecord& record : records) {
        if (seen.insert(record.root.path()).second) {
            roots.push_back(record.root);
        }
    }
    return measure(roots);
}

// The state of one execute() call. It holds references to the request and raw pointers into its
// allFiles, so it must not outlive that call, and allFiles must not change while it is in use.
struct CleanupExecutor::Run {
    const std::vector<ScanRoot>& roots;
    const std::unordered_set<std::string>& authorizedIDs;
    CleanupMode mode;
    CleanupControl& control;
    const std::stop_token& stop;
    std::vector<FileRecord> ordered;
    // `allFiles` by path, the first record of a path.
    std::unordered_map<std::string, const FileRecord*> known;
    // The unselected members of each duplicate group, in the order of `allFiles`.
    std::unordered_map<std::string, std::vector<const FileRecord*>> keptCopies;
    OperationOpenFileValidator validator;
    CleanupRuleEngine engine;
};

// Runs the checks for one record and returns it as classified now. Any refusal leaves as an
// exception, which execute() turns into a skipped or failed result. The content hashes come last,
// so a file refused by an earlier check costs no full read.
FileRecord CleanupExecutor::verify(Run& run, std::size_t index) {
    const FileRecord& record = run.ordered[index];
    const std::string& path = record.url.path();

    // Authorization: selected by the user from the current analysis, unchanged in every field.
    auto known = run.known.find(path);
    // The id set alone is not enough: the record must also equal the one from the analysis in
    // every field. A record with an authorized path but, say, another rule or size is refused.
    if (!run.authorizedIDs.contains(path) || known == run.known.end() || !(*known->second == record)) {
        throw BrivaneError::denied(std::string(notAuthorizedMessage));
    }

    policy_.validate(record, run.roots);

    // The rules must still say what they said at analysis. A duplicate keeps its own rule, but never
    // one that now protects the file.
    FileRecord fresh = run.engine.classify(record, clock_());
    if (fresh.risk == RiskLevel::protected_) {
        throw BrivaneError(BrivaneError::Kind::changed);
    }
    // For example, a record analysed under one rule that now matches another is refused as
    // changed, even if the risk is the same. A record with the duplicate rule skips this
    // comparison, because classifying it alone yields its ordinary rule.
    if (record.ruleID != duplicateRuleID && (fresh.ruleID != record.ruleID || fresh.risk != record.risk)) {
        throw BrivaneError(BrivaneError::Kind::changed);
    }

    if (fresh.ruleID == xcodeRuleID) {
        // The list is fetched again for each file under this rule, so an Xcode started in the
        // middle of a run is noticed.
        for (const RunningApplication& application : applications_->runningApplications()) {
            if (application.bundleIdentifier &&
                std::find(xcodeBundleIdentifiers.begin(), xcodeBundleIdentifiers.end(),
                          *application.bundleIdentifier) != xcodeBundleIdentifiers.end()) {
                throw BrivaneError::denied(std::string(closeXcodeMessage));
            }
        }
    }

    checkActivity(fresh, run.stop);

    std::vector<OpenFileQuestion> upcoming;
    // The window is cut at the end of the list. With 10 records, index 8 and a window of 5 it
    // would cover only records 8 and 9.
    const std::size_t end = std::min(index + openFileWindow, run.ordered.size());
    for (std::size_t j = index; j < end; ++j) {
        const FileRecord& next = run.ordered[j];
        // The current record is part of the window. Records that are not authorized or are
        // protected are left out, since verify() would refuse them anyway.
        if (run.authorizedIDs.contains(next.url.path()) && next.risk != RiskLevel::protected_) {
            upcoming.push_back({next.url, next.identity.device, next.identity.inode});
        }
    }
    checkClosed(run.validator, {record.url, record.identity.device, record.identity.inode}, upcoming,
                run.stop);

    if (record.duplicateGroup) {
        auto copies = run.keptCopies.find(*record.duplicateGroup);
        // A null pointer says that the group has no unselected member, which ends in the refusal
        // that a copy must be kept.
        verifyDuplicate(record, copies == run.keptCopies.end() ? nullptr : &copies->second, run.roots,
                        run.stop);
    }
    return fresh;
}

void CleanupExecutor::checkActivity(const FileRecord& fresh, const std::stop_token& stop) {
    // Only a clear "inactive" lets the file through; an answer that could not be obtained refuses
    // it with its own message.
    const ActivityState state = activity_->activity(fresh, stop);
    if (state == ActivityState::inactive) {
        return;
    }
    // A guard that gave up because the run was cancelled answers "busy"; that is the cancellation,
    // not a refusal of the file.
    platform::throwIfCancelled(stop);
    throw BrivaneError::denied(
        std::string(state == ActivityState::unchecked ? activityUncheckedMessage : relatedProcessMessage));
}

void CleanupExecutor::checkClosed(OperationOpenFileValidator& validator, const OpenFileQuestion& question,
                                  const std::vector<OpenFileQuestion>& upcoming,
                                  const std::stop_token& stop) {
    const OpenFileState state = validator.state(question, upcoming, stop);
    if (state == OpenFileState::closed) {
        return;
    }
    // An interrupted check may not have reached a real answer, so a cancellation is thrown before
    // the state is read as a verdict on the file.
    platform::throwIfCancelled(stop);
    switch (state) {
    case OpenFileState::gone:
        throw BrivaneError::denied(std::string(goneMessage));
    case OpenFileState::unchecked:
        throw BrivaneError::denied(std::string(openFileUncheckedMessage));
    default:
        throw BrivaneError(BrivaneError::Kind::openFile);
    }
}

// Proves that the content survives the move: the file must still have its analysed hash, and at
// least one unselected copy must pass the policy and hash to the same value. The first such copy
// is enough, so the others are not read.
void CleanupExecutor::verifyDuplicate(const FileRecord& record,
                                      const std::vector<const FileRecord*>* keptCopies,
                                      const std::vector<ScanRoot>& roots, const std::stop_token& stop) const {
    // A record without a stored hash cannot be compared and counts as changed.
    if (!record.contentHash || DuplicateDetector::hash(record, false, stop) != *record.contentHash) {
        throw BrivaneError(BrivaneError::Kind::changed);
    }
    if (keptCopies) {
        for (const FileRecord* copy : *keptCopies) {
            try {
                policy_.validate(*copy, roots);
                if (DuplicateDetector::hash(*copy, false, stop) == *record.contentHash) {
                    return;
                }
            } catch (const platform::CancellationError&) {
                // A cancellation stops the run; it says nothing about this copy.
                throw;
            } catch (const std::exception&) {
                // This copy cannot vouch for the content; the next one may.
            }
        }
    }
    // Reached when there are no kept copies or when none of them could be confirmed. Selecting
    // every member of a group therefore ends here for each of them.
    throw BrivaneError(BrivaneError::Kind::duplicateMustKeepCopy);
}

// Runs the action through the coordinator and reports its outcome by exception. An error inside
// the accessor is stored and rethrown after the coordinator has returned, so it does not have to
// travel through the coordinator's own code.
void CleanupExecutor::coordinated(const FileUrl& url, CoordinatedWriting writing,
                                  const std::function<void(const FileUrl&)>& action) {
    std::exception_ptr noted;
    bool completed = false;
    coordinator_->coordinateWriting(url, writing, [&](const FileUrl& given) {
        try {
            // The coordinator may only bracket the write, never redirect it.
            if (given.standardized().path() != url.standardized().path()) {
                // Both paths are standardized first, so a different spelling of the same location
                // is accepted and a different location is not.
                throw BrivaneError(BrivaneError::Kind::changed);
            }
            action(given);
            completed = true;
        } catch (...) {
            noted = std::current_exception();
        }
    });
    // A coordinator's own error has left by now; the accessor's comes next.
    if (noted) {
        std::rethrow_exception(noted);
    }
    // A coordinator may return without calling the accessor. Without this test the file would be
    // reported as trashed although nothing was done.
    if (!completed) {
        throw BrivaneError(BrivaneError::Kind::unavailable);
    }
}

// In a simulation the coordination and the policy check still take place, so it meets the same
// refusals; only the move is left out. Returns the Trash location, or nullopt when nothing was
// moved or the mover gave none.
std::optional<FileUrl> CleanupExecutor::coordinatedAction(const FileRecord& record,
                                                          const std::vector<ScanRoot>& roots,
                                                          CleanupMode mode) {
    std::optional<FileUrl> trashURL;
    coordinated(record.url, CoordinatedWriting::forMoving, [&](const FileUrl& given) {
        // The last look before the move: the file may have been swapped since the checks.
        policy_.validate(record, roots);
        if (mode == CleanupMode::trash) {
            trashURL = mover_->moveToTrash(given, record);
        }
    });
    return trashURL;
}

// Decides whether the item just trashed may later be removed for good, and notes the answer in its
// result. It runs after the move, so a problem here does not turn a trashed file into a failed
// one.
void CleanupExecutor::decidePurge(const FileRecord& record, const FileRecord& fresh, const FileUrl& trashURL,
                                  CleanupResult& result, const Uuid& transactionID) {
    // The result is left as it was built, without the message that explains a refused purge.
    if (!TrashPurgePolicy::isEligible(fresh)) {
        return;
    }
    try {
        TrashPurgePolicy::validateLocation(trashURL, policy_);
        const FileIdentity snapshot = FileIdentity::read(trashURL);
        // A rename keeps the inode and the content's times; the change time moves with it.
        const FileIdentity& analysed = record.identity;
        // The item must be the analysed file itself, still owned by this user and with no second
        // hard link. Size, mode and modification time down to the nanosecond must agree, so an
        // edit around the move rules out a purge.
        if (snapshot.isRegular() && snapshot.links == 1 && snapshot.owner == ::getuid() &&
            snapshot.device == analysed.device && snapshot.inode == analysed.inode &&
            snapshot.size == analysed.size && snapshot.mode == analysed.mode &&
            snapshot.modifiedSeconds == analysed.modifiedSeconds &&
            snapshot.modifiedNanos == analysed.modifiedNanos) {
            {
                std::lock_guard lock(mutex_);
                // Stored before the result is marked removable, so a result that offers the purge
                // has its candidate in the map. The snapshot records how the item looked in the
                // Trash.
                purgeCandidates_.insert_or_assign(result.id,
                                                  PurgeCandidate{transactionID, fresh, trashURL, snapshot});
            }
            result.canPermanentlyRemove = true;
            return;
        }
    } catch (const std::exception&) {
        // An unverifiable Trash item stays in the Trash, for the user to empty.
    }
    result.canPermanentlyRemove = false;
    result.message = trashedNoPurgeKey;
}

// Runs the whole cleanup on the calling thread. Failures of single files become results and the
// loop goes on; a cancellation or a false answer from a callback ends it, and the report keeps
// what was done so far.
CleanupReport CleanupExecutor::execute(const Request& request, CleanupControl& control,
                                       const std::stop_token& stop) {
    const std::vector<FileRecord>& allFiles = request.allFiles;
    const std::vector<ScanRoot>& roots = request.roots;
    const std::unordered_set<std::string>& authorizedIDs = request.authorizedIDs;
    const CleanupMode mode = request.mode;
    const Uuid& transactionID = request.transactionID;
    const EventCallback& onEvent = request.onEvent;
    const UpdateCallback& onUpdate = request.onUpdate;
    const ProgressCallback& progress = request.progress;
    Run run{roots,
            authorizedIDs,
            mode,
            control,
            stop,
            orderedByPath(request.files),
            {},
            {},
            OperationOpenFileValidator(*checker_),
            CleanupRuleEngine(policy_)};
    const Date startDate = clock_();
    // Measured before any file is moved; the report pairs it with the figure taken after the loop.
    const std::optional<std::int64_t> before = capacity(run.ordered);

    std::vector<FileUrl> authorizedPaths;
    authorizedPaths.reserve(run.ordered.size());
    for (const FileRecord& record : run.ordered) {
        authorizedPaths.push_back(record.url);
    }
    for (const FileRecord& record : allFiles) {
        // try_emplace keeps the entry already present, so the first record of a path wins, the
        // same choice as in orderedByPath.
        run.known.try_emplace(record.url.path(), &record);
    }

    CleanupReport report = CleanupReport::make(transactionID, startDate, mode, {}, before, std::nullopt,
                                               false, true, std::move(authorizedPaths));
    // The start must be accepted before any file is touched. If it is refused, the report comes
    // back cancelled with no results, and no Finished event follows.
    if (onEvent && !onEvent(CleanupEvent{CleanupEvent::Started{report}})) {
        report.cancelled = true;
        report.inProgress = false;
        return report;
    }

    for (const FileRecord& record : allFiles) {
        // Selected members are left out, since they may be moved in this same run. In a group of
        // /a, /b and /c with /b selected, /a and /c remain to vouch for the content.
        if (record.duplicateGroup && !authorizedIDs.contains(record.url.path())) {
            run.keptCopies[*record.duplicateGroup].push_back(&record);
        }
    }

    bool stopped = false;
    const auto total = static_cast<std::int64_t>(run.ordered.size());
    for (std::size_t i = 0; i < run.ordered.size() && !stopped; ++i) {
        const FileRecord& record = run.ordered[i];
        CleanupResult result;
        try {
            // Checked before the verification and again after it, because hashing a large file can
            // take long and a stop requested meanwhile must still prevent the move.
            control.checkpoint(stop);
            const FileRecord fresh = verify(run, i);
            control.checkpoint(stop);
            if (mode == CleanupMode::trash && onEvent) {
                // The index the result will take in the report. Each completed round adds one
                // result, so the third file is announced with 2 and its Item event carries 3 - 1 =
                // 2 as well.
                const auto position = static_cast<std::int64_t>(report.results.size());
                // Announced before the move, so that a run cut off in between leaves a trace of
                // the open action. If the callback declines, the loop ends with the file unmoved
                // and without a result.
                if (!onEvent(CleanupEvent{CleanupEvent::WillPerform{
                        CleanupPendingAction::make(record.url, std::nullopt, position, false)}})) {
                    stopped = true;
                    break;
                }
            }
            const std::optional<FileUrl> trashURL = coordinatedAction(record, roots, mode);
            if (mode == CleanupMode::trash) {
                // A mover that moved the file without saying where still moved it: the result is
                // trashed, without a Trash location and without a purge.
                const bool located = trashURL && !trashURL->empty();
                result = CleanupResult::make(record.url, located ? trashURL : std::nullopt,
                                             OperationStatus::trashed, record.identity.allocated,
                                             std::string(trashedKey), record.storageEstimateKey());
                if (located) {
                    decidePurge(record, fresh, *trashURL, result, transactionID);
                }
            } else {
                result = CleanupResult::make(record.url, std::nullopt, OperationStatus::simulated,
                                             record.identity.allocated, std::string(simulatedKey),
                                             record.storageEstimateKey());
            }
        } catch (const platform::CancellationError&) {
            // The current file gets no result, because it was neither moved nor refused. Files
            // after it are missing from the report too.
            stopped = true;
            break;
        } catch (const BrivaneError& error) {
            // A refusal by one of the checks counts as skipped, while other errors, such as a
            // failed system call, count as failed. Both let the next file proceed.
            result = refusal(record, OperationStatus::skipped, error.errorDescription());
        } catch (const std::exception& error) {
            result = refusal(record, OperationStatus::failed, localizedDescription(error));
        } catch (...) {
            result = refusal(record, OperationStatus::failed, "Unknown error.");
        }

        report.results.push_back(std::move(result));
        const auto position = static_cast<std::int64_t>(report.results.size()) - 1;
        // The result is already in the report at this point, so a stop here does not lose the
        // record of a file that has been moved.
        if (onEvent && !onEvent(CleanupEvent{CleanupEvent::Item{report.results.back(), position}})) {
            stopped = true;
            break;
        }
        if (onUpdate && !onUpdate(report)) {
            stopped = true;
            break;
        }
        if (progress) {
            // Counts refused files too, and reaches the total only when the loop runs to its end.
            progress(static_cast<std::int64_t>(i) + 1, total);
        }
    }

    // Taken even after a stop, since files may already have been moved by then.
    report.afterAvailable = capacity(run.ordered);
    report.cancelled = stopped;
    report.inProgress = false;
    // A simulation moves nothing, so a missing figure is not reported as an error there.
    if (mode == CleanupMode::trash && (!report.beforeAvailable || !report.afterAvailable)) {
        report.measurementError = std::string(measurementUnavailableKey);
    }
    if (onEvent) {
        // The run is over, so the callback's answer is ignored. The event is also sent after a
        // stop, with the cancelled flag set in the report.
        onEvent(CleanupEvent{CleanupEvent::Finished{report}});
    }
    return report;
}

} // namespace brivane
