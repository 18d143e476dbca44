/*
 * Tests a cleanup as the application model runs it, then the purge of what it trashed and the
 * export of its receipt. A test sets the model's state through Stager, starts the action and waits
 * until the model is idle, since the work goes on after the call returns. The fixture's activity
 * hook, called as a file is checked, and its mover, called as a file is moved, are where a test
 * looks into a run, holds it up or makes it fail. Results are checked in the model and also read
 * back from disk, by fresh repositories or a fresh model. The last test does so after killing a
 * child process in the middle of a run.
 */
#include "app/CleanupModelFixture.h"
#include "support/AppStager.h"

#include "core/io/FullDiskVfs.h"
#include "core/records/Json.h"
#include "support/AppStager.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using brivane::app::Stager;

// POSIX leaves the declaration of environ to the program; the crash test copies it for its child.
extern char** environ;

namespace brivane::test {
namespace {

// Sorted, so that two sets of files compare equal whatever order a run or a query left them in.
std::vector<std::string> pathsOf(const std::vector<FileRecord>& files) {
    std::vector<std::string> paths;
    for (const FileRecord& file : files) {
        paths.push_back(file.url.path());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Reads through a repository of its own, so the answer comes from the index on disk and not from
// anything the model holds in memory. The report must have an index. One page of up to 1000 files
// is enough for the few that these tests make.
std::vector<std::string> indexedPaths(const ScanReport& report) {
    ScanIndexRepository fresh;
    return pathsOf(fresh.page(*report.indexURL, ResultFilter{}, 0, 1000).files);
}

// The cleanup entries of the history file as it is on disk now.
std::vector<CleanupReport> cleanupsOnDisk(const FileUrl& history) {
    std::vector<CleanupReport> reports;
    // An empty text gives no reports and never reaches the parser. Entries without a cleanup, such
    // as those of scans, are passed over.
    const std::string text = readText(history.path());
    if (text.empty()) {
        return reports;
    }
    for (const Json& entry : Json::parse(text)) {
        const HistoryEntry decoded = decode<HistoryEntry>(entry);
        if (decoded.cleanup) {
            reports.push_back(*decoded.cleanup);
        }
    }
    return reports;
}

bool idle(const AppModel& model) {
    return !model.busy();
}

// The fixture is a class apart from ::testing::Test, so that the crash test's child can build one
// by itself on a root that it is given.
struct AppModelCleanup : CleanupModelFixture, ::testing::Test {};

TEST_F(AppModelCleanup, TrashRunIsOnRecordFirstAndRemovesExactlyTheTrashedFiles) {
    auto model = this->model();
    std::vector<FileRecord> files{cacheFile("a.bin", "aaaa"), cacheFile("b.bin", "bbbbbb"),
                                  cacheFile("c.bin", "cc"), cacheFile("d.bin", "dddddddd")};
    const ScanReport scan = scanOf(files);
    Stager::setReport(*model, scan);
    // An earlier scan entry, which must still be there afterwards, behind the entry of the
    // cleanup.
    HistoryEntry older{Uuid::random(), Date::now(), "scan", ScanSummary{}, std::nullopt};
    Stager::setHistory(*model, {older});
    selectAll(*model, files);
    // The run refuses the file held by a related process; the others go to the Trash.
    activity->busy.insert(files[1].url.path());
    std::vector<std::vector<CleanupReport>> seenBeforeMoves;
    activity->hook = [&](const FileRecord&) {
        // Only the first call takes a snapshot. The outer vector tells whether the hook ran at
        // all, the inner one what was on disk then: a run that recorded nothing beforehand would
        // leave one empty list, not an empty outer vector.
        if (seenBeforeMoves.empty()) {
            seenBeforeMoves.push_back(cleanupsOnDisk(historyURL));
        }
    };

    model->cleanup()->executeCleanup();
    EXPECT_TRUE(model->cleanup()->cleaning());
    ASSERT_TRUE(model->cleanup()->activeCleanupID());
    // The id has to be taken while the run is on, because the model clears it at the end.
    const Uuid id = *model->cleanup()->activeCleanupID();
    ASSERT_TRUE(waitUntil([&] { return idle(*model); }));

    // The in-progress entry was on disk before the first file was examined.
    ASSERT_EQ(seenBeforeMoves.size(), 1u);
    ASSERT_EQ(seenBeforeMoves[0].size(), 1u);
    EXPECT_EQ(seenBeforeMoves[0][0].id, id);
    EXPECT_EQ(seenBeforeMoves[0][0].inProgress, true);
    EXPECT_TRUE(seenBeforeMoves[0][0].results.empty());
    // The record lists the four files the user agreed to, the busy one included: it is refused
    // only later, when its turn to be checked comes.
    EXPECT_EQ(seenBeforeMoves[0][0].authorizedPaths->size(), 4u);

    ASSERT_TRUE(model->cleanup()->cleanupReport());
    EXPECT_EQ(model->cleanup()->cleanupReport()->id, id);
    const std::vector<std::string> kept{files[1].url.path()};
    EXPECT_EQ(pathsOf(model->results()->report()->files), kept);
    EXPECT_EQ(indexedPaths(scan), kept);
    // The first results page and the opportunities are read again from the index.
    ASSERT_TRUE(waitUntil(
        [&] { return !model->results()->loadingResults() && !model->results()->countingResults(); }));
    EXPECT_EQ(pathsOf(model->results()->resultFiles()), kept);
    ASSERT_EQ(model->results()->opportunities().size(), 1u);
    // Three of the four files are gone, so the one opportunity left counts just the refused file.
    EXPECT_EQ(model->results()->opportunities()[0].files, 1);
    EXPECT_TRUE(exists(files[1].url.path()));
    EXPECT_FALSE(exists(files[0].url.path()));
    EXPECT_EQ(trashEntries(), (std::vector<std::string>{"a.bin", "c.bin", "d.bin"}));

    EXPECT_TRUE(model->results()->selected().empty());
    EXPECT_TRUE(model->results()->selectedRecords().empty());
    EXPECT_TRUE(model->cleanup()->showCleanupResult());
    EXPECT_FALSE(model->cleanup()->finishingCleanup());
    EXPECT_EQ(model->cleanup()->activeCleanupID(), std::nullopt);
    EXPECT_EQ(model->cleanup()->lastOutcomeExplanation(), "last.trash");
    // Progress counts the files dealt with, not the files moved: the refused one is included, so
    // it reaches 4 although only three went to the Trash.
    EXPECT_EQ(model->cleanup()->cleanupProgress(), 4);
    EXPECT_EQ(model->cleanup()->cleanupTotal(), 4);
    EXPECT_EQ(model->error(), std::nullopt);

    // One entry for the operation, where the in-progress one was, complete in memory and on disk.
    ASSERT_EQ(model->results()->history().size(), 2u);
    EXPECT_EQ(model->results()->history()[0].id, id);
    EXPECT_EQ(model->results()->history()[1].id, older.id);
    EXPECT_EQ(model->results()->history()[0].cleanup->inProgress, false);
    const auto onDisk = cleanupsOnDisk(historyURL);
    ASSERT_EQ(onDisk.size(), 1u);
    EXPECT_EQ(onDisk[0], *model->cleanup()->cleanupReport());
    // The file is also loaded the way a new start would load it, which shows that the scan entry
    // was written along with the cleanup.
    ScanHistoryRepository fresh(historyURL);
    const auto loaded = fresh.load();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].cleanup->inProgress, false);
}

TEST_F(AppModelCleanup, DryRunTouchesNothingAndSaysSo) {
    auto model = this->model();
    std::vector<FileRecord> files{cacheFile("a.bin"), cacheFile("b.bin")};
    const ScanReport scan = scanOf(files);
    Stager::setReport(*model, scan);
    Stager::setDryRun(*model, true);
    selectAll(*model, files);
    model->cleanup()->executeCleanup();
    ASSERT_TRUE(waitUntil([&] { return idle(*model); }));

    ASSERT_TRUE(model->cleanup()->cleanupReport());
    EXPECT_EQ(model->cleanup()->cleanupReport()->mode, CleanupMode::dryRun);
    // Each file still gets a result, marked as simulated, so the size check after the loop is
    // needed: with no results at all the loop would pass without checking anything.
    for (const CleanupResult& result : model->cleanup()->cleanupReport()->results) {
        EXPECT_EQ(result.status, OperationStatus::simulated);
    }
    EXPECT_EQ(model->cleanup()->cleanupReport()->results.size(), 2u);
    // The mover was never called, which is stronger than finding the files in place, since a file
    // could have been moved and put back.
    EXPECT_TRUE(mover->moved.empty());
    EXPECT_TRUE(exists(files[0].url.path()));
    EXPECT_TRUE(exists(files[1].url.path()));
    EXPECT_EQ(pathsOf(model->results()->report()->files), pathsOf(files));
    EXPECT_EQ(indexedPaths(scan), pathsOf(files));
    EXPECT_EQ(model->cleanup()->lastOutcomeExplanation(), "last.simulation");
    // A simulation ends like a real run as far as the selection goes: it is cleared, although the
    // files are still in the report.
    EXPECT_TRUE(model->results()->selected().empty());
}

TEST_F(AppModelCleanup, FailedFirstHistoryWriteTouchesNothing) {
    // An unreadable history makes the repository refuse every write.
    tree.file("data/Brivane/history.json", "not json");
    auto model = this->model();
    std::vector<FileRecord> files{cacheFile("a.bin")};
    Stager::setReport(*model, scanOf(files));
    selectAll(*model, files);
    model->cleanup()->executeCleanup();
    ASSERT_TRUE(waitUntil([&] { return idle(*model); }));

    // The reason the history could not be read.
    ASSERT_TRUE(model->error());
    EXPECT_NE(model->error()->find("JSON"), std::string::npos);
    // No file was even checked: the opening record is written before the first check, and its
    // failure ends the run there.
    EXPECT_TRUE(activity->asked.empty());
    EXPECT_TRUE(mover->moved.empty());
    EXPECT_TRUE(exists(files[0].url.path()));
    EXPECT_TRUE(model->results()->history().empty());
    EXPECT_FALSE(model->cleanup()->cleanupReport());
    EXPECT_FALSE(model->cleanup()->showCleanupResult());
    EXPECT_EQ(model->cleanup()->activeCleanupID(), std::nullopt);
    // The selection survives a run that never began, unlike one that ran to its end, so the same
    // cleanup can be started again without choosing the files anew.
    EXPECT_EQ(model->results()->selected().size(), 1u);
    // The unreadable history is left byte for byte as it was, not replaced by a new one.
    EXPECT_EQ(readText(historyURL.path()), "not json");
}

// A history already at its hundred entries whose write is refused: the run's opening record is
// taken back and the history in memory is the one held before, its oldest entry included.
TEST_F(AppModelCleanup, AFailedFirstHistoryWriteKeepsAFullHistoryAsItWas) {
    auto model = this->model();
    std::vector<HistoryEntry> old;
    // The dates fall from 1000 to 901, so the entries stand newest first and the last one is the
    // oldest. One more entry in front would make 101 and push that last one out, which is the loss
    // this test looks for.
    for (int i = 0; i < 100; ++i) {
        old.push_back(
            HistoryEntry{platform::Uuid::random(), Date(1000.0 - i), "scan", ScanSummary{}, std::nullopt});
    }
    Stager::setHistory(*model, old);
    std::vector<FileRecord> files{cacheFile("a.bin")};
    Stager::setReport(*model, scanOf(files));
    selectAll(*model, files);
    // The history's folder is replaced by a symbolic link: the write is refused.
    const std::string folder = historyURL.deletingLastPathComponent().path();
    // The link leads to the renamed folder, so the history's path still reaches the same files.
    // What the write is refused for is the link itself, not a missing folder.
    std::filesystem::rename(folder, tree.path("elsewhere"));
    ASSERT_EQ(::symlink(tree.path("elsewhere").c_str(), folder.c_str()), 0);
    model->cleanup()->executeCleanup();
    ASSERT_TRUE(waitUntil([&] { return idle(*model); }));

    ASSERT_TRUE(model->error());
    EXPECT_TRUE(mover->moved.empty());
    EXPECT_TRUE(exists(files[0].url.path()));
    ASSERT_EQ(model->results()->history().size(), old.size());
    // Checked ahead of the full comparison because the oldest entry is the one at stake: taking
    // back the opening record alone would leave 99 entries.
    EXPECT_EQ(model->results()->history().back().id, old.back().id);
    EXPECT_TRUE(model->results()->history() == old);
}

// The journal's disk fills up during a run: the run stops before the next file and the user sees
// that cause, not the refusal of the history write that follows it; later writes of the run say
// that the history could not be saved.
TEST_F(AppModelCleanup, AFullJournalDiskKeepsItsOwnErrorAndLaterWritesSayTheySavedNothing) {
    // Made before the model, so that it is there for the model's whole life: locals are destroyed
    // in the reverse order.
    FullDiskVfs disk("transactions.sqlite3");
    auto model = this->model();
    std::vector<FileRecord> files{cacheFile("a.bin"), cacheFile("b.bin")};
    Stager::setReport(*model, scanOf(files));
    selectAll(*model, files);
    // The disk fills once the run has started, before the first move is journalled.
    activity->hook = [&](const FileRecord&) { disk.setFull(true); };
    model->cleanup()->executeCleanup();
    ASSERT_TRUE(waitUntil([&] { return idle(*model); }));

    // This is SQLite's own text for a full disk. The history write that fails after it must not
    // replace it.
    EXPECT_EQ(model->error(), "database or disk is full");
    EXPECT_TRUE(mover->moved.empty());
    EXPECT_TRUE(exists(files[0].url.path()));
    EXPECT_TRUE(exists(files[1].url.path()));
    ASSERT_TRUE(model->cleanup()->cleanupReport());
    // A run that stopped before its first move still leaves a report, marked as cancelled.
    EXPECT_TRUE(model->cleanup()->cleanupReport()->cancelled);

    // With the alert dismissed, the next cleanup of this run is refused with the write failure.
    disk.setFull(false);
    // Without this the hook would fill the disk again at the first file of the second run.
    activity->hook = nullptr;
    Stager::setError(*model, std::nullopt);
    selectAll(*model, files);
    model->cleanup()->executeCleanup();
    ASSERT_TRUE(waitUntil([&] { return idle(*model); }));
    // The disk has room again, but the refusal lasts: one failed write is enough for this
    // repository to turn down later ones, and the cleanup stops before it moves a file.
    EXPECT_EQ(model->error(), std::string(ScanHistoryRepository::unsavedMessage));
    EXPECT_TRUE(mover->moved.empty());
    EXPECT_TRUE(exists(files[0].url.path()));
}

TEST_F(AppModelCleanup, FailedDuplicateReadCompletesTheEntryInsteadOfLeavingItInterrupted) {
    auto model = this->model();
    std::vector<FileRecord> files{cacheFile("a.bin")};
    ScanReport scan = scanOf(files);
    // An index file that is no scan index of the program.
    scan.indexURL = FileUrl::fromPath(tree.file("catalog/foreign.sqlite3", "garbage"));
    Stager::setReport(*model, scan);
    selectAll(*model, files);
    model->cleanup()->executeCleanup();
    ASSERT_TRUE(waitUntil([&] { return idle(*model); }));

    EXPECT_TRUE(model->error());
    // The run fails between its opening record and its first check. The history already holds an
    // entry at that point, so the failure has to complete it.
    EXPECT_TRUE(activity->asked.empty());
    EXPECT_TRUE(exists(files[0].url.path()));
    EXPECT_FALSE(model->cleanup()->cleanupReport());
    // Still one entry: the failed run finishes the record it opened and adds no second one.
    ASSERT_EQ(model->results()->history().size(), 1u);
    const CleanupReport& entry = *model->results()->history()[0].cleanup;
    EXPECT_EQ(entry.inProgress, false);
    EXPECT_TRUE(entry.cancelled);
    EXPECT_TRUE(entry.results.empty());
    // A later start-up sees a finished, cancelled cleanup, not an interrupted one.
    ScanHistoryRepository fresh(historyURL);
    const auto loaded = fresh.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].cleanup->inProgress, false);
    EXPECT_TRUE(loaded[0].cleanup->cancelled);
    // Pending actions may be absent or an empty list; both mean that no move is left unresolved.
    EXPECT_FALSE(loaded[0].cleanup->pendingActions && !loaded[0].cleanup->pendingActions->empty());
}

