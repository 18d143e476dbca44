/*
 * Runs whole cleanups against real files in a temporary home and checks four things together: the
 * events sent, the report returned, what the test doubles were asked, and what is left on disk.
 * Most tests build records with fixture helpers, pass them to cleanup() with a mode and a few
 * options, and compare the results in path order. The doubles for the process guard, open-file
 * check, coordinator and mover keep lists of their calls, so a test can tell how far a file got
 * before it was refused. Those doubles and the executor live as long as one test, so loops over
 * cases use new file names and clear the lists they count.
 */
#include "core/cleanup/CleanupExecutor.h"

#include "core/cleanup/CleanupExecutorTestSupport.h"
#include "core/cleanup/ProcOpenFileChecker.h"
#include "core/io/TimedFileRead.h"
#include "support/Blocking.h"
#include "support/ToolRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

namespace brivane {
namespace {

using platform::FileUrl;
using test::CleanupExecutorTest;
using test::exists;
using test::readText;

using namespace test::messages;
using Status = OperationStatus;
using test::outcomes;

// ---- Events ----

TEST_F(CleanupExecutorTest, ATrashRunADryRunAndARefusedStartSendTheirEventsInOrder) {
    // The event lists show the contract of the modes. A real move announces a file with
    // willPerform before its item event, a dry run sends the item alone, and a refused start ends
    // the stream at once, without even a finished event.
    struct Case {
        const char* name;
        CleanupMode mode;
        bool refuseStart;
        std::vector<std::string> events;
    } cases[] = {
        {"trash",
         CleanupMode::trash,
         false,
         {"started", "willPerform 0", "item 0", "willPerform 1", "item 1", "willPerform 2", "item 2",
          "finished"}},
        {"dry", CleanupMode::dryRun, false, {"started", "item 0", "item 1", "item 2", "finished"}},
        {"refused", CleanupMode::trash, true, {"started"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The trash case moves its files away, so a folder per case keeps the next case from
        // meeting missing files or names already used.
        const std::string folder = std::string("app-") + c.name + "/";
        // Given out of order: the run goes by path.
        const std::vector<FileRecord> files{cacheFile(folder + "c"), cacheFile(folder + "a"),
                                            cacheFile(folder + "b")};
        // One executor serves the three cases and keeps its candidates between them, so the check
        // at the end of the loop compares growth and not a total: 0 to 3 for the trash case, then
        // no change.
        const std::size_t candidatesBefore = executor->purgeCandidateCount();
        activity->asked.clear();
        // The answer is false for one event only, started, and only in the refused case; the other
        // events are answered true.
        const auto outcome = cleanup(files, c.mode, {.answer = [&](const CleanupEvent& event) {
                                         return !(c.refuseStart && test::eventName(event) == "started");
                                     }});
        EXPECT_EQ(test::eventNames(outcome.events), c.events);

        // The started event carries the report as it stood before any file was handled: no
        // results, still in progress, the free space already measured and the paths already
        // sorted.
        const auto& opening = std::get<CleanupEvent::Started>(outcome.events.front().value).report;
        EXPECT_TRUE(opening.results.empty());
        EXPECT_EQ(opening.inProgress, true);
        EXPECT_EQ(opening.beforeAvailable, 1'000'000);
        // The files were given as c, a, b, so path order is index 1, then 2, then 0.
        const std::vector<FileUrl> sorted{files[1].url, files[2].url, files[0].url};
        EXPECT_EQ(opening.authorizedPaths, sorted);

        const CleanupReport& report = outcome.report;
        EXPECT_EQ(report.inProgress, false);
        EXPECT_EQ(report.id, opening.id);
        EXPECT_EQ(report.date, clock);
        // A refused start counts as a cancellation. No file was examined, the space was not
        // measured a second time, and there is no finished event to unpack, so the checks below
        // must be left out for this case.
        if (c.refuseStart) {
            EXPECT_TRUE(report.cancelled);
            EXPECT_TRUE(report.results.empty());
            EXPECT_FALSE(report.afterAvailable);
            for (const FileRecord& file : files) {
                EXPECT_TRUE(exists(file.url.path()));
            }
            EXPECT_TRUE(activity->asked.empty());
            continue;
        }
        EXPECT_FALSE(report.cancelled);
        // The finished event and the return value have to hold the same report, so a caller may
        // rely on either.
        EXPECT_EQ(std::get<CleanupEvent::Finished>(outcome.events.back().value).report, report);
        EXPECT_EQ(report.afterAvailable, 1'000'000);
        EXPECT_FALSE(report.measurementError);
        ASSERT_EQ(report.results.size(), 3U);
        // The pairs are files done and files in total, one pair after each of the three files.
        EXPECT_EQ(outcome.progress,
                  (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 3}, {2, 3}, {3, 3}}));
        for (std::size_t i = 0; i < 3; ++i) {
            const CleanupResult& result = report.results[i];
            // Finds the item event of file i. With announcements the list is started, willPerform
            // 0, item 0, willPerform 1, item 1, so the items sit at 2, 4 and 6; in a dry run they
            // follow started directly, at 1, 2 and 3.
            const auto& item = std::get<CleanupEvent::Item>(
                outcome.events[c.mode == CleanupMode::trash ? 2 + 2 * i : 1 + i].value);
            EXPECT_EQ(item.result, result);
            EXPECT_EQ(result.originalURL, sorted[i]);
            // Maps the place in path order back to the place in the given order: 0 to 1 (a), 1 to
            // 2 (b), 2 to 0 (c). It shows that sorting did not mix up the figures of the records.
            EXPECT_EQ(result.estimatedBytes, files[(i + 1) % 3].identity.allocated);
            EXPECT_EQ(result.storageEstimateKey, files[(i + 1) % 3].storageEstimateKey());
            if (c.mode == CleanupMode::trash) {
                EXPECT_EQ(result.status, Status::trashed);
                EXPECT_EQ(result.message, "operation.trashed");
                ASSERT_TRUE(result.trashURL);
                // Reading the content at the reported place proves that the file itself arrived
                // there, not just that some URL was filled in.
                EXPECT_EQ(readText(result.trashURL->path()), "cache");
                EXPECT_FALSE(exists(sorted[i].path()));
                EXPECT_EQ(result.canPermanentlyRemove, true);
            } else {
                EXPECT_EQ(result.status, Status::simulated);
                EXPECT_EQ(result.message, "operation.simulated");
                EXPECT_FALSE(result.trashURL);
                EXPECT_FALSE(result.canPermanentlyRemove);
                EXPECT_TRUE(exists(sorted[i].path()));
            }
        }
        // The trash case adds one purge candidate per moved file; a simulated file adds none,
        // since there is nothing in the Trash to remove later.
        EXPECT_EQ(executor->purgeCandidateCount(), candidatesBefore + (c.mode == CleanupMode::trash ? 3 : 0));
    }
    // The simulation went through the coordination like the move.
    EXPECT_EQ(coordinator->asked.size(), 6U);
    // Six questions to the coordinator are three from the trash case and three from the dry run,
    // while the refused start asked none. The mover saw the trash case alone.
    EXPECT_EQ(mover->moved.size(), 3U);
}

// A false answer can come at three points, and each leaves a different trace in the results, in
// the guard's list and in the progress. In all three the run still closes with a finished event,
// unlike a refused start.
TEST_F(CleanupExecutorTest, AFalseAnswerStopsTheRunWhereItWasGiven) {
    struct Case {
        const char* refused; // the event answered false
        bool byUpdate;       // the report callback answers false after the first file instead
        std::size_t results;
        // Counts the files the process guard was asked about. With willPerform 0 refused it is 1
        // although there is no result: the checks of a file come before its announcement.
        std::size_t examined;
        // Progress for a file follows both the item event and the report callback. Refusing item 1
        // therefore leaves two results but only the pair 1 of 3, and refusing the first update
        // leaves one result and no pair.
        std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    } cases[] = {
        {"willPerform 0", false, 0, 1, {}},
        {"item 1", false, 2, 2, {{1, 3}}},
        {nullptr, true, 1, 1, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The update case has no event name, and a null pointer must not reach the trace, so a
        // fixed label stands in for it.
        SCOPED_TRACE(c.refused ? c.refused : "onUpdate");
        const std::string folder = "stop" + std::to_string(n++) + "/";
        const std::vector<FileRecord> files{cacheFile(folder + "a"), cacheFile(folder + "b"),
                                            cacheFile(folder + "c")};
        activity->asked.clear();
        // The test for a null name comes first in the answer, so an event name is not compared
        // with a null pointer in the update case.
        const auto outcome = cleanup(
            files, CleanupMode::trash,
            {.answer =
                 [&](const CleanupEvent& event) { return !c.refused || test::eventName(event) != c.refused; },
             .onUpdate = [&](const CleanupReport&) { return !c.byUpdate; }});
        EXPECT_TRUE(outcome.report.cancelled);
        EXPECT_EQ(outcome.report.results.size(), c.results);
        EXPECT_EQ(activity->asked.size(), c.examined);
        EXPECT_EQ(outcome.progress, c.progress);
        EXPECT_EQ(test::eventName(outcome.events.back()), "finished");
        for (std::size_t i = 0; i < files.size(); ++i) {
            // The files were created in path order, so index and run order agree: those below the
            // number of results were moved, the rest are untouched. For item 1 refused, a and b
            // are gone and c stays, because the answer came after the move of b.
            EXPECT_EQ(exists(files[i].url.path()), i >= c.results) << i;
        }
    }
}

// With no files there is still a started and a finished event, and the run does not count as
// cancelled. No space figure is available before the run, and the two modes differ in whether they
// report that as an error.
TEST_F(CleanupExecutorTest, AnEmptySelectionIsMeasuredAndReported) {
    for (CleanupMode mode : {CleanupMode::trash, CleanupMode::dryRun}) {
        const auto outcome = cleanup({}, mode);
        EXPECT_EQ(test::eventNames(outcome.events), (std::vector<std::string>{"started", "finished"}));
        EXPECT_FALSE(outcome.report.beforeAvailable);
        EXPECT_FALSE(outcome.report.cancelled);
        // Only a real cleanup says its figures are missing.
        EXPECT_EQ(outcome.report.measurementError, mode == CleanupMode::trash
                                                       ? std::optional<std::string>("measurement.unavailable")
                                                       : std::nullopt);
    }
    // Without an event callback the run behaves as if every answer were true.
    const auto quiet = cleanup({cacheFile("quiet/a")}, CleanupMode::trash, {.withoutEvents = true});
    EXPECT_EQ(outcomes(quiet.report),
              (std::vector<std::pair<Status, std::string>>{{Status::trashed, "operation.trashed"}}));
}

// ---- The checks ----

TEST_F(CleanupExecutorTest, OnlyTheRecordsOfTheCurrentAnalysisAreAuthorized) {
    const FileRecord kept = cacheFile("auth/kept");
    // Same path as the first record but another explanation. It comes second in the list, so the
    // expected simulated result shows that the first record was used.
    FileRecord repeated = kept;
    repeated.explanationKey = "reason.other";
    // Known to the analysis, but its path is taken out of the authorized set below, so the user's
    // consent is what it lacks.
    const FileRecord unlisted = cacheFile("auth/unlisted");
    FileRecord older = cacheFile("auth/older");
    // The analysis holds a modification time one second earlier than the selected record. The path
    // matches and the consent is there, but the two records are not the same, which is enough to
    // refuse.
    FileRecord olderInAnalysis = older;
    olderInAnalysis.identity.modifiedSeconds -= 1;
    // Its path is authorized, yet it is left out of the analysis passed as allFiles.
    const FileRecord missing = cacheFile("auth/missing");

    const std::vector<FileRecord> files{kept, repeated, unlisted, older, missing};
    std::unordered_set<std::string> authorized = pathsOf(files);
    authorized.erase(unlisted.url.path());
    const auto outcome = cleanup(
        files, CleanupMode::dryRun,
        {.allFiles = std::vector<FileRecord>{kept, unlisted, olderInAnalysis}, .authorized = authorized});
    // By path: kept, missing, older, unlisted; the repeated path counted once, for its first record.
    EXPECT_EQ(outcomes(outcome.report), (std::vector<std::pair<Status, std::string>>{
                                            {Status::simulated, "operation.simulated"},
                                            {Status::skipped, notAuthorized},
                                            {Status::skipped, notAuthorized},
                                            {Status::skipped, notAuthorized},
                                        }));
    // Three refusals have the same message, so the URL at index 2 is checked to make sure that the
    // order is the one described above.
    EXPECT_EQ(outcome.report.results[2].originalURL, older.url);
    // A refused file keeps its estimated size for display but gets no storage estimate key.
    EXPECT_FALSE(outcome.report.results[1].storageEstimateKey);
    EXPECT_EQ(outcome.report.results[1].estimatedBytes, missing.identity.allocated);
    // Five records give four paths, because the repeated one is merged. The refused paths still
    // count here: the list shows what was requested, not what passed the checks.
    EXPECT_EQ(outcome.report.authorizedPaths->size(), 4U);
}

TEST_F(CleanupExecutorTest, AFileTheRulesNowJudgeOtherwiseIsRefusedAsChanged) {
    // An application log counts as aged only once it is two weeks old; at the executor's "now" it is
    // recent and protected.
    const Date later = now.addingSeconds(40 * 86400);
    const FileRecord agedLog = analysed("Library/Logs/app/old.log", "Library/Logs", "log", later);
    // Without this the test could pass for the wrong reason: a log that had not received the aged
    // rule would not show a change of judgement.
    ASSERT_EQ(agedLog.ruleID, "aged-user-log-review-v2");
    // A plain cache file that claims the log rule: the recorded rule no longer matches what the
    // rules say about this path.
    FileRecord otherRule = cacheFile("rules/blob");
    otherRule.ruleID = "aged-user-log-review-v2";
    // Here the rule is right and just the risk differs, so both have to match for a file to pass.
    FileRecord otherRisk = cacheFile("rules/risk");
    otherRisk.risk = RiskLevel::assisted;
    // A duplicate keeps its own rule, unless the rules now protect the file.
    FileRecord protectedDuplicate = analysed("Library/Logs/app/dup.log", "Library/Logs", "same", later);
    // Group and hash are filled in correctly and an unselected copy exists in the same group. The
    // refusal can then only come from the rules, which protect a recent log.
    protectedDuplicate.ruleID = CleanupExecutor::duplicateRuleID;
    protectedDuplicate.duplicateGroup = "g";
    protectedDuplicate.contentHash = test::sha256("same");
    const FileRecord duplicate = this->duplicate("dups/a.txt", "g", "same");
    FileRecord keptCopy = this->duplicate("dups/b.txt", "g", "same");

    std::vector<FileRecord> files{agedLog, otherRule, otherRisk, protectedDuplicate, duplicate};
    std::vector<FileRecord> all = files;
    // The copy is part of the analysis but not of the selection, which makes it the copy that
    // stays behind for the group.
    all.push_back(keptCopy);
    const auto outcome = cleanup(files, CleanupMode::dryRun, {.allFiles = all});
    // Results come in path order and not in the order of the selection, so they are looked up by
    // path.
    std::map<std::string, std::pair<Status, std::string>> byPath;
    for (const CleanupResult& result : outcome.report.results) {
        byPath[result.originalURL.path()] = {result.status, result.message};
    }
    const std::pair<Status, std::string> changed{Status::skipped, changedMessage};
    EXPECT_EQ(byPath[agedLog.url.path()], changed);
    EXPECT_EQ(byPath[otherRule.url.path()], changed);
    EXPECT_EQ(byPath[otherRisk.url.path()], changed);
    EXPECT_EQ(byPath[protectedDuplicate.url.path()], changed);
    EXPECT_EQ(byPath[duplicate.url.path()],
              (std::pair<Status, std::string>{Status::simulated, "operation.simulated"}));
    // The checks after the re-classification never ran for the refused files.
    EXPECT_EQ(activity->asked, std::vector<std::string>{duplicate.url.path()});
}

// One run holds a file for each guard beside a plain cache file that must pass. This shows that a
// refusal concerns its own file and that the run goes on to the others.
TEST_F(CleanupExecutorTest, GuardsThatSayNoRefuseTheFileAndStopItsChecksThere) {
    const FileRecord build =
        analysed("Library/Developer/Xcode/DerivedData/Proj-abc/Build/x.o", "Library/Developer", "o");
    // The Xcode guard depends on this rule, so the path has to be classified as expected before
    // the cases mean anything.
    ASSERT_EQ(build.ruleID, CleanupExecutor::xcodeRuleID);
    const FileRecord cache = cacheFile("guards/cache");
    const FileRecord busy = cacheFile("guards/busy");
    const FileRecord held = cacheFile("guards/held");
    const FileRecord outside = cacheFile("guards/outside");
    // Two separate guards are primed: one file is busy for the process check, another is open for
    // the open-file check. Their messages differ, so the results tell which guard refused.
    activity->busy = {busy.url.path()};
    openFiles->open = {held.url.path()};

    // The identifier decides, in the first field. Xcode itself and its SourceKit service both
    // block the build file, while an application that merely has Xcode as its name and in its
    // executable path does not.
    struct Case {
        const char* name;
        std::vector<RunningApplication> applications;
        std::pair<Status, std::string> build;
    } cases[] = {
        {"Xcode",
         {{std::string("com.apple.dt.Xcode"), std::nullopt, std::nullopt}},
         {Status::skipped, std::string(CleanupExecutor::closeXcodeMessage)}},
        {"SourceKit",
         {{std::string("com.apple.dt.Xcode.SourceKitService"), std::nullopt, std::nullopt}},
         {Status::skipped, std::string(CleanupExecutor::closeXcodeMessage)}},
        {"no identifier",
         {{std::nullopt, std::string("Xcode"), std::string("/usr/bin/xcode")}},
         {Status::simulated, "operation.simulated"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        applications->applications = c.applications;
        // The count at the end of the loop is meant for one case, so questions from the case
        // before must not add to it.
        activity->asked.clear();
        const std::vector<FileRecord> files{build, cache, busy, held, outside};
        // The build file and the cache files come from different scan roots, and both must be
        // listed or the safety gate would refuse one group before its guard is reached.
        const auto outcome =
            cleanup(files, CleanupMode::dryRun,
                    {.roots = std::vector<ScanRoot>{ScanRoot::make(build.root), ScanRoot::make(cache.root)}});
        std::map<std::string, std::pair<Status, std::string>> byPath;
        for (const CleanupResult& result : outcome.report.results) {
            byPath[result.originalURL.path()] = {result.status, result.message};
        }
        EXPECT_EQ(byPath[build.url.path()], c.build);
        EXPECT_EQ(byPath[cache.url.path()],
                  (std::pair<Status, std::string>{Status::simulated, "operation.simulated"}));
        EXPECT_EQ(byPath[busy.url.path()],
                  (std::pair<Status, std::string>{Status::skipped,
                                                  std::string(CleanupExecutor::relatedProcessMessage)}));
        EXPECT_EQ(byPath[held.url.path()],
                  (std::pair<Status, std::string>{Status::skipped, openFileMessage}));
        // Xcode refuses before the process guard is asked.
        EXPECT_EQ(std::count(activity->asked.begin(), activity->asked.end(), build.url.path()),
                  c.build.first == Status::simulated ? 1 : 0);
    }
    // A record whose root is not among the authorized roots is refused by the safety gate before
    // any guard is asked.
    activity->asked.clear();
    // An explicitly empty list authorizes no root at all. The mode is trash, so that a gap in the
    // gate would really move the file and show up in the check for its existence below.
    const auto gate = cleanup({outside}, CleanupMode::trash, {.roots = std::vector<ScanRoot>{}});
    EXPECT_EQ(outcomes(gate.report), (std::vector<std::pair<Status, std::string>>{
                                         {Status::skipped, std::string(SafetyPolicy::outsideRootsMessage)}}));
    EXPECT_TRUE(activity->asked.empty());
    EXPECT_TRUE(exists(outside.url.path()));
}

TEST_F(CleanupExecutorTest, OneOpenFileQuestionCoversTheNext32FilesOfTheRun) {
    std::vector<FileRecord> files;
    // 40 files are more than one window of 32, so at least one further question is needed. The
    // two-digit names make path order equal to index order: f02 sorts before f10, which f2 would
    // not.
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "w/f%02d", i);
        files.push_back(cacheFile(name));
    }
    // Left out of every window: a file the user did not authorize and a protected one.
    files[5].risk = RiskLevel::protected_;
    // File 5 is excluded by its risk, file 7 by the missing consent. Neither may cost a lookup,
    // since both are refused whatever the answer would be.
    std::unordered_set<std::string> authorized = pathsOf(files);
    authorized.erase(files[7].url.path());
    // Builds the expected question for a start index. Excluded files still take up a place in the
    // window: window(0) spans f00 to f31 and holds 30 URLs, and window(32) stops at f39 and holds
    // 8.
    const auto window = [&](std::size_t start) {
        std::vector<FileUrl> urls;
        for (std::size_t j = start; j < std::min<std::size_t>(start + 32, files.size()); ++j) {
            if (j != 5 && j != 7) {
                urls.push_back(files[j].url);
            }
        }
        return urls;
    };

    const auto outcome = cleanup(files, CleanupMode::dryRun, {.authorized = authorized});
    ASSERT_EQ(outcome.report.results.size(), 40U);
    ASSERT_FALSE(openFiles->batches.empty());
    EXPECT_EQ(openFiles->batches.front(), window(0));
    // 38 of the 40 files reach the open-file check, so one question per file would make 38
    // batches. Anything below that means an answer served more than one file; the exact number is
    // left open.
    EXPECT_LT(openFiles->batches.size(), 38U) << "the answers were not reused";
    // Every question starts at the file asked about and looks at most 32 files ahead.
    for (const std::vector<FileUrl>& batch : openFiles->batches) {
        // Recovers the start index from the first URL of the batch. A URL that is not in the list
        // gives index 40, whose window is empty, so the comparison below fails as it should.
        const auto start = static_cast<std::size_t>(
            std::find_if(files.begin(), files.end(),
                         [&](const FileRecord& f) { return f.url == batch.front(); }) -
            files.begin());
        EXPECT_EQ(batch, window(start)) << start;
    }
}

// Two conditions must hold before a duplicate may go: its own bytes still match the recorded hash,
// and at least one unselected member of its group is verified to hold the same content. The
// messages tell the two apart: changedMessage for the first, keepCopyMessage for the second.
TEST_F(CleanupExecutorTest, ADuplicateGoesOnlyWithItsOwnContentIntactAndAVerifiedCopyLeft) {
    struct Case {
        const char* name;
        // Builds the group; returns the selected member and the analysis's other records.
        std::function<std::pair<FileRecord, std::vector<FileRecord>>(const std::string& group)> build;
        std::pair<Status, std::string> outcome;
    };
    const Case cases[] = {
        {"a verified copy stays",
         [&](const std::string& g) {
             return std::pair{duplicate(g + "/a", g, "same"), std::vector{duplicate(g + "/b", g, "same")}};
         },
         {Status::simulated, "operation.simulated"}},
        {"the first copy changed, the second counts",
         [&](const std::string& g) {
             // The record is taken first and the file overwritten afterwards, so this copy no
             // longer fits its record. The search must go on to the next copy and not give up at
             // the first failure.
             FileRecord changed = duplicate(g + "/b", g, "same");
             tree.file("home/Documents/" + g + "/b", "other");
             return std::pair{duplicate(g + "/a", g, "same"),
                              std::vector{changed, duplicate(g + "/c", g, "same")}};
         },
         {Status::simulated, "operation.simulated"}},
        {"no unselected copy",
         [&](const std::string& g) {
             // The analysis then knows no other member, so removing this file would remove the
             // last known copy.
             return std::pair{duplicate(g + "/a", g, "same"), std::vector<FileRecord>{}};
         },
         {Status::skipped, keepCopyMessage}},
        {"the copy changed after analysis",
         [&](const std::string& g) {
             FileRecord copy = duplicate(g + "/b", g, "same");
             // One byte longer than the recorded content, 5 against 4.
             tree.file("home/Documents/" + g + "/b", "same!");
             return std::pair{duplicate(g + "/a", g, "same"), std::vector{copy}};
         },
         {Status::skipped, keepCopyMessage}},
        {"the copy now holds other bytes of the same size",
         [&](const std::string& g) {
             // The record is taken from the file as it now is, so size and time agree with it.
             // Only reading and hashing the 4 bytes shows that they are not the content the group
             // stands for.
             FileRecord copy = duplicate(g + "/b", g, "smae");
             copy.contentHash = test::sha256("same");
             return std::pair{duplicate(g + "/a", g, "same"), std::vector{copy}};
         },
         {Status::skipped, keepCopyMessage}},
        {"the copy is gone",
         [&](const std::string& g) {
             FileRecord copy = duplicate(g + "/b", g, "same");
             // Removed after the record was made: a copy that is merely listed in the analysis
             // does not count as one that is left.
             std::filesystem::remove(copy.url.path());
             return std::pair{duplicate(g + "/a", g, "same"), std::vector{copy}};
         },
         {Status::skipped, keepCopyMessage}},
        {"the file's own content is not what was hashed",
         [&](const std::string& g) {
             // The file holds "same" while its record claims the hash of "older". The copy really
             // holds "older", so the recorded hashes agree with each other, and the refusal must
             // come from reading the selected file itself.
             FileRecord own = duplicate(g + "/a", g, "same");
             own.contentHash = test::sha256("older");
             return std::pair{own, std::vector{duplicate(g + "/b", g, "older")}};
         },
         {Status::skipped, changedMessage}},
        {"no content hash",
         [&](const std::string& g) {
             FileRecord own = duplicate(g + "/a", g, "same");
             // With no recorded hash there is nothing to compare the content with, so the file is
             // refused even though a good copy exists.
             own.contentHash.reset();
             return std::pair{own, std::vector{duplicate(g + "/b", g, "same")}};
         },
         {Status::skipped, changedMessage}},
    };
    std::vector<FileRecord> selected;
    std::vector<FileRecord> all;
    std::vector<std::pair<Status, std::string>> expected;
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own group and folder, so a copy from one case cannot rescue another.
        // The results are later matched by index, which works while the single-digit names g0 to
        // g9 sort in case order; g10 would sort before g2.
        auto [file, others] = c.build("g" + std::to_string(n++));
        selected.push_back(file);
        all.push_back(file);
        all.insert(all.end(), others.begin(), others.end());
        expected.push_back(c.outcome);
    }
    // All cases share one run, so the refused duplicates also must not disturb the ones that pass.
    const auto outcome = cleanup(selected, CleanupMode::dryRun, {.allFiles = all});
    ASSERT_EQ(outcome.report.results.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(outcomes(outcome.report)[i], expected[i]) << cases[i].name;
    }
}

// A cancellation that arrives during the checks of a file (while a duplicate is re-hashed, or while a
// guard works and gives up because of it) stops the run; it is no refusal of the file.
TEST_F(CleanupExecutorTest, ACancellationDuringTheChecksStopsTheRunWithoutAResultForTheFile) {
    // Gives the test a moment inside the checks of the safety policy: the hook runs first, then
    // the real query answers. The answer itself is unchanged, so a file is not refused because of
    // the hook.
    class HookedQueries : public platform::SystemFileQueries {
    public:
        bool isWritable(const FileUrl& url) const override {
            if (hook) {
                hook(url);
            }
            return SystemFileQueries::isWritable(url);
        }
        std::function<void(const FileUrl&)> hook;
    };
    // Names the step that is under way when the stop is requested. The three cases must end alike,
    // though a different part of the checks notices the stop in each.
    enum class During { keptCopy, ownHash, guard };
    struct Case {
        const char* name;
        During during;
    } cases[] = {{"the kept copy's hash", During::keptCopy},
                 {"the file's own hash", During::ownHash},
                 {"a guard that then answers busy", During::guard}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string g = "c" + std::to_string(n++);
        const FileRecord first = cacheFile(g + "/first");
        const FileRecord file = duplicate(g + "/a", g, "same");
        const FileRecord copy = duplicate(g + "/b", g, "same");
        auto queries = std::make_shared<HookedQueries>();
        std::stop_source stop;
        queries->hook = [&](const FileUrl& url) {
            // The policy's question about the copy marks the point where the executor has turned
            // to the kept copy, so the stop falls into its verification.
            if (c.during == During::keptCopy && url == copy.url) {
                stop.request_stop();
            }
        };
        activity->hook = [&](const FileRecord& record) {
            // Serves two cases. The stop comes while the process guard is asked about the
            // duplicate; whether the guard then lets the file pass or calls it busy depends on the
            // set filled below.
            if (c.during != During::keptCopy && record.url == file.url) {
                stop.request_stop();
            }
        };
        activity->busy.clear();
        // Now the guard also answers busy. Reported plainly that would be a refusal, but the stop
        // was requested first, so the file must end up without a result.
        if (c.during == During::guard) {
            activity->busy.insert(file.url.path());
        }
        // The fixture's executor does not use the hooked queries, so each case needs one whose
        // policy is built on them.
        auto hooked = makeExecutor(SafetyPolicy(FileUrl::fromPath(home), queries));
        // The ordinary file goes first to show that finished work stays in the report after a
        // cancellation. The copy is known to the analysis but not selected.
        const auto outcome = cleanup(
            {first, file}, CleanupMode::trash,
            {.allFiles = std::vector{first, file, copy}, .stop = stop.get_token(), .executor = hooked.get()});
        EXPECT_TRUE(outcome.report.cancelled);
        // The first file (by path: ".cache" sorts before "Documents") is done; the duplicate got
        // no result and stays.
        EXPECT_EQ(outcomes(outcome.report),
                  (std::vector<std::pair<Status, std::string>>{{Status::trashed, "operation.trashed"}}));
        EXPECT_TRUE(exists(file.url.path()));
        EXPECT_EQ(test::eventName(outcome.events.back()), "finished");
        // The hook refers to variables of this loop pass, such as the stop source, while the guard
        // outlives them. It has to be cleared before they are destroyed.
        activity->hook = nullptr;
    }
}

// ---- The move ----

TEST_F(CleanupExecutorTest, TheTrashItemIsRegisteredForThePurgeOnlyWhenItsRuleAndItsSnapshotAllowIt) {
    const std::string elsewhere = tree.folder("home/elsewhere");
    struct Case {
        const char* name;
        bool personal = false;
        // Runs after the real move, on the Trash item.
        std::function<void(const std::string& trashed)> tamper;
        // Replaces the real move.
        std::function<FileUrl(const FileUrl&)> move;
        // Has three states. True means registered for the purge, false means the rule would allow
        // it but the Trash item does not fit, and empty means that no purge was on offer: the rule
        // does not allow it, or the place is unknown.
        std::optional<bool> canPermanentlyRemove;
        std::string message = "operation.trashed";
        bool located = true;
        bool needsRoot = false;
    };
    // The tampering cases change one property at a time: the number of links, the owner, the
    // modification time. Each is enough by itself to bar the purge, and the message then says so.
    const Case cases[] = {
        {.name = "unchanged", .canPermanentlyRemove = true},
        {.name = "not a purgeable rule", .personal = true, .canPermanentlyRemove = std::nullopt},
        {.name = "two links",
         .tamper = [&](const std::string& t) { std::filesystem::create_hard_link(t, elsewhere + "/link"); },
         .canPermanentlyRemove = false,
         .message = "operation.trashed.noPurge"},
        {.name = "another owner",
         .tamper = [&](const std::string& t) { ASSERT_EQ(::lchown(t.c_str(), 65534, 65534), 0); },
         .canPermanentlyRemove = false,
         .message = "operation.trashed.noPurge",
         .needsRoot = true},
        {.name = "another modification time",
         .tamper =
             [&](const std::string& t) {
                 std::filesystem::last_write_time(t, std::filesystem::file_time_type::clock::now() -
                                                         std::chrono::hours(5));
             },
         .canPermanentlyRemove = false,
         .message = "operation.trashed.noPurge"},
        {.name = "outside the Trash",
         .move =
             [&](const FileUrl& url) {
                 // The file is moved for real, but to a folder that is not the Trash, and that
                 // place is reported truthfully. A location alone does not make an item purgeable.
                 std::filesystem::rename(url.path(), elsewhere + "/moved");
                 return FileUrl::fromPath(elsewhere + "/moved");
             },
         .canPermanentlyRemove = false,
         .message = "operation.trashed.noPurge"},
        // A mover that moved the file without saying where: still trashed, never purgeable.
        {.name = "moved without a location",
         .move =
             [&](const FileUrl& url) {
                 std::filesystem::rename(url.path(), elsewhere + "/unnamed");
                 // An empty URL stands for a move without a known place, so the result has no
                 // Trash URL and the message stays the ordinary one.
                 return FileUrl();
             },
         .canPermanentlyRemove = std::nullopt,
         .located = false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !test::runningAsRoot()) {
            continue; // only root can give a file away
        }
        const std::string name = "reg" + std::to_string(n++);
        const FileRecord file =
            c.personal ? analysed("Documents/" + name, "Documents") : cacheFile(name + "/blob");
        // Wraps the real mover, which is passed in as the last argument. A case can replace the
        // move altogether, or let it happen and then alter the item before its URL is handed back.
        mover->move = [&](const FileUrl& url, const FileRecord& record, SystemTrashMover& system) {
            if (c.move) {
                return c.move(url);
            }
            FileUrl trashed = system.moveToTrash(url, record);
            if (c.tamper) {
                c.tamper(trashed.path());
            }
            return trashed;
        };
        const auto outcome = cleanup({file}, CleanupMode::trash);
        ASSERT_EQ(outcome.report.results.size(), 1U);
        const CleanupResult& result = outcome.report.results[0];
        EXPECT_EQ(result.status, Status::trashed);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.canPermanentlyRemove, c.canPermanentlyRemove);
        EXPECT_EQ(result.trashURL.has_value(), c.located);
        EXPECT_FALSE(exists(file.url.path()));
        const auto candidate = executor->purgeCandidate(result.id);
        // The comparison holds for a true value alone. Both false and empty mean that no candidate
        // may exist under the id of this result.
        EXPECT_EQ(candidate.has_value(), c.canPermanentlyRemove == true);
        if (candidate) {
            EXPECT_EQ(candidate->transactionID, outcome.report.id);
            // The candidate keeps the record as the rules classify it at the executor's clock.
            EXPECT_EQ(candidate->source, CleanupRuleEngine(policy).classify(file, clock));
            EXPECT_EQ(candidate->trashURL, *result.trashURL);
            // The identity is that of the item as it lies in the Trash, which allows a later purge
            // to notice if something else has taken its place.
            EXPECT_EQ(candidate->identity, FileIdentity::read(*result.trashURL));
        }
    }
}

TEST_F(CleanupExecutorTest, AMoveThatCannotBeCoordinatedOrPerformedLeavesTheFileInPlace) {
    // A real file that the first case hands to the accessor in place of the selected one. It
    // exists so that a move of the wrong file would be visible, and its content is checked after
    // every case.
    const FileUrl other = FileUrl::fromPath(tree.file("home/.cache/coord/other", "other"));
    struct Case {
        const char* name;
        // A null function leaves the double with its ordinary behaviour, so each case disturbs one
        // stage, either the coordination or the move.
        std::function<void(const FileUrl&, CoordinatedWriting, const FileCoordinating::Accessor&)> coordinate;
        std::function<FileUrl(const FileUrl&)> move;
        std::pair<Status, std::string> outcome;
    };
    // The kind of error decides the status. A system error gives failed with the system's own
    // text, a refusal raised as BrivaneError gives skipped with its message, and a coordinator
    // that returns without calling back gives skipped as unavailable.
    const Case cases[] = {
        {"another URL handed over",
         [&](const FileUrl&, CoordinatedWriting, const auto& accessor) { accessor(other); },
         nullptr,
         {Status::skipped, changedMessage}},
        {"accessor never called",
         [](const FileUrl&, CoordinatedWriting, const auto&) {},
         nullptr,
         {Status::skipped, unavailableMessage}},
        {"coordinator error",
         [](const FileUrl&, CoordinatedWriting, const auto&) {
             throw std::system_error(EBUSY, std::generic_category());
         },
         nullptr,
         {Status::failed, systemErrorDescription(std::error_code(EBUSY, std::generic_category()))}},
        {"coordinator refusal",
         [](const FileUrl&, CoordinatedWriting, const auto&) {
             throw BrivaneError::denied("Busy elsewhere.");
         },
         nullptr,
         {Status::skipped, "Busy elsewhere."}},
        {"the platform refuses the move",
         nullptr,
         [](const FileUrl&) -> FileUrl { throw std::system_error(EXDEV, std::generic_category()); },
         {Status::failed, systemErrorDescription(std::error_code(EXDEV, std::generic_category()))}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileRecord file = cacheFile("coord/f" + std::to_string(n++));
        coordinator->coordinate = c.coordinate;
        // The mover outlives the loop pass, so a replacement set by one case must not reach the
        // next.
        mover->move = nullptr;
        if (c.move) {
            mover->move = [&](const FileUrl& url, const FileRecord&, SystemTrashMover&) {
                return c.move(url);
            };
        }
        const auto outcome = cleanup({file}, CleanupMode::trash);
        EXPECT_EQ(outcomes(outcome.report), (std::vector<std::pair<Status, std::string>>{c.outcome}));
        EXPECT_FALSE(outcome.report.results[0].trashURL);
        EXPECT_FALSE(outcome.report.results[0].storageEstimateKey);
        EXPECT_EQ(readText(file.url.path()), "cache");
        EXPECT_EQ(readText(other.path()), "other");
        ASSERT_FALSE(coordinator->asked.empty());
        // The coordinator is asked about the selected path and for the purpose of moving, also in
        // the cases where it then refuses or fails.
        EXPECT_EQ(coordinator->asked.back(), std::pair(file.url.path(), CoordinatedWriting::forMoving));
    }
    // Looked at after all cases: a failed move must not leave an info file behind that describes
    // an item which is not there.
    EXPECT_TRUE(trashEntries("files").empty());
    EXPECT_TRUE(trashEntries("info").empty());
}

TEST_F(CleanupExecutorTest, AFileSwappedBetweenTheChecksAndTheMoveIsNotMoved) {
    const std::string outside = tree.folder("home/outside");
    struct Case {
        const char* name;
        // Runs while the file is being checked, through the hook of the process guard set in the
        // loop below.
        std::function<void(const FileRecord&)> swap;
        std::string message;
    };
    const Case cases[] = {
        {"same name, new inode",
         [&](const FileRecord& r) {
             // Path and content are the same as before, so only the identity stored in the record
             // can show that this is another file.
             std::filesystem::remove(r.url.path());
             tree.file("home/.cache/swap0/blob", "cache");
         },
         changedMessage},
        {"a symbolic link in a parent folder",
         [&](const FileRecord&) {
             // The folder now lies outside the authorized root, with a file of the same name in it,
             // and a link to it stands where it was.
             std::filesystem::rename(tree.path("home/.cache/swap1"), outside + "/swap1");
             tree.symlink("home/.cache/swap1", outside + "/swap1");
         },
         std::string(SafetyPolicy::symbolicLinkMessage)},
    };
    // The swaps name swap0 and swap1 literally, so the order of the cases must agree with this
    // counter. A case put in front would make them change the wrong folder.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileRecord file = cacheFile("swap" + std::to_string(n++) + "/blob");
        // The process guard is asked after the safety gate and before the move.
        activity->hook = [&](const FileRecord& record) {
            if (record.url == file.url) {
                c.swap(record);
            }
        };
        const auto outcome = cleanup({file}, CleanupMode::trash);
        EXPECT_EQ(outcomes(outcome.report),
                  (std::vector<std::pair<Status, std::string>>{{Status::skipped, c.message}}));
        // The mover must not even be called: the swap has to be caught by the check that is
        // repeated before the move.
        EXPECT_TRUE(mover->moved.empty());
        EXPECT_EQ(readText(file.url.path()), "cache");
    }
    // In the link case the real file now lies outside the root, and it must still be there when
    // read by its true path.
    EXPECT_EQ(readText(outside + "/swap1/blob"), "cache");
    EXPECT_TRUE(trashEntries("files").empty());
}

// The last check runs inside the coordinated write, right before the mover: a folder of the path
// replaced by a link to an outside folder after it must not bring the outside file into the Trash.
TEST_F(CleanupExecutorTest, AFolderSwappedForALinkAfterTheLastCheckMovesNothingFromOutside) {
    // Has the same name as the selected file but other content, so the checks at the end can tell
    // which of the two was touched.
    const std::string outside = tree.file("outside/race/blob", "outside");
    const FileRecord file = cacheFile("race/blob");
    // The swap happens inside the mover, when the executor's own checks are over. Only the real
    // mover, which gets the record along with the URL, is left to notice that the path now leads
    // to a different file.
    mover->move = [&](const FileUrl& url, const FileRecord& record, SystemTrashMover& system) {
        std::filesystem::rename(tree.path("home/.cache/race"), tree.path("home/aside"));
        tree.symlink("home/.cache/race", tree.path("outside/race"));
        return system.moveToTrash(url, record);
    };
    const auto outcome = cleanup({file}, CleanupMode::trash);
    EXPECT_EQ(outcomes(outcome.report),
              (std::vector<std::pair<Status, std::string>>{{Status::skipped, changedMessage}}));
    EXPECT_FALSE(outcome.report.results[0].trashURL);
    EXPECT_EQ(readText(outside), "outside");
    // The selected file travelled with its renamed folder and is intact there; it was not moved to
    // the Trash from its new place either.
    EXPECT_EQ(readText(tree.path("home/aside/blob")), "cache");
    EXPECT_TRUE(trashEntries("files").empty());
    EXPECT_TRUE(trashEntries("info").empty());
    EXPECT_EQ(executor->purgeCandidateCount(), 0U);
}

TEST_F(CleanupExecutorTest, ADryRunChangesNothingOnDisk) {
    // Takes a picture of the home as one line per entry: path, mode, size, modification time to
    // the nanosecond and inode. lstat describes a link itself and not its target, and sorting is
    // needed because directory iteration has no fixed order.
    const auto listing = [&] {
        std::vector<std::string> entries;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
            struct ::stat status {};
            ::lstat(entry.path().c_str(), &status);
            entries.push_back(entry.path().string() + " " + std::to_string(status.st_mode) + " " +
                              std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) +
                              "." + std::to_string(status.st_mtim.tv_nsec) + " " +
                              std::to_string(status.st_ino));
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    };
    const FileRecord file = duplicate("dry/a", "g", "same");
    const std::vector<FileRecord> files{cacheFile("dry/one"), cacheFile("dry/two"),
                                        analysed("Downloads/setup.bin", "Downloads"), file};
    std::vector<FileRecord> all = files;
    // Lets the duplicate pass its check for a remaining copy. It must be written before the first
    // listing, or the test would see its own file as a change.
    all.push_back(duplicate("dry/b", "g", "same"));
    const auto before = listing();
    const auto outcome = cleanup(files, CleanupMode::dryRun, {.allFiles = all});
    for (const CleanupResult& result : outcome.report.results) {
        // Every file has to pass the checks. If some were refused, an unchanged disk would say
        // little about what a simulation does.
        EXPECT_EQ(result.status, Status::simulated) << result.originalURL.path();
    }
    EXPECT_EQ(listing(), before);
    // Not even the Trash folder may be created by a dry run.
    EXPECT_FALSE(exists(homeTrash));
    EXPECT_TRUE(mover->moved.empty());
    EXPECT_EQ(executor->purgeCandidateCount(), 0U);
    EXPECT_FALSE(outcome.report.measurementError);
}

