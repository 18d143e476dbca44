#pragma once

#include "core/CleanupExecutor.h"
#include "core/CleanupJournal.h"
#include "core/ModelsCleanup.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace brivane {

// The history of scans and cleanups: the history file (one JSON array of entries, newest first) and,
// beside it, the cleanup journal. Strict about its files: it writes only to a place that passes the
// safety checks, and once it has failed to read the history or to journal an event it refuses every
// later write for the rest of the run, so that no cleanup can start while its record cannot be kept.
// Operations run one at a time (they are serialized by the repository's own lock) on the caller's
// worker thread.
class ScanHistoryRepository {
public:
    static constexpr std::string_view unsafeLocationMessage = "Unsafe history location.";
    static constexpr std::string_view refusedMessage =
        "History could not be read. Preserve or repair the history file before cleaning.";

    // The history file at `url`, or at the program's own history place when none is given. Touches
    // no file.
    explicit ScanHistoryRepository(std::optional<platform::FileUrl> url = std::nullopt);
    ~ScanHistoryRepository();
    ScanHistoryRepository(const ScanHistoryRepository&) = delete;
    ScanHistoryRepository& operator=(const ScanHistoryRepository&) = delete;

    const platform::FileUrl& url() const noexcept { return url_; }
    // The history file's name with "transactions.sqlite3" as its extension, in the same folder.
    platform::FileUrl journalURL() const;

    // Reads the history file and the journal's reports (an interrupted cleanup replaces its entry,
    // another one is appended), sorts newest first and applies the retention limits. Never writes,
    // and creates nothing when neither file exists. Any failure is thrown and leaves the repository
    // refusing every later write.
    std::vector<HistoryEntry> load();
    // Replaces the history file atomically with the retained prefix of `entries`, owner-only from
    // its creation on. Loads first when no load has succeeded yet.
    void save(const std::vector<HistoryEntry>& entries);
    // Records one event of the running cleanup or purge in the journal, committed before it returns.
    // Loads first when no load has succeeded yet; any failure here leaves the repository refusing.
    void recordCleanupEvent(const CleanupEvent& event);
    // Saves the final history, then discards the cleanup's journal rows.
    void completeCleanup(const platform::Uuid& id, const std::vector<HistoryEntry>& history);

private:
    std::vector<HistoryEntry> loadLocked();
    void saveLocked(const std::vector<HistoryEntry>& entries);
    void validateLocation(bool create) const;

    std::mutex mutex_;
    platform::FileUrl url_;
    bool writable_ = true;
    bool checkedExisting_ = false;
    std::unique_ptr<CleanupJournal> journal_;
};

} // namespace brivane
