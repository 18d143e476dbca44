/*
 * Drives the cleanup journal against real SQLite files, each in its own temporary tree. Events are
 * recorded one by one, and the reports that load() rebuilds are compared with expected values from
 * asJournalled, whose later arguments are the results, the attempts and the pending actions still
 * on record. A start event has to come first, because later events attach to the report it opened.
 * Where the class itself could hide something, a second direct SQLite connection inspects, alters
 * or builds the file. Failure cases also check that neither the file nor the loaded reports
 * changed.
 */
#include "core/cleanup/CleanupJournal.h"

#include "core/cleanup/CleanupRecordsTestSupport.h"
#include "core/records/Json.h"
#include "support/TempTree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace brivane {
namespace {

using test::TempTree;
using namespace test;

// Relative to the root of a TempTree, so the same name serves with tree.path, tree.url and the
// helpers that create files there.
constexpr const char* journalName = "data/Brivane/history.transactions.sqlite3";

TEST(CleanupJournal, ANewJournalIsOwnerOnlyFromItsCreationAndCarriesItsIdentifier) {
    TempTree tree;
    // With no creation mask a file made by SQLite itself would be 0644: the 0600 comes from the
    // journal's own exclusive creation.
    ScopedUmask mask(0);
    {
        // No folder is made beforehand, so opening the journal has to create both missing levels,
        // whose modes are checked below.
        CleanupJournal journal(tree.url(journalName));
        EXPECT_TRUE(journal.load().empty());
        journal.record(started(inProgressReport()));
    }
    EXPECT_EQ(permissionsOf(tree.path(journalName)), 0600u);
    EXPECT_EQ(permissionsOf(tree.path("data/Brivane")), 0700u);
    EXPECT_EQ(permissionsOf(tree.path("data")), 0700u);

    // The journal is closed by now, and this connection bypasses the class, so the values come
    // from the file and not from the journal's own view of it.
    Database db = openDirectly(tree.path(journalName));
    EXPECT_EQ(pragmaValue(db, "PRAGMA application_id"), CleanupJournal::applicationID);
    EXPECT_EQ(pragmaValue(db, "PRAGMA auto_vacuum"), 1); // full
    // The inner query sorts the names because group_concat takes rows as they come. The whole list
    // is compared, so an extra table fails the test just as a missing one does.
    EXPECT_EQ(textValue(db, "SELECT group_concat(name,',') FROM (SELECT name FROM sqlite_master "
                            "WHERE type='table' ORDER BY name)"),
              "attempts,items,pending,reports");
    // The rollback journal of the last commit is gone: journal mode DELETE.
    EXPECT_NE(::access(tree.path(std::string(journalName) + "-journal").c_str(), F_OK), 0);
}

// A database of some other kind, with one table and one row.
void foreignDatabase(const std::string& path, int applicationID) {
    // Opening directly creates the file with ordinary SQLite means. With an identifier of 0 it
    // looks like any database that never set one, since 0 is SQLite's default.
    Database db = openDirectly(path);
    db.exec(("PRAGMA application_id=" + std::to_string(applicationID) +
             "; CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES('keep me');")
                .c_str());
}

// Each case puts something at the journal's path in a fresh tree and then opens it. Accepted files
// must work as a journal afterwards; refused ones must fail in the constructor with the given
// message and keep their bytes.
TEST(CleanupJournal, AnExistingFileIsAcceptedOnlyWhenItIsTheUsersOwnJournalOrEmpty) {
    struct Case {
        const char* name;
        std::function<void(TempTree&, const std::string&)> arrange;
        // Compared with the error's text; the two accepted cases leave it empty through {}.
        std::string_view refusal; // empty: accepted
        bool needsRoot = false;
    };
    const std::vector<Case> cases = {
        {"an empty file", [](TempTree& tree, const std::string&) { tree.file(journalName); }, {}},
        {"a journal of its own",
         [](TempTree&, const std::string& path) { CleanupJournal journal(FileUrl::fromPath(path)); },
         {}},
        {"a database of another program",
         [](TempTree&, const std::string& path) { foreignDatabase(path, 42); },
         CleanupJournal::unverifiedMessage},
        {"a database without identifier",
         [](TempTree&, const std::string& path) { foreignDatabase(path, 0); },
         CleanupJournal::unverifiedMessage},
        {"a symbolic link to a file",
         [](TempTree& tree, const std::string&) {
             // The target exists here, so the link resolves and the location check can judge it. A
             // link to nothing takes another way and has its own test below.
             tree.file("elsewhere/target", "");
             tree.symlink(journalName, tree.path("elsewhere/target"));
         },
         CleanupJournal::unsafeLocationMessage},
        {"a file with two links",
         [](TempTree& tree, const std::string&) {
             // The second name raises the file's link count to 2, although the name the journal
             // opens is an ordinary file.
             tree.file(journalName);
             tree.hardlink("data/Brivane/second", journalName);
         },
         CleanupJournal::unsafeLocationMessage},
        {"a file without owner write permission",
         [](TempTree& tree, const std::string&) {
             tree.file(journalName);
             // Root may open a 0400 file for writing, so when the tests run as root this refusal
             // has to come from looking at the mode, not from a failed open.
             tree.chmod(journalName, 0400);
         },
         CleanupJournal::unsafeLocationMessage},
        {"a file of another user",
         [](TempTree& tree, const std::string& path) {
             tree.file(journalName);
             // A failing ASSERT inside a lambda returns from the lambda only, so the loop body
             // would still go on with the rest of this case.
             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         },
         CleanupJournal::unsafeLocationMessage, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !runningAsRoot()) {
            continue; // giving a file to another user needs root
        }
        TempTree tree;
        // The folder must exist before arrange runs, since several cases open the database at that
        // path directly and SQLite creates no folders.
        tree.folder("data/Brivane");
        const std::string path = tree.path(journalName);
        c.arrange(tree, path);
        // Taken after arrange and before the journal touches the file, so the comparison at the
        // end covers exactly what the refused opening did.
        const std::string before = readFile(path);
        // Opening alone is not enough for an accepted file: it must take an event, give it back,
        // and end up with mode 0600 whatever mode it was arranged with.
        if (c.refusal.empty()) {
            CleanupJournal journal(FileUrl::fromPath(path));
            journal.record(started(inProgressReport()));
            EXPECT_EQ(journal.load().size(), 1u);
            EXPECT_EQ(permissionsOf(path), 0600u);
            continue;
        }
        expectBrivaneError([&] { CleanupJournal journal(FileUrl::fromPath(path)); },
                           BrivaneError::Kind::denied, c.refusal);
        EXPECT_EQ(readFile(path), before) << "a refused file is left as it was";
    }
}

// An open that may create files would follow the link and make its target, which is the side
// effect ruled out here.
TEST(CleanupJournal, ADanglingLinkFailsAtTheOpeningWithoutCreatingItsTarget) {
    TempTree tree;
    tree.folder("data/Brivane");
    tree.symlink(journalName, tree.path("missing-target"));
    try {
        CleanupJournal journal(tree.url(journalName));
        FAIL() << "opened through a link";
    } catch (const BrivaneError& error) {
        EXPECT_EQ(error.kind(), BrivaneError::Kind::denied);
        // The kind is the same as for an unsafe location but the text must differ, which shows
        // that the failure arises in the opening step and not in the location check.
        EXPECT_NE(std::string_view(error.what()), CleanupJournal::unsafeLocationMessage);
        EXPECT_FALSE(std::string_view(error.what()).empty());
    }
    // The target's own path is tested, not the link's, because access() follows links and would
    // say the same for both while the target is missing.
    EXPECT_NE(::access(tree.path("missing-target").c_str(), F_OK), 0);
}

TEST(CleanupJournal, EventsWithoutTheirOpenReportAreRefusedAndChangeNothing) {
    TempTree tree;
    CleanupJournal journal(tree.url(journalName));
    const CleanupResult first = cleanupResult(0);
    const CleanupReport report = inProgressReport();
    const PurgeAttempt attempt{first.id, OperationStatus::purged, "purge.removed"};

    // None of these four kinds may open a report by itself. Each is tried on an empty journal, so
    // a stray row could only have come from the refused event.
    for (const CleanupEvent& event : {willPerform(pendingMove(first, 0)), item(first, 0),
                                      purgeItem(first, 0, attempt, 0), finished(report)}) {
        expectBrivaneError([&] { journal.record(event); }, BrivaneError::Kind::unavailable);
    }
    EXPECT_TRUE(journal.load().empty());

    journal.record(started(report));
    // Snapshot of the open report without rows, against which the refused events are measured.
    const std::vector<CleanupReport> opened = journal.load();
    CleanupReport other = inProgressReport();
    // A report is open now, so these are refused for what they carry: the wrong operation or a
    // position below 0.
    const std::vector<CleanupEvent> refused = {
        finished(other), // another operation's end
        item(first, -1), // a negative position
        willPerform(pendingMove(first, -3)),
    };
    for (const CleanupEvent& event : refused) {
        expectBrivaneError([&] { journal.record(event); }, BrivaneError::Kind::unavailable);
    }
    EXPECT_EQ(journal.load(), opened);
    EXPECT_EQ(opened, std::vector<CleanupReport>{asJournalled(report, {})});
}

// Follows one operation through the journal, loading after each step as a restarted program would.
// An action is announced before it is done, so an interruption leaves a pending row instead of
// silence.
TEST(CleanupJournal, CleanupStepsReassembleIntoTheReport) {
    TempTree tree;
    CleanupJournal journal(tree.url(journalName));
    const CleanupReport report = inProgressReport();
    const CleanupResult first = cleanupResult(0);
    const CleanupResult second = cleanupResult(1);
    const CleanupPendingAction moveFirst = pendingMove(first, 0);
    const CleanupPendingAction moveSecond = pendingMove(second, 1);

    journal.record(started(report));
    journal.record(willPerform(moveFirst));
    // Stopped here, the move is on record with no outcome.
    EXPECT_EQ(journal.load(), std::vector<CleanupReport>{asJournalled(report, {}, {}, {moveFirst})});

    // The outcome has the same position, 0, as the announced move, and recording it removes that
    // pending row in the same step.
    journal.record(item(first, 0));
    EXPECT_EQ(journal.load(), std::vector<CleanupReport>{asJournalled(report, {first})});

    // Left without an outcome on purpose, to see what the end of the operation does with an open
    // action.
    journal.record(willPerform(moveSecond));
    CleanupReport done = report;
    done.inProgress = false;
    done.afterAvailable = 50'004'096;
    journal.record(finished(done));
    // The end rewrites the report's own fields and leaves its rows, the open action included.
    EXPECT_EQ(journal.load(), std::vector<CleanupReport>{asJournalled(done, {first}, {}, {moveSecond})});

    // A second start of the same operation keeps only its own rows.
    CleanupReport restarted = report;
    // The second result now stands at position 0, not 1. The earlier result, the open move and the
    // changed free-space value must all disappear, because the expected report is built from the
    // original one.
    restarted.results = {second};
    journal.record(started(restarted));
    EXPECT_EQ(journal.load(), std::vector<CleanupReport>{asJournalled(report, {second})});
}

// A purge works on results that are already recorded, so its steps overwrite a row at a known
// position, while attempts form a list of their own that is numbered from 0.
TEST(CleanupJournal, PurgeStepsReplaceTheirResultAndAddTheirAttempt) {
    TempTree tree;
    CleanupJournal journal(tree.url(journalName));
    const std::vector<CleanupResult> trashed = {cleanupResult(0), cleanupResult(1), cleanupResult(2)};
    CleanupReport report = inProgressReport(trashed);
    report.inProgress = false;
    report.purgeInProgress = true;

    // Starting a purge stores the report together with its three results; no item events are
    // needed for them.
    journal.record(purgeStarted(report));
    EXPECT_EQ(journal.load(), std::vector<CleanupReport>{asJournalled(report, trashed)});

    CleanupResult purged = trashed[1];
    purged.status = OperationStatus::purged;
    const PurgeAttempt attempt{purged.id, OperationStatus::purged, "purge.removed"};
    // Position 1 is that of the result being purged, which lets the later purge event find and
    // clear this action.
    const CleanupPendingAction removal =
        CleanupPendingAction::make(trashed[1].trashURL.value(), std::nullopt, 1, true);
    journal.record(willPerform(removal));
    // One event does three things: it replaces result 1, adds attempt 0 and clears the pending
    // removal at position 1. Results 0 and 2 must stay as they were.
    journal.record(purgeItem(purged, 1, attempt, 0));
    EXPECT_EQ(journal.load(),
              std::vector<CleanupReport>{asJournalled(report, {trashed[0], purged, trashed[2]}, {attempt})});
}

TEST(CleanupJournal, DiscardRemovesAReportAndClosesItOnlyWhenItIsTheCurrentOne) {
    TempTree tree;
    CleanupJournal journal(tree.url(journalName));
    const CleanupReport earlier = inProgressReport();
    const CleanupReport current = inProgressReport({cleanupResult(0)});
    // Both reports stay stored, but the later start becomes the current one, to which further
    // events belong.
    journal.record(started(earlier));
    journal.record(started(current));

    journal.discard(earlier.id);
    EXPECT_EQ(journal.currentID(), current.id);
    EXPECT_EQ(journal.load(), std::vector<CleanupReport>{asJournalled(current, current.results)});
    // Being accepted shows that the current report is still open. It also leaves a pending row, so
    // the next discard has more than results to remove.
    journal.record(willPerform(pendingMove(cleanupResult(1), 1)));

    journal.discard(current.id);
    EXPECT_FALSE(journal.currentID());
    EXPECT_TRUE(journal.load().empty());
    expectBrivaneError([&] { journal.record(willPerform(pendingMove(cleanupResult(2), 2))); },
                       BrivaneError::Kind::unavailable);

    Database db = openDirectly(tree.path(journalName));
    // Counts cannot be negative, so a sum of 0 means that all four tables are empty. Asking the
    // tables directly also catches rows left behind without a report.
    EXPECT_EQ(textValue(db, "SELECT (SELECT count(*) FROM items)+(SELECT count(*) FROM attempts)+"
                            "(SELECT count(*) FROM pending)+(SELECT count(*) FROM reports)"),
              "0");
}

// A purge event writes several rows, so a failure partway through must not leave a result marked
// purged without its attempt. Both failures below are compared with the same snapshot.
TEST(CleanupJournal, AFailureInsideRecordRollsTheWholeEventBack) {
    TempTree tree;
    CleanupJournal journal(tree.url(journalName));
    const std::vector<CleanupResult> trashed = {cleanupResult(0), cleanupResult(1)};
    CleanupReport report = inProgressReport(trashed);
    report.purgeInProgress = true;
    journal.record(purgeStarted(report));
    const CleanupPendingAction removal =
        CleanupPendingAction::make(trashed[1].trashURL.value(), std::nullopt, 1, true);
    journal.record(willPerform(removal));
    // Holds result 1 as still trashed and its removal as still pending, the two things a
    // half-written purge event would change.
    const std::vector<CleanupReport> before = journal.load();

    CleanupResult purged = trashed[1];
    purged.status = OperationStatus::purged;
    const PurgeAttempt attempt{purged.id, OperationStatus::purged, "purge.removed"};

    // The attempt row fails after the result row was written: a negative position, then SQLite
    // itself refusing the insert.
    expectBrivaneError([&] { journal.record(purgeItem(purged, 1, attempt, -1)); },
                       BrivaneError::Kind::unavailable);
    // Result 1 is back to trashed and its removal is open again, although the attempt was what
    // failed.
    EXPECT_EQ(journal.load(), before);

    // RAISE(ABORT) undoes only the failing statement and leaves the transaction open, so the
    // result row written before it goes away only if the journal rolls back itself.
    openDirectly(tree.path(journalName))
        .exec("CREATE TRIGGER refuse BEFORE INSERT ON attempts BEGIN SELECT RAISE(ABORT,'forced failure'); "
              "END");
    // A failure reported by SQLite comes out as denied with SQLite's text, while the negative
    // position above came out as unavailable.
    expectBrivaneError([&] { journal.record(purgeItem(purged, 1, attempt, 0)); }, BrivaneError::Kind::denied,
                       "forced failure");
    EXPECT_EQ(journal.load(), before);

    // The connection is usable again once the obstacle is gone.
    openDirectly(tree.path(journalName)).exec("DROP TRIGGER refuse");
    // The very same event now succeeds, which it could not if a failed call had left a transaction
    // open on this connection.
    journal.record(purgeItem(purged, 1, attempt, 0));
    EXPECT_EQ(journal.load(),
              std::vector<CleanupReport>{asJournalled(report, {trashed[0], purged}, {attempt})});
}

// A file with the journal's identifier whose tables lack the constraints the journal creates, so that
// rows it never writes can be put in.
void damagedJournal(const std::string& path, const std::function<void(Database&, const std::string&)>& fill) {
    Database db = openDirectly(path);
    // The identifier lets the file pass the check at opening. The three row tables share one
    // column order, on which insertRow relies because it names no columns.
    db.exec("PRAGMA application_id=1112692307;"
            "CREATE TABLE reports(id TEXT,metadata BLOB);"
            "CREATE TABLE items(report TEXT,position INTEGER,payload BLOB);"
            "CREATE TABLE attempts(report TEXT,position INTEGER,payload BLOB);"
            "CREATE TABLE pending(report TEXT,position INTEGER,payload BLOB);");
    // One well-formed report without rows goes in first, so whatever load() objects to comes from
    // fill.
    CleanupReport report = inProgressReport();
    Statement insert = db.prepare("INSERT INTO reports VALUES(?,?)");
    insert.bind(1, report.id.toString());
    insert.bind(2, encodeText(asJournalled(report, {})));
    insert.step();
    // The report's id is passed on so that the added rows belong to a stored report.
    fill(db, report.id.toString());
}

void insertRow(Database& db, const char* table, const std::string& report, std::int64_t position,
               std::optional<std::string> payload) {
    // SQL parameters can stand for values but not for table names, hence the concatenation; the
    // callers pass literals. The table must have exactly three columns, so reports cannot be
    // filled this way.
    Statement insert = db.prepare(std::string("INSERT INTO ") + table + " VALUES(?,?,?)");
    insert.bind(1, report);
    insert.bind(2, position);
    if (payload) {
        insert.bind(3, *payload);
    } else {
        insert.bindNull(3);
    }
    insert.step();
}

TEST(CleanupJournal, ADamagedJournalIsRefusedAsUnverifiedAndLeftAsItIs) {
    // Properly encoded payloads, so that in the position cases the numbering alone is wrong.
    const std::string result = encodeText(cleanupResult(0));
    const std::string attempt =
        encodeText(PurgeAttempt{Uuid::random(), OperationStatus::purged, "purge.removed"});
    struct Case {
        const char* name;
        std::function<void(Database&, const std::string&)> fill;
    };
    const std::vector<Case> cases = {
        {"a gap among the results",
         [&](Database& db, const std::string& id) {
             // Positions 0 and 2 without 1: a result is missing, and closing the gap silently
             // would move the later one.
             insertRow(db, "items", id, 0, result);
             insertRow(db, "items", id, 2, result);
         }},
        {"a repeated result position",
         [&](Database& db, const std::string& id) {
             insertRow(db, "items", id, 0, result);
             insertRow(db, "items", id, 0, result);
         }},
        {"attempts not starting at 0",
         [&](Database& db, const std::string& id) { insertRow(db, "attempts", id, 1, attempt); }},
        {"a result without payload",
         [&](Database& db, const std::string& id) { insertRow(db, "items", id, 0, std::nullopt); }},
        {"an attempt without payload",
         [&](Database& db, const std::string& id) { insertRow(db, "attempts", id, 0, std::nullopt); }},
        {"a pending action without payload",
         [&](Database& db, const std::string& id) { insertRow(db, "pending", id, 4, std::nullopt); }},
        {"a report without metadata",
         [&](Database& db, const std::string&) { db.exec("INSERT INTO reports VALUES('X',NULL)"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        tree.folder("data/Brivane");
        const std::string path = tree.path(journalName);
        damagedJournal(path, c.fill);
        // Opening must succeed, as it stands outside the expected error; the damage is only
        // noticed when the rows are read.
        CleanupJournal journal(FileUrl::fromPath(path));
        // Read after the opening, so the comparison shows that the failed load() changed nothing.
        const std::string before = readFile(path);
        expectBrivaneError([&] { journal.load(); }, BrivaneError::Kind::denied,
                           CleanupJournal::unverifiedMessage);
        EXPECT_EQ(readFile(path), before);
    }
}

} // namespace
} // namespace brivane