TEST_F(CleanupExecutorTest, CancellingWhilePausedEndsTheRunAtTheNextStep) {
    const std::vector<FileRecord> files{cacheFile("pause/a"), cacheFile("pause/b"), cacheFile("pause/c")};
    // The helper reacts to the event of the first file, when that file is already in the Trash and
    // the next has not been started.
    test::PauseThenCancel pause("item 0");
    const auto outcome =
        cleanup(files, CleanupMode::trash, {.answer = pause.answer(), .control = &pause.control});
    EXPECT_TRUE(outcome.report.cancelled);
    EXPECT_EQ(outcome.report.results.size(), 1U);
    // The finished file still has its progress reported, and nothing is reported for the files
    // after it.
    EXPECT_EQ(outcome.progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 3}}));
    EXPECT_EQ(test::eventName(outcome.events.back()), "finished");
    EXPECT_TRUE(exists(files[1].url.path()));
}

// The announcement is the caller's record of a move before it happens: a process killed right after
// it leaves the earlier files in the Trash with their info files and the announced one in place.
TEST_F(CleanupExecutorTest, AProcessKilledAtAnAnnouncementLeavesNothingHalfDone) {
    const std::vector<FileRecord> files{cacheFile("crash/a"), cacheFile("crash/b"), cacheFile("crash/c")};
    // The child gets a copy of the executor and works on the same files on disk. Its death is
    // therefore visible in the files, while the parent's executor keeps its own state.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cleanup(files, CleanupMode::trash, {.answer = [](const CleanupEvent& event) {
                    // At this moment a has been moved, b is announced but not yet moved, and c has
                    // not been reached. SIGKILL leaves the process no chance to tidy up.
                    if (test::eventName(event) == "willPerform 1") {
                        ::kill(::getpid(), SIGKILL);
                    }
                    return true;
                }});
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that ran to its end would have left with status 0, so this makes sure that the kill
    // really took place before the files are judged.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_FALSE(exists(files[0].url.path()));
    EXPECT_EQ(readText(files[1].url.path()), "cache");
    EXPECT_EQ(readText(files[2].url.path()), "cache");
    EXPECT_EQ(trashEntries("files"), std::vector<std::string>{"a"});
    EXPECT_EQ(trashEntries("info"), std::vector<std::string>{"a.trashinfo"});
    // A fresh executor knows nothing of what the killed one moved.
    EXPECT_EQ(executor->purgeCandidateCount(), 0U);
}

