/*
 * Exercises the permanent removal of files that an earlier cleanup moved to the Trash. The tests
 * first run such a cleanup, which leaves a purge candidate in the executor for each trashed file,
 * then disturb the files, the fakes or the report, and purge with a set of authorized ids. They
 * compare the attempts with their messages, the order of events and what remains on disk.
 * Candidates live in the executor and not in the report, so the purge must go to the executor that
 * did the cleanup. A refused item keeps its candidate and can be tried again.
 */
#include "core/cleanup/CleanupExecutor.h"

#include "core/cleanup/CleanupExecutorTestSupport.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

namespace brivane {
namespace {

using platform::FileUrl;
using test::CleanupExecutorTest;
using test::exists;
using test::readText;

using namespace test::messages;
using Status = OperationStatus;
using test::attemptsOf;

// Adds to the shared fixture a ready-made Trash run and a way to find an item's info file. The
// executor, the Trash path and the fakes come from the base class.
class CleanupPurgeTest : public CleanupExecutorTest {
protected:
    // A Trash run of cache files below `folder`, every file trashed and registered.
    CleanupReport trashed(const std::vector<std::string>& names, const std::string& folder = "purge") {
        std::vector<FileRecord> files;
        for (const std::string& name : names) {
            files.push_back(cacheFile(folder + "/" + name));
        }
        CleanupReport report = cleanup(files, CleanupMode::trash).report;
        // Each file must be purgeable at the start; otherwise a refusal later in a test could have
        // a cause other than the one being tested.
        for (const CleanupResult& result : report.results) {
            EXPECT_EQ(result.canPermanentlyRemove, true) << result.originalURL.path();
        }
        return report;
    }
    // The name comes from the Trash location and not from the original, as an item may be renamed
    // on its way into the Trash. The result must have a trashURL, because it is dereferenced
    // unchecked.
    std::string infoOf(const CleanupResult& result) const {
        return homeTrash + "/info/" + result.trashURL->lastPathComponent() + ".trashinfo";
    }
};

// Runs all cases in a single purge, so it also shows that one refused or failing item does not
// stop those after it. Case i is result i and attempt i; behind the ten cases come an unauthorized
// file and an old log, twelve results in all.
TEST_F(CleanupPurgeTest, EachItemIsReVerifiedBeforeItsRemoval) {
    struct Case {
        const char* name;
        // Changes the Trash item (or the world around it) after the move.
        std::function<void(const CleanupResult&)> tamper;
        // The status and message expected in the attempt list. For a refused item they appear only
        // there, while its entry in the results stays unchanged.
        std::pair<Status, std::string> attempt;
        bool removed = false;
        // Whether willPerform is sent for the item. The checks of the file, related processes and
        // open files come before it, so their refusals are not announced; the coordinator is
        // called after it, so its failures are.
        bool announced = false;
    };
    // Replacements for the coordinator's behaviour, keyed by Trash path. The tamper functions fill
    // the map after the cleanup and the purge looks items up in it.
    std::map<std::string, std::function<void(const FileUrl&, const FileCoordinating::Accessor&)>>
        coordination;
    // The folder is in the same temporary tree as the Trash, as a hard link cannot cross file
    // systems.
    const std::string elsewhere = tree.folder("home/elsewhere");
    const Case cases[] = {
        {"unchanged", nullptr, {Status::purged, "operation.purged"}, true, true},
        {"new modification time",
         [](const CleanupResult& r) {
             std::filesystem::last_write_time(
                 r.trashURL->path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(3));
         },
         {Status::skipped, changedMessage}},
        {"new permissions",
         [](const CleanupResult& r) { ::chmod(r.trashURL->path().c_str(), 0600); },
         {Status::skipped, changedMessage}},
        {"a second hard link",
         [&](const CleanupResult& r) {
             // Path and content stay the same here; the additional link alone must be enough to
             // refuse the item.
             std::filesystem::create_hard_link(r.trashURL->path(), elsewhere + "/link");
         },
         {Status::skipped, changedMessage}},
        {"deleted from the Trash",
         [](const CleanupResult& r) { std::filesystem::remove(r.trashURL->path()); },
         {Status::failed, systemErrorDescription(std::error_code(ENOENT, std::generic_category()))}},
        {"a related process runs",
         [&](const CleanupResult& r) { activity->busy.insert(r.originalURL.path()); },
         {Status::skipped, std::string(CleanupExecutor::relatedProcessMessage)}},
        {"held open",
         [&](const CleanupResult& r) { openFiles->open.insert(r.trashURL->path()); },
         {Status::skipped, openFileMessage}},
        {"the coordinator never calls back",
         [&](const CleanupResult& r) {
             // Returning normally without calling the accessor means that nothing was deleted, so
             // this must not count as success.
             coordination[r.trashURL->path()] = [](const FileUrl&, const auto&) {};
         },
         {Status::skipped, unavailableMessage},
         false,
         true},
        {"the coordinator hands over another item",
         [&](const CleanupResult& r) {
             // The link was created by the hard link case, whose tamper runs earlier. The accessor
             // thus receives an existing file, but not the one that was checked.
             coordination[r.trashURL->path()] = [&](const FileUrl&, const auto& accessor) {
                 accessor(FileUrl::fromPath(elsewhere + "/link"));
             };
         },
         {Status::skipped, changedMessage},
         false,
         true},
        {"the coordinator fails",
         [&](const CleanupResult& r) {
             // An error thrown by the coordinator becomes a failed attempt with the system's text,
             // and the purge goes on.
             coordination[r.trashURL->path()] = [](const FileUrl&, const auto&) {
                 throw std::system_error(EIO, std::generic_category());
             };
         },
         {Status::failed, systemErrorDescription(std::error_code(EIO, std::generic_category()))},
         false,
         true},
    };
    std::vector<std::string> names;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Numbering from 10 keeps the names at two digits, so their order by path equals the order
        // of the cases; "c9" would sort after "c10". Everything below that uses i as a result
        // index relies on this.
        names.push_back("c" + std::to_string(10 + i));
    }
    names.push_back("z-unauthorized");
    // Last by path: a log that was aged at the cleanup but, at the purge's date, is recent again and
    // no longer purgeable.
    const Date later = now.addingSeconds(40 * 86400);
    // The cleanup runs with the clock 40 days ahead, which makes the log old enough to be trashed.
    // The clock is set back before the purge.
    clock = later;
    std::vector<FileRecord> files;
    for (const std::string& name : names) {
        files.push_back(cacheFile("purge/" + name));
    }
    files.push_back(analysed("Library/Logs/app/old.log", "Library/Logs", "log", later));
    CleanupReport report = cleanup(files, CleanupMode::trash).report;
    clock = now;
    // Fatal on purpose, because the code below indexes the results by case number: ten cases and
    // two more files make 12.
    ASSERT_EQ(report.results.size(), std::size(cases) + 2);
    for (const CleanupResult& result : report.results) {
        ASSERT_EQ(result.canPermanentlyRemove, true) << result.originalURL.path();
    }
    // The changes come after the cleanup, so the executor has already recorded each file in its
    // original state. The unchanged case has no function, and calling an empty std::function would
    // throw.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].tamper) {
            cases[i].tamper(report.results[i]);
        }
    }
    // Items without an entry in the map go straight through to the accessor, as with a coordinator
    // that has no objections.
    coordinator->coordinate = [&](const FileUrl& url, CoordinatedWriting writing, const auto& accessor) {
        EXPECT_EQ(writing, CoordinatedWriting::forDeleting);
        auto special = coordination.find(url.path());
        special == coordination.end() ? accessor(url) : special->second(url, accessor);
    };
    std::set<Uuid> authorized = report.purgeEligibleIDs();
    // The first result after the cases. Without its id in the authorized set it gets neither an
    // attempt nor an event, which shifts the attempt numbers after it.
    const CleanupResult unauthorized = report.results[std::size(cases)];
    authorized.erase(unauthorized.id);

    const auto outcome = purge(report, {.authorized = authorized});
    const CleanupReport& purged = outcome.report;

    std::vector<std::pair<Status, std::string>> expected;
    std::vector<std::string> events{"purgeStarted"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        expected.push_back(cases[i].attempt);
        if (cases[i].announced) {
            events.push_back("willPerform " + std::to_string(i));
        }
        // The first number is the position in the results and the second the position in the
        // attempt list. They agree here because every case is attempted.
        events.push_back("purgeItem " + std::to_string(i) + "/" + std::to_string(i));
    }
    expected.emplace_back(Status::skipped, changedMessage);
    // The log is result 11, but the skipped unauthorized file makes it attempt 10, so its event
    // reads "purgeItem 11/10".
    const std::size_t last = std::size(cases) + 1;
    events.push_back("purgeItem " + std::to_string(last) + "/" + std::to_string(std::size(cases)));
    events.push_back("finished");
    EXPECT_EQ(attemptsOf(purged), expected);
    EXPECT_EQ(test::eventNames(outcome.events), events);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const CleanupResult& result = purged.results[i];
        EXPECT_EQ((*purged.purgeAttempts)[i].id, result.id);
        if (cases[i].removed) {
            EXPECT_EQ(result.status, Status::purged);
            EXPECT_EQ(result.message, "operation.purged");
            EXPECT_EQ(result.canPermanentlyRemove, false);
            // The Trash location stays in the result as a record even though the file is gone.
            EXPECT_EQ(result.trashURL, report.results[i].trashURL);
            EXPECT_FALSE(exists(result.trashURL->path()));
            EXPECT_FALSE(exists(infoOf(result)));
            EXPECT_FALSE(executor->purgeCandidate(result.id));
        } else {
            // A refused item stays as it was, and a later purge may try it again.
            EXPECT_EQ(result, report.results[i]);
            EXPECT_TRUE(executor->purgeCandidate(result.id));
            EXPECT_TRUE(exists(infoOf(result)));
        }
    }
    EXPECT_EQ(purged.results[std::size(cases)], unauthorized);
    EXPECT_TRUE(exists(unauthorized.trashURL->path()));

    // Each purgeItem carries the result as it now stands and the attempt at its place in the list.
    for (const CleanupEvent& event : outcome.events) {
        if (const auto* item = std::get_if<CleanupEvent::PurgeItem>(&event.value)) {
            EXPECT_EQ(item->result, purged.results[static_cast<std::size_t>(item->position)]);
            EXPECT_EQ(item->attempt,
                      (*purged.purgeAttempts)[static_cast<std::size_t>(item->attemptPosition)]);
        }
        if (const auto* announced = std::get_if<CleanupEvent::WillPerform>(&event.value)) {
            const CleanupResult& result =
                report.results[static_cast<std::size_t>(announced->action.position)];
            EXPECT_TRUE(announced->action.permanent);
            EXPECT_EQ(announced->action.originalURL, result.originalURL);
            EXPECT_EQ(announced->action.destinationURL, result.trashURL);
        }
    }
    EXPECT_EQ(purged.purgeInProgress, false);
    EXPECT_EQ(purged.purgeCancelled, false);
    EXPECT_EQ(purged.purgeBeforeAvailable, 1'000'000);
    EXPECT_EQ(purged.purgeAfterAvailable, 1'000'000);
    EXPECT_FALSE(purged.measurementError);
    EXPECT_EQ(std::get<CleanupEvent::Finished>(outcome.events.back().value).report, purged);
    const auto& opening = std::get<CleanupEvent::PurgeStarted>(outcome.events.front().value).report;
    EXPECT_EQ(opening.purgeInProgress, true);
    // The list is present but empty when the purge starts, which differs from a report that has
    // never been purged and has no list.
    EXPECT_EQ(opening.purgeAttempts, std::vector<PurgeAttempt>{});
    // The cleanup's own fields pass through.
    EXPECT_EQ(purged.id, report.id);
    EXPECT_EQ(purged.cancelled, report.cancelled);
    EXPECT_EQ(purged.authorizedPaths, report.authorizedPaths);
}