TEST_F(AppModelCleanup, IgnoredWhenBusyWithoutReportOrWithoutSelection) {
    std::vector<FileRecord> files{cacheFile("a.bin")};
    const ScanReport scan = scanOf(files);
    struct Case {
        const char* name;
        bool withReport;
        bool withSelection;
        bool busy;
    };
    // Each case breaks just one of the three conditions and keeps the other two, so a missing
    // check shows up under its own name.
    for (const Case& c : {Case{"no report", false, true, false}, Case{"no selection", true, false, false},
                          Case{"busy", true, true, true}}) {
        SCOPED_TRACE(c.name);
        auto model = this->model();
        if (c.withSelection) {
            selectAll(*model, files);
        }
        if (c.withReport) {
            Stager::setReport(*model, scan);
        }
        // Initializing makes the model busy without a cleanup, so cleaning() below would turn true
        // only if executeCleanup had started one.
        Stager::setInitializing(*model, c.busy);
        model->cleanup()->executeCleanup();
        EXPECT_FALSE(model->cleanup()->cleaning());
        EXPECT_EQ(model->cleanup()->activeCleanupID(), std::nullopt);
        // An ignored call leaves no opening record either, so it must be turned away before the
        // history is touched.
        EXPECT_TRUE(model->results()->history().empty());
    }
}

