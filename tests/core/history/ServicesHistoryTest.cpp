/*
 * Drives ScanHistoryRepository against real files in temporary folders: a JSON list of history
 * entries and, beside it, an SQLite journal of cleanup events. Tests usually write through one
 * repository and then read through a fresh one, or decode the file directly, so that state kept in
 * memory cannot pass for state on disk. Events of a cleanup go in a fixed order: started, then
 * willPerform and item for a move, then finished. The crash, lock and two-writer tests fork
 * children that report over pipes with single bytes and end by an immediate exit or SIGKILL, so
 * that only the parent judges the result.
 */
#include "core/history/ServicesHistory.h"

#include "core/cleanup/CleanupRecordsTestSupport.h"
#include "core/io/FullDiskVfs.h"
#include "core/io/PrivateFileWriter.h"
#include "core/records/Json.h"
#include "support/TempTree.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace brivane {
namespace {

using test::TempTree;
using namespace test;

constexpr const char* historyName = "data/Brivane/history.json";
constexpr const char* journalName = "data/Brivane/history.transactions.sqlite3";

// Each call draws a new random id, so two scan entries with the same date still differ. The date
// is the one value a caller picks, because the tests compare the order of entries by it.
HistoryEntry scanEntry(double date) {
    return HistoryEntry{Uuid::random(), Date{date}, "scan",
                        ScanSummary{3, 300, 4096, {{"caches", 4096}}, 0, false}, std::nullopt};
}

// The entry takes its id and date from the report, so the entry in the history file and the
// journal rows recorded for the same report belong to one operation.
HistoryEntry cleanupEntry(const CleanupReport& report) {
    return HistoryEntry{report.id, report.date, "cleanup", std::nullopt, report};
}

// Decodes the file without a repository, so journal reports are not merged in and none of the
// checks on load apply. Use it to prove what a save really wrote.
std::vector<HistoryEntry> entriesInFile(const std::string& path) {
    return json::decodeArray<HistoryEntry>(json::parse(readFile(path)));
}

TEST(ScanHistoryRepository, NothingOnDiskLoadsEmptyAndTheFirstEventCreatesAPrivateJournalBesideTheHistory) {
    TempTree tree;
    ScanHistoryRepository repository(tree.url(historyName));
    EXPECT_EQ(repository.journalURL(), tree.url(journalName));
    EXPECT_TRUE(repository.load().empty());
    EXPECT_NE(::access(tree.path("data").c_str(), F_OK), 0) << "a load creates nothing";

    {
        // With an empty umask the modes requested at creation reach the disk unchanged, so the
        // 0600 and 0700 below must come from the code under test and not from the umask of whoever
        // runs the tests.
        ScopedUmask mask(0);
        repository.recordCleanupEvent(started(inProgressReport()));
    }
    EXPECT_EQ(permissionsOf(tree.path(journalName)), 0600u);
    EXPECT_EQ(permissionsOf(tree.path("data/Brivane")), 0700u);
    // The list is exact while the repository is still open: recording an event makes neither a
    // history file nor a lock file, and no SQLite side file remains after the commit.
    EXPECT_EQ(namesIn(tree.path("data/Brivane")), std::vector<std::string>{"history.transactions.sqlite3"});
}

TEST(ScanHistoryRepository, AnUnreadableHistoryFailsEveryWriteAndIsNeverOverwritten) {
    // Three ways to be unreadable: broken syntax, valid JSON with an object where the array
    // belongs, and an array whose entry has a kind and a date but lacks the rest.
    for (const char* content : {"[{broken", "{\"entries\":[]}", "[{\"kind\":\"scan\",\"date\":1}]"}) {
        SCOPED_TRACE(content);
        TempTree tree;
        tree.file(historyName, content);
        tree.chmod(historyName, 0600);
        ScanHistoryRepository repository(tree.url(historyName));

        EXPECT_THROW(repository.load(), DecodingError);
        // Each write tries the load again and fails with its error.
        EXPECT_THROW(repository.save({scanEntry(10)}), DecodingError);
        EXPECT_THROW(repository.recordCleanupEvent(started(inProgressReport())), DecodingError);
        EXPECT_EQ(readFile(tree.path(historyName)), content);
        // The missing journal shows that the history is checked before the journal is created: the
        // event above failed without leaving a file behind.
        EXPECT_NE(::access(tree.path(journalName).c_str(), F_OK), 0);

        // Once the file reads again, this run still refuses to write.
        tree.file(historyName, "[]");
        expectBrivaneError([&] { repository.save({scanEntry(10)}); }, BrivaneError::Kind::denied,
                           ScanHistoryRepository::refusedMessage);
        expectBrivaneError([&] { repository.recordCleanupEvent(started(inProgressReport())); },
                           BrivaneError::Kind::denied, ScanHistoryRepository::refusedMessage);
        EXPECT_EQ(readFile(tree.path(historyName)), "[]");
        // The refusal covers writes only. The same repository that just denied a save returns the
        // now valid, empty list.
        EXPECT_TRUE(repository.load().empty());
    }
}

TEST(ScanHistoryRepository, OnlyASingleLinkFileOfTheUserIsReadOrReplaced) {
    struct Case {
        const char* name;
        std::function<void(TempTree&)> arrange;
        bool loads; // the check for reading passes; writing is refused in every case
        bool needsRoot = false;
    };
    const std::vector<Case> cases = {
        {"a symbolic link to a file",
         [](TempTree& tree) {
             // Each case uses the valid content "[]", so a refusal can only come from the kind,
             // owner, links or mode of the file and not from decoding it.
             tree.file("elsewhere/history.json", "[]");
             tree.symlink(historyName, tree.path("elsewhere/history.json"));
         },
         false},
        {"a file with two links",
         [](TempTree& tree) {
             tree.file(historyName, "[]");
             tree.hardlink("data/Brivane/copy.json", historyName);
         },
         false},
        {"a file of another user",
         [](TempTree& tree) {
             tree.file(historyName, "[]");
             ASSERT_EQ(::chown(tree.path(historyName).c_str(), 65534, 65534), 0);
         },
         false, true},
        {"a read-only file",
         [](TempTree& tree) {
             tree.file(historyName, "[]");
             // Replacing a file by rename depends on the permissions of its folder, so mode 0400
             // would not by itself stop such a save. The refusal expected below rests on a check
             // of the file.
             tree.chmod(historyName, 0400);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !runningAsRoot()) {
            continue; // giving a file to another user needs root
        }
        TempTree tree;
        c.arrange(tree);
        ScanHistoryRepository repository(tree.url(historyName));
        if (c.loads) {
            EXPECT_TRUE(repository.load().empty());
        } else {
            expectBrivaneError([&] { repository.load(); }, BrivaneError::Kind::denied,
                               ScanHistoryRepository::unsafeLocationMessage);
        }
        // A second repository is needed because a failed load makes the first one refuse later
        // writes with another message. Where loading works, the writer loads first, so the refusal
        // comes from the save's own check; otherwise it comes from the load that the save
        // attempts.
        ScanHistoryRepository writer(tree.url(historyName));
        if (c.loads) {
            writer.load();
        }
        expectBrivaneError([&] { writer.save({scanEntry(10)}); }, BrivaneError::Kind::denied,
                           ScanHistoryRepository::unsafeLocationMessage);
        // Reading follows the symbolic link, so in that case this also proves that the link's
        // target was left alone.
        EXPECT_EQ(readFile(tree.path(historyName)), "[]");
    }
}

TEST(ScanHistoryRepository, JournalReportsReplaceTheirEntryInPlaceOrAreAppendedThenNewestFirst) {
    TempTree tree;
    const HistoryEntry newest = scanEntry(300);
    const HistoryEntry oldest = scanEntry(100);
    const CleanupReport interrupted = inProgressReport({}, 200);
    const CleanupReport sameDate = inProgressReport({}, 200);
    // Shares the date 200 with the interrupted report, so matching journal reports to entries by
    // date would confuse the two.
    const CleanupResult first = cleanupResult(0);
    {
        ScanHistoryRepository repository(tree.url(historyName));
        repository.load();
        repository.save({newest, cleanupEntry(interrupted), oldest});
        repository.recordCleanupEvent(started(interrupted));
        repository.recordCleanupEvent(willPerform(pendingMove(first, 0)));
        repository.recordCleanupEvent(item(first, 0));
        // Another operation that was never saved to the history file, with the very same date.
        repository.recordCleanupEvent(started(sameDate));
    }
    ScanHistoryRepository fresh(tree.url(historyName));
    // The file holds dates 300, 200, 100. The interrupted report replaces its entry at the second
    // place, and the unsaved one is appended, giving 300, 200, 100, 200. Sorting newest first must
    // keep equal dates in their order, so the appended report lands after the interrupted one and
    // before 100.
    const std::vector<HistoryEntry> expected = {newest, cleanupEntry(asJournalled(interrupted, {first})),
                                                cleanupEntry(asJournalled(sameDate, {})), oldest};
    EXPECT_EQ(fresh.load(), expected);
    // The load never writes the merged list back.
    EXPECT_EQ(entriesInFile(tree.path(historyName)).size(), 3u);
}

TEST(ScanHistoryRepository, SavesKeepTheRetainedPrefixInAPrivateFile) {
    TempTree tree;
    tree.file(historyName, "[]");
    // Starts readable by everyone, so the 0600 expected after the save shows that the replacement
    // does not take over the old file's mode.
    tree.chmod(historyName, 0644);
    ScanHistoryRepository repository(tree.url(historyName));

    std::vector<HistoryEntry> scans;
    for (int i = 0; i < 101; ++i) {
        // Dates run from 1000 down to 900, already newest first. The limit of 100 entries
        // therefore drops just the last scan, the one dated 900.
        scans.push_back(scanEntry(1000 - i));
    }
    repository.save(scans);
    const std::vector<HistoryEntry> saved = entriesInFile(tree.path(historyName));
    EXPECT_EQ(saved, std::vector<HistoryEntry>(scans.begin(), scans.begin() + 100));
    EXPECT_EQ(permissionsOf(tree.path(historyName)), 0600u);
    // No temporary file stays; the lock file that saves take stays beside the history.
    EXPECT_EQ(namesIn(tree.path("data/Brivane")), (std::vector<std::string>{"history.json", "history.lock"}));
    EXPECT_EQ(permissionsOf(tree.path("data/Brivane/history.lock")), 0600u);

    // The first entry with record units stays even past the limit; the next one with units ends the
    // list there, taking the entries after it along.
    CleanupReport large = inProgressReport({cleanupResult(0)});
    large.authorizedPaths = std::vector<FileUrl>(250'000, FileUrl::fromPath("/home/user/.cache/app"));
    const std::vector<HistoryEntry> heavy = {
        cleanupEntry(large), cleanupEntry(inProgressReport({cleanupResult(1)})), scanEntry(1)};
    repository.save(heavy);
    // Three entries are far below the limit of 100, and the scan at the end is tiny, yet it goes
    // as well: what is kept is a prefix, so no later entry is picked up once one has been cut.
    EXPECT_EQ(entriesInFile(tree.path(historyName)), std::vector<HistoryEntry>{heavy.front()});
}

TEST(ScanHistoryRepository, AJournalThatCannotTakeAnEventOrBeVerifiedStopsAllWrites) {
    {
        TempTree tree;
        ScanHistoryRepository repository(tree.url(historyName));
        repository.save({scanEntry(10)});
        const std::string before = readFile(tree.path(historyName));
        // This move belongs to a report for which no started event was recorded, so the journal
        // cannot take it. The first failure has its own kind, unavailable; the writes after it get
        // the general refusal, even a started event that would otherwise be valid.
        expectBrivaneError(
            [&] { repository.recordCleanupEvent(willPerform(pendingMove(cleanupResult(0), 0))); },
            BrivaneError::Kind::unavailable);
        expectBrivaneError([&] { repository.save({scanEntry(20)}); }, BrivaneError::Kind::denied,
                           ScanHistoryRepository::refusedMessage);
        expectBrivaneError([&] { repository.recordCleanupEvent(started(inProgressReport())); },
                           BrivaneError::Kind::denied, ScanHistoryRepository::refusedMessage);
        EXPECT_EQ(readFile(tree.path(historyName)), before);
    }
    {
        TempTree tree;
        // The history file itself is valid here, so the failing load can only be due to the
        // journal.
        tree.file(historyName, "[]");
        tree.chmod(historyName, 0600);
        Database other = openDirectly(tree.path(journalName));
        // A database with a foreign application id and a table of its own: a sound SQLite file,
        // but not one the journal can recognise as its own. It has to be refused rather than
        // filled with journal tables.
        other.exec("PRAGMA application_id=7; CREATE TABLE t(x); INSERT INTO t VALUES(1);");
        other.close();
        ScanHistoryRepository repository(tree.url(historyName));
        expectBrivaneError([&] { repository.load(); }, BrivaneError::Kind::denied,
                           CleanupJournal::unverifiedMessage);
        expectBrivaneError([&] { repository.save({scanEntry(20)}); }, BrivaneError::Kind::denied);
        expectBrivaneError([&] { repository.recordCleanupEvent(started(inProgressReport())); },
                           BrivaneError::Kind::denied);
        EXPECT_EQ(readFile(tree.path(historyName)), "[]");
    }
}

TEST(ScanHistoryRepository, CompletingACleanupSavesTheHistoryAndDiscardsItsJournalRows) {
    TempTree tree;
    {
        // Without an open journal it only saves, and creates no journal.
        ScanHistoryRepository repository(tree.url(historyName));
        const CleanupReport dryRun = inProgressReport();
        repository.completeCleanup(dryRun.id, {cleanupEntry(dryRun)});
        EXPECT_EQ(namesIn(tree.path("data/Brivane")),
                  (std::vector<std::string>{"history.json", "history.lock"}));
    }
    const CleanupReport report = inProgressReport();
    CleanupReport done = report;
    done.inProgress = false;
    done.results = {cleanupResult(0)};
    {
        ScanHistoryRepository repository(tree.url(historyName));
        repository.save({cleanupEntry(report)});
        repository.recordCleanupEvent(started(report));
        repository.recordCleanupEvent(willPerform(pendingMove(done.results[0], 0)));
        repository.recordCleanupEvent(item(done.results[0], 0));
        repository.recordCleanupEvent(finished(done));
        repository.completeCleanup(report.id, {cleanupEntry(done)});
    }
    // Together with the row count below, this shows where the result comes from: the journal is
    // empty by now, so the finished report must have been read from the history file.
    EXPECT_EQ(ScanHistoryRepository(tree.url(historyName)).load(),
              std::vector<HistoryEntry>{cleanupEntry(done)});
    Database db = openDirectly(tree.path(journalName));
    // Counts cannot be negative, so a sum of 0 means that both tables are empty.
    EXPECT_EQ(textValue(db, "SELECT (SELECT count(*) FROM reports)+(SELECT count(*) FROM items)"), "0");
}

TEST(ScanHistoryRepository, PathsThatAreNotUtf8AreJournalledAndSavedWithoutFailing) {
    TempTree tree;
    // The byte E9 would open a three-byte UTF-8 sequence, but a slash, a letter or a full stop
    // follows it, and FF cannot occur in UTF-8 at all. When editing these literals, remember that
    // a hex escape swallows every hex digit after it: a letter from a to f right behind E9 would
    // become part of the escape.
    CleanupResult odd =
        CleanupResult::make(FileUrl::fromPath("/home/user/caf\xE9/r\xFF.bin"), std::nullopt,
                            OperationStatus::failed, 10, "Cannot move \xE9t\xE9.", std::nullopt);
    const CleanupReport report = inProgressReport();
    {
        ScanHistoryRepository repository(tree.url(historyName));
        repository.save({cleanupEntry(report)});
        repository.recordCleanupEvent(started(report));
        repository.recordCleanupEvent(willPerform(pendingMove(odd, 0)));
        repository.recordCleanupEvent(item(odd, 0));
        CleanupReport saved = report;
        saved.results = {odd};
        repository.save({cleanupEntry(saved)});
    }
    const std::vector<HistoryEntry> loaded = ScanHistoryRepository(tree.url(historyName)).load();
    ASSERT_EQ(loaded.size(), 1u);
    ASSERT_EQ(loaded[0].cleanup->results.size(), 1u);
    const CleanupResult& back = loaded[0].cleanup->results[0];
    // The URL keeps the file's bytes; plain text gets replacement characters.
    EXPECT_EQ(back.originalURL, odd.originalURL);
    // EF BF BD is the UTF-8 form of the replacement character U+FFFD. Each of the two bad bytes
    // turns into one, and the text around them stays.
    EXPECT_EQ(back.message, "Cannot move \xEF\xBF\xBDt\xEF\xBF\xBD.");
    // The load above may have taken the result from the journal, so the history file is checked on
    // its own as well.
    EXPECT_EQ(entriesInFile(tree.path(historyName))[0].cleanup->results[0].originalURL, odd.originalURL);
}

// ---- Crash safety ----

// In a child that is to be killed inside a commit, every connection gets a commit hook that, once
// armed, tells the parent and waits for its end: the process dies with the transaction's changes
// written but not committed.
int stallNotify = -1;
// Stays false while the child loads, saves and commits the earlier events, so that those commits
// pass through the hook. Only the commit of the chosen step finds it set.
bool stallArmed = false;

int stallInCommit(void*) {
    if (stallArmed) {
        const char signal = 'c';
        (void)::write(stallNotify, &signal, 1);
        // pause returns whenever a signal handler has run, hence the loop. The process leaves it
        // only by being killed.
        for (;;) {
            ::pause();
        }
    }
    // Zero lets the commit go on; any other value would make SQLite roll the transaction back.
    return 0;
}

// SQLite calls this for every connection opened after it has been registered, which reaches the
// repository's private connection without access to it. Anything but SQLITE_OK would make that
// opening fail.
int installStall(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_commit_hook(db, stallInCommit, nullptr);
    return SQLITE_OK;
}

// Runs `events` in a forked child through a repository and kills it with SIGKILL at `step`: inside
// that event's commit when `insideCommit`, else right after it returned.
void killDuring(const FileUrl& history, const HistoryEntry& saved, const std::vector<CleanupEvent>& events,
                std::size_t step, bool insideCommit) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        stallNotify = pipeFds[1];
        if (insideCommit) {
            // Registered in the child only, and before the repository exists: a connection that is
            // already open would not get the hook, and the parent's own connections must not
            // stall.
            sqlite3_auto_extension(reinterpret_cast<void (*)()>(installStall));
        }
        try {
            ScanHistoryRepository repository(history);
            repository.load();
            repository.save({saved});
            for (std::size_t i = 0; i < events.size(); ++i) {
                stallArmed = insideCommit && i == step;
                repository.recordCleanupEvent(events[i]);
                if (!insideCommit && i == step) {
                    const char signal = 'd';
                    (void)::write(pipeFds[1], &signal, 1);
                    for (;;) {
                        ::pause();
                    }
                }
            }
        } catch (...) {
            // Status 3 means that something threw, and 4 below that all events ran without
            // stopping at the step. Either way the child's end of the pipe closes, so the parent's
            // poll wakes, its read returns nothing and the failure message shows the status.
            std::_Exit(3);
        }
        std::_Exit(4);
    }
    ::close(pipeFds[1]);
    pollfd ready{pipeFds[0], POLLIN, 0};
    char signal = 0;
    // The 30 seconds bound the wait for a child that hangs before its step. The child is killed
    // whether or not it reported, so the waitpid that follows cannot block for good.
    const bool reached = ::poll(&ready, 1, 30'000) == 1 && ::read(pipeFds[0], &signal, 1) == 1;
    ::close(pipeFds[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(reached) << "the child never reached step " << step << " (status " << status << ")";
    // Proves that the child was still running when the kill came. A child that had already left by
    // itself would show an exit status here.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// One byte through a pipe between a test and its forked writers.
void send(int fd, char byte) {
    // A fatal gtest assertion compiles only in a function returning void, and it leaves just this
    // function: the caller goes on after a failure.
    ASSERT_EQ(::write(fd, &byte, 1), 1);
}
// A closed pipe or an error gives the zero byte, which no writer here sends, so comparing with the
// expected byte fails.
char receive(int fd) {
    char byte = 0;
    return ::read(fd, &byte, 1) == 1 ? byte : '\0';
}

// Waits for the child to end. The -1 for a child ended by a signal cannot be mistaken for an exit
// status, which lies between 0 and 255.
int exitCodeOf(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Two programs on one data folder, each with its own repository loaded before either saved (two
// sessions that both started on the same home): they save in turns, each with only its own entries
// in memory, and the history file ends up with every entry of both.
TEST(ScanHistoryRepository, TwoWritersOnOneHistoryNeverDropEachOthersEntries) {
    TempTree tree;
    constexpr int turns = 4;
    std::vector<HistoryEntry> entries[2];
    for (int turn = 0; turn < turns; ++turn) {
        for (int writer = 0; writer < 2; ++writer) {
            // Built before the fork because the ids are random: parent and children must hold the
            // same entries. Dates are 1000 and 1001 for the first turn, up to 1030 and 1031 for
            // the fourth, so no two are equal.
            entries[writer].push_back(scanEntry(1000 + 10 * turn + writer));
        }
    }
    int go[2][2];
    int done[2][2];
    pid_t children[2];
    for (int writer = 0; writer < 2; ++writer) {
        ASSERT_EQ(::pipe(go[writer]), 0);
        ASSERT_EQ(::pipe(done[writer]), 0);
        children[writer] = ::fork();
        ASSERT_GE(children[writer], 0);
        if (children[writer] == 0) {
            int failures = 0;
            try {
                ScanHistoryRepository repository(tree.url(historyName));
                std::vector<HistoryEntry> mine = repository.load();
                char byte = 'l';
                failures += ::write(done[writer][1], &byte, 1) == 1 ? 0 : 1;
                for (int turn = 0; turn < turns; ++turn) {
                    if (::read(go[writer][0], &byte, 1) != 1) {
                        ::_exit(3);
                    }
                    // Newest first, as the program keeps it.
                    mine.insert(mine.begin(), entries[writer][static_cast<std::size_t>(turn)]);
                    try {
                        repository.save(mine);
                    } catch (const std::exception&) {
                        // A failed save is counted and the loop goes on to answer the parent,
                        // which would otherwise wait for the byte of this turn. The exit status
                        // reports the failure at the end.
                        ++failures;
                    }
                    failures += ::write(done[writer][1], &byte, 1) == 1 ? 0 : 1;
                }
            } catch (const std::exception&) {
                ::_exit(2);
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
    }
    // Both have loaded the empty history before the first save.
    ASSERT_EQ(receive(done[0][0]), 'l');
    ASSERT_EQ(receive(done[1][0]), 'l');
    for (int turn = 0; turn < turns; ++turn) {
        for (int writer = 0; writer < 2; ++writer) {
            send(go[writer][1], 'g');
            // The child sends back the byte it read, so 'g' means that this turn's save has
            // returned. Only then is the other writer released: the saves do not overlap, and what
            // is tested is the merging, not the lock.
            ASSERT_EQ(receive(done[writer][0]), 'g');
        }
    }
    for (int writer = 0; writer < 2; ++writer) {
        EXPECT_EQ(exitCodeOf(children[writer]), 0);
        for (int end : {0, 1}) {
            ::close(go[writer][end]);
            ::close(done[writer][end]);
        }
    }
    std::vector<HistoryEntry> expected;
    // Walks turns and writers backwards to get newest first: 1031, 1030, 1021, 1020 and so on down
    // to 1000, eight entries in all.
    for (int turn = turns - 1; turn >= 0; --turn) {
        for (int writer = 1; writer >= 0; --writer) {
            expected.push_back(entries[writer][static_cast<std::size_t>(turn)]);
        }
    }
    EXPECT_EQ(entriesInFile(tree.path(historyName)), expected);
}

// A writer that holds the history lock (in the middle of its read-merge-write) makes another
// program's save wait; that save then keeps what the first one wrote.
TEST(ScanHistoryRepository, ASaveWaitsForTheWriterThatHoldsTheHistoryLock) {
    TempTree tree;
    tree.file(historyName, "[]");
    tree.chmod(historyName, 0600);
    const HistoryEntry theirs = scanEntry(2000);
    const HistoryEntry ours = scanEntry(1000);
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        try {
            ScanHistoryRepository repository(tree.url(historyName));
            // Loads while the file is still empty, so this repository knows nothing of the entry
            // the parent writes later. It can keep that entry only by reading the file again
            // during its save.
            repository.load();
            char byte = 'l';
            if (::write(fromChild[1], &byte, 1) != 1 || ::read(toChild[0], &byte, 1) != 1) {
                ::_exit(3);
            }
            bool told = false;
            repository.setLockWaitHook([&] {
                // The hook may run more than once during one wait; the flag limits the report to a
                // single byte.
                if (!told) {
                    told = true;
                    const char waiting = 'w';
                    [[maybe_unused]] auto written = ::write(fromChild[1], &waiting, 1);
                }
            });
            repository.save({ours});
        } catch (const std::exception&) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    ASSERT_EQ(receive(fromChild[0]), 'l');

    // This test is the other writer: it takes the lock, then writes its entry while holding it.
    const int lock =
        ::open(tree.path("data/Brivane/history.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    // An flock belongs to the open file description. The child opens the lock file for itself, so
    // its request competes with this one although the two processes are related.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const std::string text = json::dump(json::encodeArray(std::vector<HistoryEntry>{theirs}));
    // Uses the plain file writer because a save through a repository would wait for the lock held
    // right here.
    PrivateFileWriter::write(std::vector<std::uint8_t>(text.begin(), text.end()), tree.url(historyName));
    // The child may start only now, with the lock taken and the entry written. Released earlier,
    // it could finish its save first and the test would show nothing.
    send(toChild[1], 'g');
    // The child's save says that it waits; a save that does not wait ends and closes the pipe first.
    EXPECT_EQ(receive(fromChild[0]), 'w') << "the save did not wait for the history lock";
    ASSERT_EQ(::flock(lock, LOCK_UN), 0);
    ::close(lock);
    EXPECT_EQ(exitCodeOf(child), 0);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    EXPECT_EQ(entriesInFile(tree.path(historyName)), (std::vector<HistoryEntry>{theirs, ours}));
}

// A history file that cannot be written says so, and the run may save again later; a journal that
// cannot be written (a full disk) stops every later write with a text that names the write.
TEST(ScanHistoryRepository, WriteFailuresSayTheHistoryCouldNotBeSaved) {
    {
        TempTree tree;
        ScanHistoryRepository repository(tree.url(historyName));
        repository.save({scanEntry(10)});
        const std::string before = readFile(tree.path(historyName));
        // In a child whose files may not grow past a few bytes, the write of the new file fails.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            // Only the soft limit is lowered, so the child can raise it again without privileges.
            // The limit holds for a whole process, which is why this part runs in a child.
            const rlim_t unlimited = limit.rlim_cur;
            // No history with an entry fits into 16 bytes. With SIGXFSZ ignored, a write past the
            // limit fails with an error instead of ending the process.
            limit.rlim_cur = 16;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // The exit status carries the verdict to the parent: 1 if the save went through, 0 for
            // the expected error, 4 for another kind or text, 5 for another exception, 6 if the
            // later save failed.
            int code = 1;
            try {
                repository.save({scanEntry(20), scanEntry(10)});
            } catch (const BrivaneError& error) {
                code = error.kind() == BrivaneError::Kind::denied &&
                               std::string_view(error.what()) == ScanHistoryRepository::saveFailedMessage
                           ? 0
                           : 4;
            } catch (const std::exception&) {
                code = 5;
            }
            limit.rlim_cur = unlimited;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // A failed write of the history file leaves the repository writable.
            try {
                repository.save({scanEntry(30)});
            } catch (const std::exception&) {
                code = 6;
            }
            ::_exit(code);
        }
        EXPECT_EQ(exitCodeOf(child), 0);
        EXPECT_EQ(namesIn(tree.path("data/Brivane")),
                  (std::vector<std::string>{"history.json", "history.lock"}))
            << "no partial file stays";
        // The content differs because of the child's second save, made after the limit was lifted.
        EXPECT_NE(readFile(tree.path(historyName)), before);
    }
    {
        FullDiskVfs disk("transactions.sqlite3");
        TempTree tree;
        const CleanupReport report = inProgressReport();
        {
            ScanHistoryRepository repository(tree.url(historyName));
            repository.save({cleanupEntry(report)});
            repository.recordCleanupEvent(started(report));
            // The disk fills only after the started event is committed, so the journal holds the
            // report and the next event fails for lack of space alone.
            disk.setFull(true);
            expectBrivaneError(
                [&] { repository.recordCleanupEvent(willPerform(pendingMove(cleanupResult(0), 0))); },
                BrivaneError::Kind::denied, "database or disk is full");
            // Space is available again from here on, so the denials that follow come from the
            // remembered failure and not from a new one.
            disk.setFull(false);
            expectBrivaneError([&] { repository.save({cleanupEntry(report)}); }, BrivaneError::Kind::denied,
                               ScanHistoryRepository::unsavedMessage);
            expectBrivaneError(
                [&] { repository.recordCleanupEvent(willPerform(pendingMove(cleanupResult(0), 0))); },
                BrivaneError::Kind::denied, ScanHistoryRepository::unsavedMessage);
        }
        // The next start reads the cleanup as it was journalled before the disk filled.
        EXPECT_EQ(ScanHistoryRepository(tree.url(historyName)).load(),
                  std::vector<HistoryEntry>{cleanupEntry(asJournalled(report, {}, {}, {}))});
    }
}

TEST(ScanHistoryRepository, AKillAtAnyStepLeavesExactlyTheCommittedSteps) {
    const CleanupReport report = inProgressReport();
    const std::vector<CleanupResult> results = {cleanupResult(0), cleanupResult(1, OperationStatus::failed),
                                                cleanupResult(2, OperationStatus::skipped)};
    const CleanupPendingAction moveFirst = pendingMove(results[0], 0);
    const CleanupPendingAction moveSecond = pendingMove(results[1], 1);
    CleanupReport done = report;
    done.inProgress = false;
    done.afterAvailable = 50'004'096;
    done.results = results;
    const std::vector<CleanupEvent> events = {
        started(report),     willPerform(moveFirst), item(results[0], 0), willPerform(moveSecond),
        item(results[1], 1), item(results[2], 2),    finished(done),
    };
    // What a fresh repository must find once the first `committed` events are on disk: the number of
    // results, and the move announced without an outcome.
    struct Committed {
        std::size_t results;
        std::optional<CleanupPendingAction> pending;
    };
    // Indexed by the number of committed events, so seven events need eight rows. After two, the
    // first move is announced without a result; after three, its result is there and nothing is
    // pending. The skipped item had no announcement, so row 5 goes straight to row 6. Finishing
    // adds no result, which makes the last two rows equal.
    const std::vector<Committed> after = {{0, {}},         {0, {}}, {0, moveFirst}, {1, {}},
                                          {1, moveSecond}, {2, {}}, {3, {}},        {3, {}}};

    for (bool insideCommit : {true, false}) {
        for (std::size_t step = 0; step < events.size(); ++step) {
            SCOPED_TRACE(std::string(insideCommit ? "inside the commit of step " : "after step ") +
                         std::to_string(step));
            TempTree tree;
            // The journal exists before the child starts, so the kill inside the first event's commit
            // is not taken for the creation of the tables.
            { CleanupJournal journal(tree.url(journalName)); }
            killDuring(tree.url(historyName), cleanupEntry(report), events, step, insideCommit);

            // A kill inside the commit of step 2 leaves events 0 and 1, so two are committed; a
            // kill after step 2 returned leaves three.
            const std::size_t committed = insideCommit ? step : step + 1;
            const std::vector<HistoryEntry> loaded = ScanHistoryRepository(tree.url(historyName)).load();
            if (committed == 0) {
                // Without a started event the journal knows no report, so the load gives back the
                // entry that the child saved before its first event.
                EXPECT_EQ(loaded, std::vector<HistoryEntry>{cleanupEntry(report)});
            } else {
                const Committed& expected = after[committed];
                std::vector<CleanupPendingAction> pending;
                if (expected.pending) {
                    pending.push_back(*expected.pending);
                }
                // Only the finished event carries the final values, such as the available space
                // and the cleared progress flag. Up to then the journal can give back no more than
                // the report as it started.
                const CleanupReport base = committed == events.size() ? done : report;
                EXPECT_EQ(
                    loaded,
                    std::vector<HistoryEntry>{cleanupEntry(asJournalled(
                        base, std::vector<CleanupResult>(results.begin(), results.begin() + expected.results),
                        {}, pending))});
            }
            Database db = openDirectly(tree.path(journalName));
            // Runs after the load, so the file has already been reopened since the kill and any
            // interrupted transaction dealt with.
            EXPECT_EQ(textValue(db, "PRAGMA integrity_check"), "ok");
        }
    }
}

} // namespace
} // namespace brivane