// Between the purge's last check and the removal, the Trash's files/ or info/ folder is swapped for
// a link to an outside folder holding files of the same names, or the item for another file: nothing
// outside the Trash is deleted, and the item is refused, not counted as purged.
TEST_F(CleanupPurgeTest, ATrashFolderSwappedForALinkAfterTheChecksDeletesNothingOutside) {
    struct Case {
        const char* name;
        // The trash folder swapped for a link, or nothing when the item itself is swapped.
        const char* folder;
    };
    const Case cases[] = {{"files/ swapped for a link", "files"},
                          {"info/ swapped for a link", "info"},
                          {"the item swapped for another file", nullptr}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused item stays in the Trash, so each round uses file names and folders of its own.
        const std::string tag = std::to_string(n++);
        const CleanupReport report = trashed({"item" + tag}, "swap" + tag);
        const CleanupResult& result = report.results[0];
        const std::string name = result.trashURL->lastPathComponent();
        const std::string outside = tree.folder("outside" + tag);
        // These decoys have exactly the names a removal by path would reach through the swapped
        // link, so their survival shows that it was not followed.
        tree.file("outside" + tag + "/" + name, "outside");
        tree.file("outside" + tag + "/" + name + ".trashinfo", "outside");
        const std::string swapped = c.folder ? homeTrash + "/" + c.folder : std::string();
        bool done = false;
        // This hook runs when the remover is called, after the executor's own checks have passed.
        // A swap made before the purge would be caught by those checks and would not test the
        // removal itself.
        remover->before = [&](const FileUrl&) {
            // The swap happens on the first call only; repeating it would try to rename a folder
            // that has already been replaced.
            if (std::exchange(done, true)) {
                return;
            }
            if (c.folder) {
                std::filesystem::rename(swapped, swapped + ".kept");
                std::filesystem::create_directory_symlink(outside, swapped);
            } else {
                // The real item is moved away and another file takes its path, so a comparison of
                // paths alone would notice nothing.
                std::filesystem::rename(result.trashURL->path(), outside + "/kept");
                // The helper takes a path relative to the tree, so the root and the slash after it
                // are cut off.
                tree.file(result.trashURL->path().substr(tree.root().size() + 1), "intruder");
            }
        };
        const auto outcome = purge(report);
        EXPECT_TRUE(done) << "the swap did not happen";
        EXPECT_EQ(attemptsOf(outcome.report),
                  (std::vector<std::pair<Status, std::string>>{{Status::skipped, changedMessage}}));
        EXPECT_EQ(outcome.report.results, report.results);
        EXPECT_TRUE(executor->purgeCandidate(result.id));
        EXPECT_EQ(readText(outside + "/" + name), "outside");
        EXPECT_EQ(readText(outside + "/" + name + ".trashinfo"), "outside");
        if (c.folder) {
            // Removes the link and not the folder it leads to, then puts the real folder back. The
            // checks below and the next round need the true Trash in its place.
            std::filesystem::remove(swapped);
            std::filesystem::rename(swapped + ".kept", swapped);
            EXPECT_EQ(readText(result.trashURL->path()), "cache");
        } else {
            EXPECT_EQ(readText(result.trashURL->path()), "intruder");
        }
        EXPECT_TRUE(exists(infoOf(result)));
    }
}