TEST_F(AppModelCleanup, CancelStopsOnlyACleanup) {
    auto model = this->model();
    // A scan makes the model busy without a cleanup to cancel. The request has to be dropped, not
    // kept for the next cleanup.
    app::Stager::setScanning(*model, true);
    model->cleanup()->cancelCleanup();
    EXPECT_FALSE(model->cleanup()->cancellingCleanup());
    // A checkpoint throws once its control is cancelled, so passing it shows that the request did
    // not reach the control behind the flag.
    EXPECT_NO_THROW(model->cleanup()->cleanupControl()->checkpoint({}));

    app::Stager::setScanning(*model, false);
    std::vector<FileRecord> files{cacheFile("a.bin"), cacheFile("b.bin"), cacheFile("c.bin")};
    Stager::setReport(*model, scanOf(files));
    selectAll(*model, files);
    // The run waits at its first file until the user has cancelled.
    std::atomic<bool> atFirstFile{false};
    std::promise<void> cancelled;
    std::shared_future<void> resume = cancelled.get_future().share();
    activity->hook = [&](const FileRecord&) {
        // Only the first file waits. The hook runs on the worker, so the test's thread stays free
        // to cancel meanwhile.
        if (activity->asked.size() == 1) {
            atFirstFile = true;
            resume.wait();
        }
    };
    model->cleanup()->executeCleanup();
    ASSERT_TRUE(waitUntil([&] { return atFirstFile.load(); }));
    model->cleanup()->cancelCleanup();
    // The worker is released only after the cancel, so it is sure to find the request at its next
    // checkpoint.
    cancelled.set_value();
    ASSERT_TRUE(waitUntil([&] { return idle(*model); }));
    EXPECT_TRUE(model->cleanup()->cancellingCleanup());
    ASSERT_TRUE(model->cleanup()->cleanupReport());
    EXPECT_TRUE(model->cleanup()->cleanupReport()->cancelled);
    // How far the file in hand still gets is left open; what counts is that the run did not go
    // through its three files.
    EXPECT_LT(model->cleanup()->cleanupReport()->results.size(), 3u);
    EXPECT_EQ(model->results()->history()[0].cleanup->inProgress, false);
}

