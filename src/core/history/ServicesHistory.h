#pragma once

#include "core/cleanup/CleanupExecutor.h"
#include "core/cleanup/CleanupJournal.h"
#include "core/records/ModelsCleanup.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>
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
    // The history file itself could not be written (the disk is full, the folder refuses writes).
    static constexpr std::string_view saveFailedMessage =
        "History could not be saved. Free some space or check the history folder, then try again.";
    // Every write refused for the rest of the run because a journal write failed before.
    static constexpr std::string_view unsavedMessage =
        "History could not be saved, so cleaning stays stopped until Keldrun is opened again. Free some "
        "space "
        "or check the history folder first.";
    // Waited for at most this long when another program holds the history lock.
    static constexpr int lockWaitMilliseconds = 10'000;

    // The history file at `url`, or at the program's own history place when none is given. Touches
    // no file.
    explicit ScanHistoryRepository(std::optional<platform::FileUrl> url = std::nullopt);
    ~ScanHistoryRepository();
    ScanHistoryRepository(const ScanHistoryRepository&) = delete;
    ScanHistoryRepository& operator=(const ScanHistoryRepository&) = delete;

    const platform::FileUrl& url() const noexcept { return url_; }
    // The history file's name with "transactions.sqlite3" as its extension, in the same folder.
    platform::FileUrl journalURL() const;
    // The history file's name with "lock" as its extension, in the same folder: every save holds an
    // exclusive flock on it while it reads, merges and replaces the history file.
    platform::FileUrl lockURL() const;

    // Reads the history file and the journal's reports (an interrupted cleanup replaces its entry,
    // another one is appended), sorts newest first and applies the retention limits. Never writes,
    // and creates nothing when neither file exists. Any failure is thrown and leaves the repository
    // refusing every later write.
    std::vector<HistoryEntry> load();
    // Replaces the history file atomically with the retained prefix of `entries`, owner-only from
    // its creation on. Loads first when no load has succeeded yet. Under the history lock it first
    // reads the file again and keeps every entry that another writer saved there (an id this
    // repository never loaded nor was given), placed among `entries` by date, so that two writers
    // never drop each other's entries. A file that can no longer be read is not overwritten: the
    // save fails and every later write is refused, as after a failed load.
    void save(const std::vector<HistoryEntry>& entries);
    // Records one event of the running cleanup or purge in the journal, committed before it returns.
    // Loads first when no load has succeeded yet; any failure here leaves the repository refusing.
    void recordCleanupEvent(const CleanupEvent& event);
    // Saves the final history, then discards the cleanup's journal rows.
    void completeCleanup(const platform::Uuid& id, const std::vector<HistoryEntry>& history);

    // Called each time a save finds the history lock held by another writer, before it waits; lets a
    // test see that a save waits for the other writer.
    void setLockWaitHook(std::function<void()> hook);

private:
    std::vector<HistoryEntry> loadLocked();
    std::vector<HistoryEntry> readHistoryFile();
    void saveLocked(const std::vector<HistoryEntry>& entries);
    void validateLocation(bool create) const;

    std::mutex mutex_;
    platform::FileUrl url_;
    bool writable_ = true;
    // What a refused write says: the history could not be read, or a journal write failed.
    std::string_view refusal_ = refusedMessage;
    bool checkedExisting_ = false;
    // The ids of every entry this repository has loaded or been given to save: an entry of the file
    // outside this set was saved by another writer.
    std::unordered_set<platform::Uuid> seen_;
    std::function<void()> lockWaitHook_;
    std::unique_ptr<CleanupJournal> journal_;
};

} // namespace brivane