// Each case alters one thing in a fresh copy of a valid report, or asks an executor that never
// trashed the item. The attempt must be refused although its id is authorized, so a report alone
// can never cause a removal.
TEST_F(CleanupPurgeTest, OnlyItemsIssuedByThisExecutorForThisReportArePurged) {
    const CleanupReport report = trashed({"issued"});
    const CleanupResult& result = report.results[0];
    struct Case {
        const char* name;
        std::function<void(CleanupReport&)> change;
        bool earlierRun = false;
    };
    const Case cases[] = {
        {"an executor of an earlier run", nullptr, true},
        {"status skipped", [](CleanupReport& r) { r.results[0].status = Status::skipped; }},
        {"status failed", [](CleanupReport& r) { r.results[0].status = Status::failed; }},
        {"status simulated", [](CleanupReport& r) { r.results[0].status = Status::simulated; }},
        {"status purged", [](CleanupReport& r) { r.results[0].status = Status::purged; }},
        {"another report", [](CleanupReport& r) { r.id = Uuid::random(); }},
        {"another Trash location",
         [&](CleanupReport& r) { r.results[0].trashURL = FileUrl::fromPath(homeTrash + "/files/other"); }},
        {"no Trash location", [](CleanupReport& r) { r.results[0].trashURL.reset(); }},
        {"another original",
         [&](CleanupReport& r) { r.results[0].originalURL = FileUrl::fromPath(home + "/x"); }},
    };
    // Built with the same policy but without a cleanup of its own, so it holds no candidates.
    auto earlier = makeExecutor(policy);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CleanupReport changed = report;
        if (c.change) {
            c.change(changed);
        }
        // The id is passed directly, so the refusal comes from the comparison with the candidate
        // and not from a missing authorization.
        const auto outcome = purge(changed, {.authorized = std::set<Uuid>{result.id},
                                             .executor = c.earlierRun ? earlier.get() : executor.get()});
        EXPECT_EQ(attemptsOf(outcome.report),
                  (std::vector<std::pair<Status, std::string>>{{Status::skipped, notIssued}}));
        EXPECT_EQ(outcome.report.results, changed.results);
        EXPECT_TRUE(exists(result.trashURL->path()));
        // Without a registered candidate there is no root to measure.
        EXPECT_EQ(outcome.report.measurementError.has_value(), c.earlierRun);
    }
    // The refusals did not use up the candidate, and the genuine report could still be purged.
    EXPECT_TRUE(executor->purgeCandidate(result.id));
}