TEST_F(AppModelCleanup, TheRunSaysWhichStepItIsIn) {
    auto model = this->model();
    std::vector<FileRecord> files{cacheFile("a.bin"), cacheFile("b.bin")};
    const ScanReport scan = scanOf(files);
    Stager::setReport(*model, scan);
    selectAll(*model, files);
    std::vector<QString> steps;
    QObject::connect(model->cleanup(), &app::CleanupArea::cleanupStepChanged,
                     [&] { steps.push_back(model->cleanup()->cleanupStep()); });
    // While the first file is being checked, nothing is done yet, and the step says so.
    std::atomic<bool> atFirstFile{false};
    std::promise<void> go;
    std::shared_future<void> resume = go.get_future().share();
    activity->hook = [&](const FileRecord&) {
        // Holding the worker at its first file keeps the check step in place long enough to be
        // seen.
        if (activity->asked.size() == 1) {
            atFirstFile = true;
            resume.wait();
        }
    };
    model->cleanup()->executeCleanup();
    // The first step is set before executeCleanup returns, so it can be read without waiting.
    EXPECT_EQ(model->cleanup()->cleanupStep(), "cleanup.step.record");
    // Both conditions are needed: the worker may be at the file before the model's thread has
    // taken in the change of step.
    ASSERT_TRUE(waitUntil(
        [&] { return atFirstFile.load() && model->cleanup()->cleanupStep() == "cleanup.step.check"; }));
    EXPECT_EQ(model->cleanup()->cleanupProgress(), 0);
    go.set_value();
    ASSERT_TRUE(waitUntil([&] { return idle(*model); }));
    EXPECT_EQ(model->cleanup()->cleanupStep(), QString());
    std::vector<QString> expected{"cleanup.step.record"};
    // The read step belongs to the scan index, so a report without one goes from record straight
    // to check.
    if (scan.indexURL) {
        expected.push_back("cleanup.step.read");
    }
    expected.push_back("cleanup.step.check");
    // The end of the run empties the step and signals that too. With an index the list is record,
    // read, check and the empty string, each just once.
    expected.push_back(QString());
    EXPECT_EQ(steps, expected);
}

