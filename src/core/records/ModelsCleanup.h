#pragma once

#include "core/records/Models.h"

#include <map>
#include <set>

namespace brivane {

enum class CleanupMode { dryRun, trash };

enum class OperationStatus { simulated, trashed, skipped, failed, restored, purged };

template <> struct EnumTable<CleanupMode> {
    static constexpr std::array<std::string_view, 2> names{"dryRun", "trash"};
};
template <> struct EnumTable<OperationStatus> {
    static constexpr std::array<std::string_view, 6> names{"simulated", "trashed",  "skipped",
                                                           "failed",    "restored", "purged"};
};

// The outcome of one file in a cleanup.
struct CleanupResult {
    Uuid id;
    FileUrl originalURL;
    std::optional<FileUrl> trashURL;
    OperationStatus status = OperationStatus::skipped;
    std::int64_t estimatedBytes = 0;
    std::string message;
    std::optional<std::string> storageEstimateKey;
    std::optional<bool> canPermanentlyRemove;

    // A result with a fresh identifier; `canPermanentlyRemove` starts undecided.
    static CleanupResult make(FileUrl originalURL, std::optional<FileUrl> trashURL, OperationStatus status,
                              std::int64_t estimatedBytes, std::string message,
                              std::optional<std::string> storageEstimateKey) {
        return CleanupResult{
            Uuid::random(), std::move(originalURL), std::move(trashURL),           status,
            estimatedBytes, std::move(message),     std::move(storageEstimateKey), std::nullopt};
    }

    bool operator==(const CleanupResult&) const = default;
};

// A move or permanent removal that was announced and whose outcome is not recorded yet.
struct CleanupPendingAction {
    Uuid id;
    FileUrl originalURL;
    std::optional<FileUrl> destinationURL;
    std::int64_t position = 0;
    bool permanent = false;

    static CleanupPendingAction make(FileUrl originalURL, std::optional<FileUrl> destinationURL,
                                     std::int64_t position, bool permanent) {
        return CleanupPendingAction{Uuid::random(), std::move(originalURL), std::move(destinationURL),
                                    position, permanent};
    }

    bool operator==(const CleanupPendingAction&) const = default;
};

// One attempt of the purge phase; `id` is that of the result it concerns.
struct PurgeAttempt {
    Uuid id;
    OperationStatus status = OperationStatus::skipped;
    std::string message;

    bool operator==(const PurgeAttempt&) const = default;
};

// One cleanup operation.
struct CleanupReport {
    Uuid id;
    Date date;
    CleanupMode mode = CleanupMode::dryRun;
    std::vector<CleanupResult> results;
    std::optional<std::int64_t> beforeAvailable;
    std::optional<std::int64_t> afterAvailable;
    bool cancelled = false;
    std::optional<bool> inProgress;
    std::optional<std::vector<FileUrl>> authorizedPaths;
    std::optional<bool> purgeCancelled;
    std::optional<bool> purgeInProgress;
    std::optional<std::int64_t> purgeBeforeAvailable;
    std::optional<std::int64_t> purgeAfterAvailable;
    std::optional<std::vector<PurgeAttempt>> purgeAttempts;
    std::optional<std::string> measurementError;
    std::optional<std::vector<CleanupPendingAction>> pendingActions;

    // A report with its first nine fields; the purge fields, the measurement error and the pending
    // actions start absent.
    static CleanupReport make(Uuid id, Date date, CleanupMode mode, std::vector<CleanupResult> results,
                              std::optional<std::int64_t> beforeAvailable,
                              std::optional<std::int64_t> afterAvailable, bool cancelled,
                              std::optional<bool> inProgress,
                              std::optional<std::vector<FileUrl>> authorizedPaths) {
        CleanupReport report;
        report.id = id;
        report.date = date;
        report.mode = mode;
        report.results = std::move(results);
        report.beforeAvailable = beforeAvailable;
        report.afterAvailable = afterAvailable;
        report.cancelled = cancelled;
        report.inProgress = inProgress;
        report.authorizedPaths = std::move(authorizedPaths);
        return report;
    }

    // Bytes the trashed files still occupy in the Trash, each storage key counted once.
    std::int64_t pendingTrashBytes() const;
    // The measured change of free space (positive when space grew); the purge phase's measurement
    // replaces the move's.
    std::optional<std::int64_t> measuredChange() const;
    // Trashed results that a later purge may remove permanently.
    std::set<Uuid> purgeEligibleIDs() const;
    // The localisation key naming the outcome.
    std::string outcomeKey() const;

    bool operator==(const CleanupReport&) const = default;
};

// ---- History ----

struct ScanSummary {
    std::int64_t files = 0;
    std::int64_t logicalBytes = 0;
    std::int64_t allocatedBytes = 0;
    std::map<std::string, std::int64_t> categories;
    std::int64_t issues = 0;
    bool incomplete = false;

    bool operator==(const ScanSummary&) const = default;
};

// One history entry: a scan ("scan", with its summary) or a cleanup ("cleanup", with its report).
struct HistoryEntry {
    Uuid id;
    Date date;
    std::string kind;
    std::optional<ScanSummary> scan;
    std::optional<CleanupReport> cleanup;

    // A cleanup's results plus its authorized paths; 0 without a cleanup.
    std::int64_t recordUnits() const;

    bool operator==(const HistoryEntry&) const = default;
};

Json encode(const CleanupResult& result);
Json encode(const CleanupPendingAction& action);
Json encode(const PurgeAttempt& attempt);
Json encode(const CleanupReport& report);
Json encode(const ScanSummary& summary);
Json encode(const HistoryEntry& entry);

template <> CleanupResult decode<CleanupResult>(const Json& value);
template <> CleanupPendingAction decode<CleanupPendingAction>(const Json& value);
template <> PurgeAttempt decode<PurgeAttempt>(const Json& value);
template <> CleanupReport decode<CleanupReport>(const Json& value);
template <> ScanSummary decode<ScanSummary>(const Json& value);
template <> HistoryEntry decode<HistoryEntry>(const Json& value);

} // namespace brivane