TEST_F(CleanupPurgeTest, APurgeThatHasNothingToDoOrIsRefusedReturnsEarly) {
    const CleanupReport dry = cleanup({cacheFile("early/dry")}, CleanupMode::dryRun).report;
    CleanupReport report = trashed({"a", "b"}, "early");
    // A recognizable old figure: a purge that returns early leaves the 7 in place, while one that
    // reaches its end replaces it.
    report.purgeAfterAvailable = 7;
    // With no figure available, a purge that runs to its end must clear the old value and report a
    // measurement error.
    space->figure.reset();

    struct Case {
        const char* name;
        const CleanupReport& report;
        std::set<Uuid> authorized;
        // Name of the event that the caller answers with false; null accepts every event.
        const char* refused;
        std::vector<std::string> events;
        std::vector<std::pair<Status, std::string>> attempts;
        bool cancelled;
        bool measured; // reached the end, where missing figures are reported
    };
    // The cases share one report and one Trash, so their order matters: the last is the only one
    // that really deletes a file. Without anything to purge there are no events and no
    // cancellation. Refusing purgeStarted ends without "finished", while a refusal at a later
    // event still sends it. Refusing willPerform prevents the removal, but refusing purgeItem
    // comes too late for item 0, whose attempt is kept.
    const Case cases[] = {
        {"a dry run", dry, {dry.results[0].id}, nullptr, {}, {}, false, false},
        {"nothing authorized", report, {}, nullptr, {}, {}, false, false},
        {"purgeStarted refused",
         report,
         report.purgeEligibleIDs(),
         "purgeStarted",
         {"purgeStarted"},
         {},
         true,
         false},
        {"willPerform refused",
         report,
         report.purgeEligibleIDs(),
         "willPerform 0",
         {"purgeStarted", "willPerform 0", "finished"},
         {},
         true,
         true},
        {"purgeItem refused",
         report,
         report.purgeEligibleIDs(),
         "purgeItem 0/0",
         {"purgeStarted", "willPerform 0", "purgeItem 0/0", "finished"},
         {{Status::purged, "operation.purged"}},
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome =
            purge(c.report, {.authorized = c.authorized, .answer = [&](const CleanupEvent& event) {
                                 return !c.refused || test::eventName(event) != c.refused;
                             }});
        EXPECT_EQ(test::eventNames(outcome.events), c.events);
        EXPECT_EQ(attemptsOf(outcome.report), c.attempts);
        // Even a purge that did nothing returns a list of attempts, though an empty one.
        EXPECT_EQ(outcome.report.purgeAttempts.has_value(), true);
        EXPECT_EQ(outcome.report.purgeInProgress, false);
        EXPECT_EQ(outcome.report.purgeCancelled, c.cancelled);
        EXPECT_FALSE(outcome.report.purgeBeforeAvailable);
        EXPECT_EQ(outcome.report.purgeAfterAvailable,
                  c.measured ? std::nullopt : c.report.purgeAfterAvailable);
        EXPECT_EQ(outcome.report.measurementError,
                  c.measured ? std::optional<std::string>("measurement.unavailable") : std::nullopt);
    }
    // The item refused at its announcement stays in the Trash.
    EXPECT_TRUE(exists(report.results[1].trashURL->path()));
}

TEST_F(CleanupPurgeTest, ASecondPurgeOfTheSameReportRetriesTheRestAndContinuesTheAttempts) {
    const CleanupReport report = trashed({"a", "b", "c"});
    // Holding the second file open makes the first purge leave exactly one item behind.
    openFiles->open = {report.results[1].trashURL->path()};
    const CleanupReport first = purge(report).report;
    EXPECT_EQ(attemptsOf(first),
              (std::vector<std::pair<Status, std::string>>{{Status::purged, "operation.purged"},
                                                           {Status::skipped, openFileMessage},
                                                           {Status::purged, "operation.purged"}}));
    EXPECT_EQ(first.purgeEligibleIDs(), std::set<Uuid>{report.results[1].id});

    openFiles->open.clear();
    std::set<Uuid> everything;
    for (const CleanupResult& result : report.results) {
        // Includes the two items already purged, to show that asking for them again is refused and
        // not counted as another removal.
        everything.insert(result.id);
    }
    const auto second = purge(first, {.authorized = everything});
    // The first three attempts are those of the first purge, carried over unchanged; the second
    // purge appends its own three.
    EXPECT_EQ(attemptsOf(second.report), (std::vector<std::pair<Status, std::string>>{
                                             {Status::purged, "operation.purged"},
                                             {Status::skipped, openFileMessage},
                                             {Status::purged, "operation.purged"},
                                             {Status::skipped, notIssued},
                                             {Status::purged, "operation.purged"},
                                             {Status::skipped, notIssued},
                                         }));
    // Attempt positions continue after the old ones, so result 0 is attempt 3. Only item 1 is
    // announced, because the other two no longer have a candidate.
    EXPECT_EQ(test::eventNames(second.events),
              (std::vector<std::string>{"purgeStarted", "purgeItem 0/3", "willPerform 1", "purgeItem 1/4",
                                        "purgeItem 2/5", "finished"}));
    EXPECT_FALSE(exists(report.results[1].trashURL->path()));
    // Each removal drops its candidate, so none is left once all three files are gone.
    EXPECT_EQ(executor->purgeCandidateCount(), 0U);
    EXPECT_TRUE(second.report.purgeEligibleIDs().empty());
}

TEST_F(CleanupPurgeTest, CancellingWhilePausedEndsThePurgeAtTheNextStep) {
    const CleanupReport report = trashed({"a", "b", "c"}, "pause");
    // The trigger is the event of the first finished item: by then file a has been removed and its
    // attempt recorded, while b and c have not been started.
    test::PauseThenCancel pause("purgeItem 0/0");
    const auto outcome = purge(report, {.answer = pause.answer(), .control = &pause.control});
    EXPECT_EQ(outcome.report.purgeCancelled, true);
    EXPECT_EQ(outcome.report.purgeAttempts->size(), 1U);
    // Cancelling through the control still closes the run with "finished", so a listener sees the
    // end of the purge.
    EXPECT_EQ(test::eventName(outcome.events.back()), "finished");
    EXPECT_TRUE(exists(report.results[1].trashURL->path()));
    EXPECT_TRUE(exists(report.results[2].trashURL->path()));
}

} // namespace
} // namespace brivane