TEST_F(AppModelCleanup, ShutdownLeavesAWorkerStuckInAMoveBehindAndTheJournalHoldsTheMove) {
    std::vector<FileRecord> files{cacheFile("a.bin"), cacheFile("b.bin")};
    auto model = this->model();
    Stager::setReport(*model, scanOf(files));
    selectAll(*model, files);
    // The first rename never returns, as one on a dead mount: the worker cannot reach a checkpoint.
    auto inMove = std::make_shared<std::atomic<bool>>(false);
    // The flags and the promise are held by shared pointers and captured by value, as is the
    // future, because the worker outlives the model and must not depend on the locals of this
    // test.
    auto leftMove = std::make_shared<std::atomic<bool>>(false);
    auto stuck = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = stuck->get_future().share();
    mover->move = [inMove, leftMove, released](const FileUrl&, const FileRecord&,
                                               SystemTrashMover&) -> FileUrl {
        *inMove = true;
        released.wait();
        *leftMove = true;
        // Once released, the move fails like a rename on a broken device, so file a.bin is never
        // moved.
        throw std::system_error(EIO, std::generic_category());
    };
    model->cleanup()->executeCleanup();
    ASSERT_TRUE(waitUntil([&] { return inMove->load(); }));

    // A short grace period, so that the shutdown gives up on the worker after 200 milliseconds and
    // the test need not sit out the usual wait.
    Stager::setShutdownGrace(*model, std::chrono::milliseconds(200));
    int finished = 0;
    QObject::connect(model.get(), &AppModel::shutdownFinished, model.get(), [&] { ++finished; });
    model->shutdown();
    ASSERT_TRUE(waitUntil([&] { return finished == 1; }));
    // The shutdown finished without the cleanup: the worker is still inside its move, and the
    // model goes away while it is there.
    EXPECT_TRUE(model->cleanup()->cleaning());
    model.reset();

    // What a new start-up reads: the cleanup unfinished, the move it was in announced and unresolved.
    auto fresh = this->model(true);
    fresh->load();
    ASSERT_TRUE(waitUntil([&] { return !fresh->initializing(); }));
    ASSERT_EQ(fresh->results()->history().size(), 1u);
    ASSERT_TRUE(fresh->results()->history()[0].cleanup);
    const CleanupReport& interrupted = *fresh->results()->history()[0].cleanup;
    EXPECT_TRUE(interrupted.inProgress);
    ASSERT_TRUE(interrupted.pendingActions);
    ASSERT_EQ(interrupted.pendingActions->size(), 1u);
    // Only the first file was announced. The second has no trace in the journal, since a move is
    // put on record just before it is made.
    EXPECT_EQ(interrupted.pendingActions->front().originalURL, files[0].url);

    // The abandoned worker ends some day; it finds no model to report to.
    stuck->set_value();
    ASSERT_TRUE(waitUntil([&] { return leftMove->load(); }));
    // leftMove is set just before the throw, so the worker still has to unwind. The 100
    // milliseconds give it time to do so while the fixture exists.
    QElapsedTimer settle;
    settle.start();
    waitUntil([&] { return settle.elapsed() > 100; });
}

// ---- Purge ----

CleanupResult trashedResult(std::int64_t bytes, std::optional<std::string> key, bool purgeable) {
    // Results with the same key share their storage and count once when bytes are added up; one
    // without a key counts by itself.
    CleanupResult result =
        CleanupResult::make(FileUrl::fromPath("/home/u/.cache/x"), FileUrl::fromPath("/t/x"),
                            OperationStatus::trashed, bytes, "", std::move(key));
    result.canPermanentlyRemove = purgeable;
    return result;
}

TEST_F(AppModelCleanup, PurgeEligibilityFollowsTheReport) {
    struct Case {
        const char* name;
        CleanupMode mode;
        std::vector<CleanupResult> results;
        bool canPurge;
        std::int64_t bytes;
    };
    const std::vector<Case> cases{
        {"simulated", CleanupMode::dryRun, {}, false, 0},
        {"nothing purgeable", CleanupMode::trash, {trashedResult(100, std::nullopt, false)}, false, 0},
        {"shared storage once",
         CleanupMode::trash,
         {trashedResult(100, "ino:1", true), trashedResult(100, "ino:1", true),
          trashedResult(30, std::nullopt, true)},
         true,
         130},
    };
    // In the last case the two results with the key ino:1 count 100 once, and the one without a
    // key adds 30, which makes 130.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = this->model();
        app::Stager::setCleanupReport(*model, CleanupReport::make(Uuid::random(), Date::now(), c.mode,
                                                                  c.results, {}, {}, false, false, {}));
        EXPECT_EQ(model->cleanup()->canPurgeCurrentReport(), c.canPurge);
        EXPECT_EQ(model->cleanup()->purgeEligibleBytes(), c.bytes);
        model->cleanup()->purgeCurrentCaches();
        // Read straight after the call: a purge that is allowed has started by then, and one that
        // is not never starts.
        EXPECT_EQ(model->cleanup()->purging(), c.canPurge);
        ASSERT_TRUE(waitUntil([&] { return idle(*model); }));
    }
}