TEST_F(CleanupExecutorTest, TheDesktopsTrashToolsListAndRestoreWhatACleanupTrashed) {
    // The two programs come from outside the project, so a machine without them skips the test and
    // does not fail it.
    for (const char* tool : {"/usr/bin/trash-list", "/usr/bin/trash-restore"}) {
        if (::access(tool, X_OK) != 0) {
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
        }
    }
    // The space in the name tests the path written to the info file, which the tools must be able
    // to decode to the original.
    const std::vector<FileRecord> files{cacheFile("tools/first blob", "first"),
                                        cacheFile("tools/second", "second")};
    const auto outcome = cleanup(files, CleanupMode::trash);
    ASSERT_EQ(outcome.report.results.size(), 2U);
    // Home and data folder point into the temporary tree, so the tools work on the Trash of this
    // test and not on that of the user running it. The fixed locale keeps their handling of text
    // the same everywhere.
    const std::vector<std::string> environment{"HOME=" + home,
                                               "XDG_DATA_HOME=" + tree.path("home/.local/share"),
                                               "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
    const test::ToolRun list = test::runTool({"/usr/bin/trash-list"}, environment, tree.root());
    EXPECT_EQ(list.status, 0);
    for (const FileRecord& file : files) {
        // The space before and the line end after the path make sure that the whole path is
        // matched and not the beginning of a longer one.
        EXPECT_NE(list.output.find(" " + file.url.path() + "\n"), std::string::npos) << list.output;
    }
    // trash-restore asks which entry to bring back; the 0 on its input picks the first, and the
    // path given as argument limits the list to the file wanted.
    const test::ToolRun restore =
        test::runTool({"/usr/bin/trash-restore", files[0].url.path()}, environment, tree.root(), "0\n");
    EXPECT_EQ(restore.status, 0) << restore.output;
    EXPECT_EQ(readText(files[0].url.path()), "first");
    // The restored entry has left the Trash, and the other one was not affected.
    EXPECT_EQ(trashEntries("files"), std::vector<std::string>{"second"});
}

// ---- Guards that cannot answer ----

// A listing of the running applications that hangs until the test lets it go, as a process stuck in
// the kernel makes /proc hang.
class HangingApplications : public RunningApplicationsListing {
public:
    // Shared with the test, which opens it once the refusal has been checked.
    std::shared_ptr<test::Gate> gate = std::make_shared<test::Gate>();
    std::vector<RunningApplication> runningApplications() override {
        gate->wait();
        return {};
    }
};

// Three guards fail in different ways: one hangs, one reports an error, one cannot read its
// source. In each case the file is refused, and the message must say that it could not be checked
// and not claim that it is in use.
TEST_F(CleanupExecutorTest, AGuardThatCannotBeConsultedSaysSoInItsRefusal) {
    const FileRecord cache = cacheFile("app/a.bin");
    const FileRecord other = cacheFile("app/b.bin");

    // The process guard's listing hangs: the guard gives up at its deadline, and the file is refused
    // as unchecked, not as busy.
    auto hanging = std::make_shared<HangingApplications>();
    SystemProcessActivityChecker::Tool ps;
    // Short enough to keep the test quick, since the guard is expected to wait the full time
    // before it gives up.
    ps.deadline = std::chrono::milliseconds(200);
    auto stuck =
        std::make_unique<CleanupExecutor>(policy, openFiles, mover, remover, space,
                                          std::make_shared<SystemProcessActivityChecker>(
                                              hanging, ps, [] { return std::chrono::steady_clock::now(); }),
                                          applications, coordinator, [this] { return clock; });
    auto outcome = cleanup({cache}, CleanupMode::dryRun, {.executor = stuck.get()});
    EXPECT_EQ(outcomes(outcome.report),
              (std::vector<std::pair<Status, std::string>>{
                  {Status::skipped, std::string(CleanupExecutor::activityUncheckedMessage)}}));
    // Lets the blocked listing return. The guard stopped waiting for it, but the call itself would
    // otherwise stay stuck.
    hanging->gate->open();

    // lsof reports one file of the batch missing: that file is gone, the rest of the batch could not
    // be checked (any error refuses), and nothing reads as "in use".
    test::TempTree tools;
    const std::string lsof =
        tools.file("lsof", "#!/bin/sh\necho \"lsof: status error on " + other.url.path() +
                               ": No such file or directory\" >&2\nexit 1\n");
    // The executor's checker starts the script as a program, so it needs the execute permission.
    tools.chmod("lsof", 0755);
    SystemOpenFileChecker::Tool tool;
    tool.executable = lsof;
    auto vanished = std::make_unique<CleanupExecutor>(policy, std::make_shared<SystemOpenFileChecker>(tool),
                                                      mover, remover, space, activity, applications,
                                                      coordinator, [this] { return clock; });
    // By path a.bin comes first and is unchecked, b.bin second and is gone. One missing file thus
    // changes its own message but does not clear the rest of the batch.
    outcome = cleanup({cache, other}, CleanupMode::dryRun, {.executor = vanished.get()});
    EXPECT_EQ(outcomes(outcome.report),
              (std::vector<std::pair<Status, std::string>>{
                  {Status::skipped, std::string(CleanupExecutor::openFileUncheckedMessage)},
                  {Status::skipped, std::string(CleanupExecutor::goneMessage)}}));

    // The process table cannot be read: every file is refused as unchecked.
    ProcOpenFileChecker::Limits unreadable;
    // Points at a folder that was not created, so reading the process table fails from the start.
    unreadable.procRoot = tree.path("no-proc");
    auto blind = std::make_unique<CleanupExecutor>(policy, std::make_shared<ProcOpenFileChecker>(unreadable),
                                                   mover, remover, space, activity, applications, coordinator,
                                                   [this] { return clock; });
    // Run as a real cleanup, so that the files still being there afterwards proves that the
    // unanswered question stopped the move.
    outcome = cleanup({cache, other}, CleanupMode::trash, {.executor = blind.get()});
    EXPECT_EQ(outcomes(outcome.report),
              (std::vector<std::pair<Status, std::string>>(
                  2, {Status::skipped, std::string(CleanupExecutor::openFileUncheckedMessage)})));
    EXPECT_TRUE(exists(cache.url.path()));
    EXPECT_TRUE(exists(other.url.path()));
}

TEST_F(CleanupExecutorTest, TheProcReadingRefusesAFileAnotherProcessHoldsAndMovesTheRest) {
    if (!ProcOpenFileChecker::available()) {
        GTEST_SKIP() << "no /proc with inodes in fdinfo";
    }
    const FileRecord held = cacheFile("app/held.bin");
    const FileRecord free = cacheFile("app/free.bin");
    // The pipe orders the two processes: the cleanup must not start before the child holds the
    // file open, or the check would find nothing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    // The child does not return into the test. It keeps the descriptor open and sleeps until the
    // parent kills it after the run.
    if (holder == 0) {
        const int fd = ::open(held.url.path().c_str(), O_RDONLY);
        // A failed open is reported too, so the parent stops at its assertion and does not wait
        // for an answer that will not come.
        const char byte = fd >= 0 ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
        while (true) {
            ::pause();
        }
    }
    ::close(ready[1]);
    // The zero stays if the child dies without writing: the parent has closed its own writing end,
    // so the read then ends without data and the assertion below fails.
    char byte = 0;
    [[maybe_unused]] auto got = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 'y');

    // Uses the checker with its default settings, that is, the process table of the running
    // system, while the other guards remain the fixture's doubles.
    auto proc = std::make_unique<CleanupExecutor>(policy, std::make_shared<ProcOpenFileChecker>(), mover,
                                                  remover, space, activity, applications, coordinator,
                                                  [this] { return clock; });
    const auto outcome = cleanup({held, free}, CleanupMode::trash, {.executor = proc.get()});
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    std::map<std::string, Status> byPath;
    for (const CleanupResult& result : outcome.report.results) {
        byPath[result.originalURL.path()] = result.status;
    }
    // Both files are in one folder and one run, so the open descriptor of the child is what
    // separates them. The refusal covers the held file and lets the other go to the Trash.
    EXPECT_EQ(byPath[held.url.path()], Status::skipped);
    EXPECT_EQ(byPath[free.url.path()], Status::trashed);
    EXPECT_TRUE(exists(held.url.path()));
}

} // namespace
} // namespace brivane
