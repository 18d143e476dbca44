#pragma once

#include "core/cleanup/CleanupExecutor.h"
#include "core/io/Database.h"
#include "core/records/ModelsCleanup.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace brivane {

// The crash-safe record of a running cleanup or purge: a small SQLite database beside the history
// file that takes every step of the operation in a committed transaction of its own, so that an
// operation cut short by a crash or a power loss can be reassembled at the next start (its results,
// its purge attempts and the moves or removals announced without an outcome). Nothing is resumed from
// it; it only documents. Used only by the history repository, from one thread at a time (the
// connection has no SQLite mutex).
//
// Errors: SQLite's failures are BrivaneError::denied carrying the connection's message; the protocol
// errors (an event that needs an open report, a negative position) are BrivaneError::unavailable; a
// payload that is no valid record is a DecodingError; file-system failures are std::system_error.
class CleanupJournal {
public:
    // "BRVS" read as a big-endian number.
    static constexpr std::int32_t applicationID = 1112692307;

    static constexpr std::string_view unsafeLocationMessage = "Unsafe history journal location.";
    static constexpr std::string_view unverifiedMessage =
        "History journal could not be verified. Preserve it before cleaning.";
    static constexpr std::string_view unavailableMessage = "History journal unavailable.";

    // Creates the folder of `url` (new folders 0700), checks that no symbolic link stands on it,
    // accepts an existing file only when it is a regular single-link file of the user with its owner
    // write bit, or else creates the file 0600 exclusively without following links before SQLite
    // opens it; then opens the database without following links, verifies its application id (an
    // empty file counts as new), makes it durable (full synchronisation, rollback journal deleted at
    // each commit) and creates the tables. A database of another program, or a non-empty one without
    // the id, is refused and left untouched. Throws; no journal results from a failed opening.
    explicit CleanupJournal(const platform::FileUrl& url);
    ~CleanupJournal();
    CleanupJournal(const CleanupJournal&) = delete;
    CleanupJournal& operator=(const CleanupJournal&) = delete;

    // Applies one event in one immediate transaction; on any failure the transaction is rolled back
    // and the database keeps its state from before the call.
    void record(const CleanupEvent& event);
    // Every report in the journal, in the storage order of its reports table, with its results, its
    // purge attempts and its still pending actions. A damaged journal (a gap or a repeated position,
    // a missing payload) is refused with `unverifiedMessage`.
    std::vector<CleanupReport> load();
    // Deletes the report with this id and all its rows in one immediate transaction.
    void discard(const platform::Uuid& id);

    // The report that the last `started` or `purgeStarted` opened, until it is discarded.
    const std::optional<platform::Uuid>& currentID() const noexcept { return currentID_; }

private:
    void open(const platform::FileUrl& url);
    void prepareFile(const std::string& path);
    void verifyIdentifier(const std::string& path);

    template <class Work> void inTransaction(Work&& work);

    void row(std::string_view json, const platform::Uuid& report, std::int64_t position,
             Statement& statement);
    void metadata(const CleanupReport& report);
    void removeRows(const platform::Uuid& id);
    void settle(std::int64_t position, const platform::Uuid& report);
    void writeReport(const CleanupReport& report);
    std::vector<CleanupPendingAction> pending(const std::string& report);
    template <class T> std::vector<T> rows(std::string_view table, const std::string& report);

    Database db_;
    Statement itemStatement_;
    Statement attemptStatement_;
    Statement pendingStatement_;
    std::optional<platform::Uuid> currentID_;
};

// True when a file's lstat snapshot shows a regular file with exactly one link, owned by the user
// running the program and, when `ownerWrite` is asked, with its owner-write bit set: the only kind of
// file the history and the journal accept at their places.
bool isOwnSingleLinkFile(const FileIdentity& identity, bool ownerWrite);

// True when something stands at `path` as stat() (following links) sees it; a dangling link counts
// as missing. A failure other than a missing file or folder counts as present, so that the checks
// that follow report it instead of treating an unreadable place as empty.
bool fileExists(const std::string& path);

} // namespace brivane