TEST_F(AppModelCleanup, PurgeRemovesWhatTheCleanupTrashedAndLeavesTheAnalysisAlone) {
    auto model = this->model();
    std::vector<FileRecord> files{cacheFile("a.bin", "aaaa"), cacheFile("b.bin", "bbbb"),
                                  cacheFile("c.bin", "cc")};
    const ScanReport scan = scanOf(files);
    Stager::setReport(*model, scan);
    // Only a.bin and b.bin are trashed. c.bin stays in the analysis, so there is something left
    // that a purge could wrongly change.
    selectAll(*model, {files[0], files[1]});
    model->cleanup()->executeCleanup();
    ASSERT_TRUE(waitUntil([&] { return idle(*model); }));
    ASSERT_TRUE(model->cleanup()->canPurgeCurrentReport());
    const Uuid id = model->cleanup()->cleanupReport()->id;
    // The state a purge must not touch.
    model->results()->toggleSelection(files[2]);
    // The cleanup has set this flag; with it cleared, a purge that brought the sheet up again
    // would be noticed.
    Stager::setShowCleanupResult(*model, false);
    // The cleanup reloads the results after it has become idle. The values below are taken once
    // that has settled, or a late load would look like a change made by the purge.
    ASSERT_TRUE(waitUntil(
        [&] { return !model->results()->loadingResults() && !model->results()->countingResults(); }));
    const auto reportBefore = model->results()->report();
    const auto indexBefore = indexedPaths(scan);
    const auto resultsBefore = model->results()->resultFiles();
    const auto opportunitiesBefore = model->results()->opportunities();
    ASSERT_EQ(pathsOf(resultsBefore), (std::vector<std::string>{files[2].url.path()}));
    std::vector<std::int64_t> progress;
    QObject::connect(model->cleanup(), &app::CleanupArea::purgeProgressChanged, model.get(),
                     [&] { progress.push_back(model->cleanup()->purgeProgress()); });

    model->cleanup()->purgeCurrentCaches();
    EXPECT_TRUE(model->cleanup()->purging());
    // The purge runs under the id of the cleanup it completes, not under a new one. Its total of 2
    // leaves out c.bin, which was never trashed.
    EXPECT_EQ(model->cleanup()->activeCleanupID(), id);
    EXPECT_EQ(model->cleanup()->purgeTotal(), 2);
    // The purge stops being busy once the executor returns; its record and the outcome text follow.
    ASSERT_TRUE(waitUntil([&] { return idle(*model) && !model->cleanup()->lastOutcomeExplanation(); }));

    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(progress, (std::vector<std::int64_t>{1, 2}));
    EXPECT_TRUE(trashEntries().empty());
    // A trashed file has a second file under info. A purge that removed only the content would
    // leave that one behind.
    EXPECT_TRUE(trashEntries("info").empty());
    ASSERT_TRUE(model->cleanup()->cleanupReport());
    EXPECT_EQ(model->cleanup()->cleanupReport()->id, id);
    for (const CleanupResult& result : model->cleanup()->cleanupReport()->results) {
        EXPECT_EQ(result.status, OperationStatus::purged);
    }
    // A trash run leaves an explanation here, so its absence shows that the purge went through to
    // its last step and replaced the outcome of the cleanup.
    EXPECT_EQ(model->cleanup()->lastOutcomeExplanation(), std::nullopt);
    EXPECT_FALSE(model->cleanup()->canPurgeCurrentReport());
    EXPECT_EQ(model->results()->report(), reportBefore);
    EXPECT_EQ(indexedPaths(scan), indexBefore);
    EXPECT_FALSE(model->results()->loadingResults());
    EXPECT_EQ(model->results()->resultFiles(), resultsBefore);
    EXPECT_EQ(model->results()->opportunities(), opportunitiesBefore);
    EXPECT_EQ(model->results()->selected(), (std::set<std::string>{files[2].url.path()}));
    EXPECT_FALSE(model->cleanup()->showCleanupResult());
    EXPECT_EQ(model->cleanup()->activeCleanupID(), std::nullopt);
    // The cleanup's one entry now holds the purged report, on disk too.
    ASSERT_EQ(model->results()->history().size(), 1u);
    // The purge rewrites the entry in place, so the history keeps one entry for the cleanup and
    // the purge together.
    EXPECT_EQ(model->results()->history()[0].cleanup, model->cleanup()->cleanupReport());
    EXPECT_EQ(cleanupsOnDisk(historyURL), std::vector<CleanupReport>{*model->cleanup()->cleanupReport()});
}

// ---- Receipt export ----

