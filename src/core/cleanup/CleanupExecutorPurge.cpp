// The permanent purge of Trash items that this executor moved and registered.

#include "core/cleanup/CleanupExecutor.h"

#include "core/records/BrivaneError.h"
#include "core/rules/Intelligence.h"
#include "platform/Cancellation.h"

#include <unistd.h>

#include <algorithm>
#include <exception>

namespace brivane {

// Repeats the location and identity checks of `purgeTrashed` inside the coordinated write, because
// the item can change while the open-file check and the `WillPerform` callback run. A mismatch
// throws before the remover is called, and `purgeTrashed` then records the attempt as skipped.
void CleanupExecutor::coordinatedPurge(const PurgeCandidate& candidate) {
    coordinated(candidate.trashURL, CoordinatedWriting::forDeleting, [&](const FileUrl& given) {
        TrashPurgePolicy::validateLocation(given, policy_);
        if (FileIdentity::read(given) != candidate.identity) {
            throw BrivaneError(BrivaneError::Kind::changed);
        }
        remover_->remove(given, candidate.identity);
    });
}

// Works through the results in report order, taking each authorized one from registry lookup
// through re-checks and announcement to removal. A refusal or failure ends that file alone, while
// a cancellation or a false callback answer leaves the loop, after which the closing measurement
// and `Finished` still run.
CleanupReport CleanupExecutor::purgeTrashed(CleanupReport report, const std::set<Uuid>& authorizedResultIDs,
                                            CleanupControl& control, const UpdateCallback& onUpdate,
                                            const EventCallback& onEvent, const std::stop_token& stop) {
    OperationOpenFileValidator validator(*checker_);
    const CleanupRuleEngine engine(policy_);

    // The roots of every registered result, built once for both measurements although candidates
    // leave the registry during the run.
    std::vector<FileUrl> roots;
    {
        // The lock covers just the lookups, so `measure` runs after its release. A result without
        // a candidate adds no root.
        std::lock_guard lock(mutex_);
        for (const CleanupResult& result : report.results) {
            auto found = purgeCandidates_.find(result.id);
            if (found != purgeCandidates_.end()) {
                roots.push_back(found->second.source.root);
            }
        }
    }
    const std::optional<std::int64_t> before = measure(roots);
    report.purgeBeforeAvailable = before;
    report.purgeInProgress = true;
    report.purgeCancelled = false;
    // Attempts of earlier purges stay in place, and new ones are appended after them.
    if (!report.purgeAttempts) {
        report.purgeAttempts.emplace();
    }
    report.measurementError.reset();

    if (report.mode != CleanupMode::trash || authorizedResultIDs.empty()) {
        report.purgeInProgress = false;
        return report;
    }
    // A refusal here returns before a file is touched, with no closing measurement and no
    // `Finished` event.
    if (onEvent && !onEvent(CleanupEvent{CleanupEvent::PurgeStarted{report}})) {
        report.purgeInProgress = false;
        report.purgeCancelled = true;
        return report;
    }

    std::vector<PurgeAttempt>& attempts = *report.purgeAttempts;
    std::vector<CleanupResult>& results = report.results;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Uuid resultID = results[i].id;
        if (!authorizedResultIDs.contains(resultID)) {
            continue;
        }
        // Starts out as a success; the handlers below overwrite status and message when a step
        // throws.
        PurgeAttempt attempt{resultID, OperationStatus::purged, std::string(purgedKey)};
        try {
            control.checkpoint(stop);

            // Issued by this executor for this very report, and still where the move put it.
            const std::optional<PurgeCandidate> found = purgeCandidate(resultID);
            const CleanupResult& result = results[i];
            // The order matters: `found` and `result.trashURL` are tested before they are
            // dereferenced.
            if (result.status != OperationStatus::trashed || !found || found->transactionID != report.id ||
                !result.trashURL || *result.trashURL != found->trashURL ||
                result.originalURL != found->source.url) {
                throw BrivaneError::denied(std::string(notIssuedMessage));
            }
            const PurgeCandidate& candidate = *found;

            // Classified again with the current date, since a file's rule or eligibility may no
            // longer be what it was at the move.
            const FileRecord fresh = engine.classify(candidate.source, clock_());
            if (!TrashPurgePolicy::isEligible(fresh) || fresh.ruleID != candidate.source.ruleID) {
                throw BrivaneError(BrivaneError::Kind::changed);
            }
            policy_.validateRoot(candidate.source.root);
            TrashPurgePolicy::validateLocation(candidate.trashURL, policy_);
            const FileIdentity now = FileIdentity::read(candidate.trashURL);
            // With a second hard link, unlinking this name would leave the content in place under
            // the other.
            if (now != candidate.identity || !now.isRegular() || now.links != 1 || now.owner != ::getuid()) {
                throw BrivaneError(BrivaneError::Kind::changed);
            }
            checkActivity(fresh, stop);

            std::vector<OpenFileQuestion> upcoming;
            // The window counts result positions, not authorized files: with 100 results and i =
            // 10 it spans 10 to 41, with 40 results it ends at 39. It starts at the current file,
            // which is therefore among the questions.
            const std::size_t end = std::min(i + openFileWindow, results.size());
            for (std::size_t j = i; j < end; ++j) {
                if (authorizedResultIDs.contains(results[j].id) &&
                    results[j].status == OperationStatus::trashed) {
                    if (std::optional<PurgeCandidate> next = purgeCandidate(results[j].id)) {
                        upcoming.push_back({next->trashURL, next->identity.device, next->identity.inode});
                    }
                }
            }
            checkClosed(validator, {candidate.trashURL, candidate.identity.device, candidate.identity.inode},
                        upcoming, stop);

            control.checkpoint(stop);
            if (onEvent &&
                !onEvent(CleanupEvent{CleanupEvent::WillPerform{CleanupPendingAction::make(
                    candidate.source.url, candidate.trashURL, static_cast<std::int64_t>(i), true)}})) {
                // Leaves before the removal, so the item stays in the Trash, registered and
                // without an attempt.
                report.purgeCancelled = true;
                break;
            }

            coordinatedPurge(candidate);
            // Reached only when the removal did not throw. After a failure the result stays
            // trashed and its candidate registered, so a later purge can try again.
            CleanupResult& purged = results[i];
            purged.status = OperationStatus::purged;
            purged.message = purgedKey;
            purged.canPermanentlyRemove = false;
            {
                std::lock_guard lock(mutex_);
                purgeCandidates_.erase(resultID);
            }
        } catch (const platform::CancellationError&) {
            // The file being processed gets no attempt when a cancellation interrupts it.
            report.purgeCancelled = true;
            break;
        } catch (const BrivaneError& error) {
            attempt.status = OperationStatus::skipped;
            attempt.message = error.errorDescription();
        } catch (const std::exception& error) {
            attempt.status = OperationStatus::failed;
            attempt.message = localizedDescription(error);
        } catch (...) {
            attempt.status = OperationStatus::failed;
            attempt.message = "Unknown error.";
        }

        // Appended before the event is built, so its index is size minus one: after two earlier
        // attempts, the first new one has position 2.
        attempts.push_back(attempt);
        if (onEvent &&
            !onEvent(CleanupEvent{CleanupEvent::PurgeItem{results[i], static_cast<std::int64_t>(i), attempt,
                                                          static_cast<std::int64_t>(attempts.size()) - 1}})) {
            report.purgeCancelled = true;
            break;
        }
        if (onUpdate && !onUpdate(report)) {
            report.purgeCancelled = true;
            break;
        }
    }

    // Uses the same roots as the first measurement, so the two values are comparable even though
    // purged candidates have left the registry.
    report.purgeAfterAvailable = measure(roots);
    if (!report.purgeBeforeAvailable || !report.purgeAfterAvailable) {
        report.measurementError = std::string(measurementUnavailableKey);
    }
    report.purgeInProgress = false;
    if (onEvent) {
        // The answer is ignored, as nothing is left to stop.
        onEvent(CleanupEvent{CleanupEvent::Finished{report}});
    }
    return report;
}

} // namespace brivane