TEST_F(AppModelCleanup, ReceiptNameAndVersion) {
    // The name takes the first eight digits of the id, in upper case even when the id was parsed
    // from lower case.
    EXPECT_EQ(app::CleanupArea::receiptFileName(*Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")),
              QStringLiteral("Keldrun-E621E1F8.json"));
    // An empty version, as in a build that was given none, is written as a word, so the receipt's
    // field is never blank.
    EXPECT_EQ(app::CleanupArea::receiptApplicationVersion(""), "development");
    EXPECT_EQ(app::CleanupArea::receiptApplicationVersion("0.6.0"), "0.6.0");
}

TEST_F(AppModelCleanup, ReceiptPanelMessageFollowsThePathsChoiceAndCancelWritesNothing) {
    const CleanupReport report =
        CleanupReport::make(*Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), Date::now(),
                            CleanupMode::trash, {}, {}, {}, false, false, {});
    for (const bool includePaths : {true, false}) {
        SCOPED_TRACE(includePaths);
        auto model = this->model();
        std::vector<std::pair<QString, QString>> requests;
        QObject::connect(
            model->cleanup(), &app::CleanupArea::receiptPanelRequested, model.get(),
            [&](const QString& name, const QString& message) { requests.emplace_back(name, message); });
        model->cleanup()->exportReceipt(report, includePaths);
        EXPECT_TRUE(model->cleanup()->exportingReceipt());
        EXPECT_TRUE(model->busy());
        // The request is emitted within exportReceipt itself, so no wait is needed before looking
        // at it.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].first, QStringLiteral("Keldrun-E621E1F8.json"));
        const char* key = includePaths ? "receipt.private.warning" : "receipt.redacted.detail";
        EXPECT_EQ(requests[0].second.toStdString(), model->text(key));
        // A second export while the panel is up does nothing.
        model->cleanup()->exportReceipt(report, !includePaths);
        EXPECT_EQ(requests.size(), 1u);

        model->cleanup()->answerReceiptPanel(false, QUrl());
        EXPECT_FALSE(model->cleanup()->exportingReceipt());
        EXPECT_FALSE(model->cleanup()->receiptPanel());
        // A cancelled panel leaves no URL but still names the operation, so a view can tell which
        // receipt the answer belongs to.
        EXPECT_EQ(model->cleanup()->receiptSavedURL(), std::nullopt);
        EXPECT_EQ(model->cleanup()->receiptSavedOperationID(), report.id);
        EXPECT_EQ(model->error(), std::nullopt);
    }
    // This test makes no cache files, so anything found in the home folder would have been written
    // by the export.
    EXPECT_TRUE(std::filesystem::is_empty(base + "/home"));
}

TEST_F(AppModelCleanup, WrittenReceiptVerifies) {
    auto model = this->model();
    std::vector<FileRecord> files{cacheFile("a.bin", "aaaa")};
    Stager::setReport(*model, scanOf(files));
    selectAll(*model, files);
    model->cleanup()->executeCleanup();
    ASSERT_TRUE(waitUntil([&] { return idle(*model); }));
    const CleanupReport report = *model->cleanup()->cleanupReport();

    // Here the report goes in wrapped in a QVariant, as QML would pass it; the test of the panel's
    // message passes it directly.
    model->cleanup()->exportReceipt(QVariant::fromValue(report), true);
    const std::string destination =
        folder("receipts") + "/" + app::CleanupArea::receiptFileName(report.id).toStdString();
    model->cleanup()->answerReceiptPanel(true, QUrl::fromLocalFile(QString::fromStdString(destination)));
    // The answer only starts the writing: the export stays busy until the file is done, hence the
    // wait that follows.
    EXPECT_TRUE(model->cleanup()->exportingReceipt());
    ASSERT_TRUE(waitUntil([&] { return idle(*model); }));

    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->cleanup()->receiptSavedURL(), FileUrl::fromPath(destination));
    // The receipt is checked from the bytes on disk, so a fault in the writing would show as well
    // as one in the encoding.
    const std::string bytes = readText(destination);
    const CleanupReceipt receipt = CleanupReceiptCodec::decodeVerified(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(receipt.operationID, report.id);
    EXPECT_EQ(receipt.applicationVersion, app::CleanupArea::receiptApplicationVersion());
    EXPECT_TRUE(receipt.includesPaths);
    ASSERT_EQ(receipt.items.size(), 1u);
    // The path is there in clear because the export was asked to include paths.
    EXPECT_EQ(receipt.items[0].originalPath, files[0].url.path());
}

// ---- A real crash in the middle of a cleanup ----

constexpr const char* crashRootVariable = "KELDRUN_CLEANUP_CRASH_ROOT";
constexpr int crashFileCount = 20;
// The run stops at the sixth of the 20 files, so there are finished items, one announced move and
// files not yet reached.
constexpr int crashAfterItems = 5;

// Parent and child both call this and must arrive at the same paths in the same order. The parent
// creates the files; the child only analyses those it finds.
std::vector<FileRecord> crashFiles(CleanupModelFixture& fixture, bool create) {
    std::vector<FileRecord> files;
    for (int i = 0; i < crashFileCount; ++i) {
        // Counting from 100 gives f100.bin to f119.bin. Each number has three digits, so the order
        // by name is the order by number, which the sorted comparison in the parent relies on.
        const std::string relative = "home/.cache/app/f" + std::to_string(100 + i) + ".bin";
        files.push_back(
            create ? fixture.cacheFile("f" + std::to_string(100 + i) + ".bin", std::string(10 + i, 'x'))
                   : fixture.analysed(fixture.base + "/" + relative));
    }
    return files;
}

// Runs only in the child process that the crash test starts: a model cleanup of the parent's 20
// files that stops for good when it is about to move the file after the 5th one, that is after the
// 5th item and the next announcement are on record, and tells the parent so.
TEST(AppModelCleanupCrash, ChildRunsACleanup) {
    // Only the parent sets this variable, so an ordinary run of the whole suite skips the test
    // instead of waiting in it for good.
    const char* root = std::getenv(crashRootVariable);
    if (root == nullptr) {
        GTEST_SKIP()
            << "runs only as the child of AppModelCleanup.CrashMidCleanupLeavesEveryFileAccountedFor";
    }
    CleanupModelFixture fixture(root);
    const std::vector<FileRecord> files = crashFiles(fixture, false);
    auto model = fixture.model();
    Stager::setReport(*model, fixture.scanOf(files, "index"));
    CleanupModelFixture::selectAll(*model, files);
    fixture.mover->move = [&](const FileUrl& url, const FileRecord& record, SystemTrashMover& system) {
        // moved already holds the file of the current call, so a size of 6 means that five moves
        // are done and the sixth is about to begin.
        if (fixture.mover->moved.size() == crashAfterItems + 1) {
            // The temporary stream is closed at the end of this statement, so the parent can see
            // the file before the worker goes to sleep.
            std::ofstream(fixture.base + "/ready") << "ready";
            // pause returns after a handled signal, so it is called again and again; only the
            // parent's kill ends it.
            while (true) {
                ::pause();
            }
        }
        return system.moveToTrash(url, record);
    };
    model->cleanup()->executeCleanup();
    // The condition never holds, so the wait runs to its limit and the failure below is reached
    // only when the kill did not come.
    waitUntil([] { return false; });
    FAIL() << "the cleanup was not stopped at the move after the 5th file";
}

TEST_F(AppModelCleanup, CrashMidCleanupLeavesEveryFileAccountedFor) {
    const std::vector<FileRecord> files = crashFiles(*this, true);
    scanOf(files, "index");
    // The environment holds a pointer into this string, so it must stay alive and unchanged until
    // the child has been spawned.
    const std::string variable = std::string(crashRootVariable) + "=" + base;
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.push_back(*entry);
    }
    environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    std::string filter = "--gtest_filter=AppModelCleanupCrash.ChildRunsACleanup";
    // This path leads to the running program, so the child is the same test binary, narrowed by
    // the filter to its one test. The arguments are writable buffers because posix_spawn takes
    // char pointers that are not const.
    char program[] = "/proc/self/exe";
    char* arguments[] = {program, filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, program, nullptr, nullptr, arguments, environment.data()), 0);
    ASSERT_TRUE(waitUntil([&] {
        int status = 0;
        // Stops waiting for a child that ended early too: with WNOHANG, waitpid returns 0 while
        // the child runs and its id once it has ended.
        return exists(base + "/ready") || ::waitpid(child, &status, WNOHANG) == child;
    }));
    ::kill(child, SIGKILL);
    // Starts at 0, which does not read as ended by a signal. If the wait above has already
    // collected the child, this waitpid leaves the value alone and the next assertion fails with
    // its message.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own";

    // A new model's start-up reads what is on disk.
    auto fresh = model(true);
    fresh->load();
    ASSERT_TRUE(waitUntil([&] { return !fresh->initializing(); }));
    EXPECT_EQ(fresh->error(), std::nullopt);
    ASSERT_EQ(fresh->results()->history().size(), 1u);
    ASSERT_TRUE(fresh->results()->history()[0].cleanup);
    const CleanupReport& interrupted = *fresh->results()->history()[0].cleanup;
    EXPECT_EQ(interrupted.inProgress, true);
    std::vector<std::string> trashedOriginals;
    for (const CleanupResult& result : interrupted.results) {
        EXPECT_EQ(result.status, OperationStatus::trashed);
        trashedOriginals.push_back(result.originalURL.path());
    }
    // The first five files, f100.bin to f104.bin. The trashed paths are not sorted before the
    // comparison, so it also checks that the run went through the files in order.
    const std::vector<FileRecord> before(files.begin(), files.begin() + crashAfterItems);
    EXPECT_EQ(trashedOriginals, pathsOf(before));
    // The move announced when the kill came is unresolved, and it is the only one.
    ASSERT_TRUE(interrupted.pendingActions);
    ASSERT_EQ(interrupted.pendingActions->size(), 1u);
    // Index 5 is the sixth file, f105.bin, the one whose move the child had announced but not
    // made.
    EXPECT_EQ(interrupted.pendingActions->front().originalURL, files[crashAfterItems].url);

    // Every file is in its place or in the Trash with its info file, and only the five are in the Trash.
    for (const FileRecord& file : files) {
        const std::string name = file.url.lastPathComponent();
        const bool inTrash = exists(trash.homeTrash().path() + "/files/" + name);
        // Two flags that differ mean that the file is in exactly one of the two places, so this
        // catches a lost file as well as a doubled one.
        EXPECT_NE(exists(file.url.path()), inTrash) << name;
        if (inTrash) {
            EXPECT_TRUE(exists(trash.homeTrash().path() + "/info/" + name + ".trashinfo")) << name;
        }
    }
    // The counts catch what the loop cannot see, such as an info file without its content or an
    // entry under another name.
    EXPECT_EQ(trashEntries().size(), static_cast<std::size_t>(crashAfterItems));
    EXPECT_EQ(trashEntries("info").size(), static_cast<std::size_t>(crashAfterItems));
}

} // namespace
} // namespace brivane::test
