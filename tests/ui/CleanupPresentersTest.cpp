// What the cleanup confirmation, the cleanup result and the purge confirmation compute from the
// selection and the reports: summaries, consequence keys, symbols, titles, figures and counts.
#include "ui/sheets/CleanupConfirmationPresenter.h"
#include "ui/sheets/CleanupResultPresenter.h"

#include <gtest/gtest.h>

namespace brivane::ui {
namespace {

// Feeds hand-built records and reports to the functions behind the cleanup sheets and compares the
// text, keys, symbols and rows they return; no window or model is created. The builders at the top
// fill only the fields these functions are tested on, and most tests then walk a table of cases.
// Reports get their mode, measured space and interruption flags by direct assignment after they
// are built. Text is formatted with a fixed US English locale, so grouping and units do not depend
// on the machine that runs the tests.
const QLocale english(QLocale::English, QLocale::UnitedStates);

// The lookup handed to fileCountSummary. Only the singular and the plural noun have a text; any
// other key comes back as itself, so a summary that asks for an unexpected key shows that key in
// the failure message.
QString keyText(std::string_view key) {
    if (key == "ui.file.one")
        return "file";
    if (key == "files")
        return "files";
    // A string_view need not end in a null character, so the length goes along with the pointer.
    return QString::fromUtf8(key.data(), static_cast<int>(key.size()));
}

// Sets only location, risk and explanation key; the other fields keep the defaults of FileRecord.
FileRecord record(std::string path, RiskLevel risk, std::string explanation) {
    FileRecord file;
    file.url = FileUrl::fromPath(path);
    file.risk = risk;
    file.explanationKey = std::move(explanation);
    return file;
}

// Only a trashed result gets a Trash location, made from the last path component: "/h/cache/a"
// becomes "/t/files/a". The other statuses have none, and the row test depends on that difference.
CleanupResult result(OperationStatus status, std::string path, std::int64_t bytes = 0,
                     std::optional<std::string> storageKey = std::nullopt,
                     std::optional<bool> removable = std::nullopt) {
    CleanupResult made = CleanupResult::make(
        FileUrl::fromPath(path),
        status == OperationStatus::trashed
            ? std::optional<FileUrl>(FileUrl::fromPath("/t/files/" + path.substr(path.rfind('/') + 1)))
            : std::nullopt,
        status, bytes, "operation.x", std::move(storageKey));
    // Left empty unless the caller decides, so a test can tell an absent permission from an
    // explicit false.
    made.canPermanentlyRemove = removable;
    return made;
}

// Each call draws a new random id, so two reports built here count as different operations. To get
// two states of one operation, copy a report instead of calling this twice.
CleanupReport trashReport(std::vector<CleanupResult> results) {
    CleanupReport report;
    report.id = Uuid::random();
    report.mode = CleanupMode::trash;
    report.results = std::move(results);
    return report;
}

TEST(CleanupPresentersTest, SummaryLineUsesTheSingularOnlyForOne) {
    struct Case {
        std::int64_t count;
        std::int64_t bytes;
        const char* expected;
    };
    // Zero takes the plural as well. 1500 bytes are 1.5 KB in decimal units and show as 2 KB,
    // while 999 stays below the first unit and is written in bytes; 12345 checks the locale's
    // digit grouping.
    for (const Case& c :
         {Case{1, 1500, "1 file \u00B7 2 KB"}, Case{0, 0, "0 files \u00B7 Zero KB"},
          Case{2, 999, "2 files \u00B7 999 bytes"}, Case{12345, 3'000'000, "12,345 files \u00B7 3 MB"}}) {
        EXPECT_EQ(fileCountSummary(c.count, c.bytes, english, keyText), QString::fromUtf8(c.expected))
            << c.count;
    }
}

TEST(CleanupPresentersTest, ConsequencesAppearOnlyWithAReviewFileAndCoverEveryRecord) {
    // Only assisted records: no impact section, though they have explanation keys.
    EXPECT_TRUE(consequenceKeys({record("/a", RiskLevel::assisted, "z.cache"),
                                 record("/b", RiskLevel::assisted, "a.cache")})
                    .empty());
    EXPECT_TRUE(consequenceKeys({}).empty());
    // One review record among assisted ones: every record's key, once each, ordered by the key.
    const std::vector<std::string> keys = consequenceKeys(
        {record("/a", RiskLevel::assisted, "rule.zeta"), record("/b", RiskLevel::review, "rule.mid"),
         record("/c", RiskLevel::assisted, "rule.alpha"), record("/d", RiskLevel::assisted, "rule.zeta")});
    // The records came in as zeta, mid, alpha, zeta, so a result that kept the selection order or
    // repeated a key would fail here.
    EXPECT_EQ(keys, (std::vector<std::string>{"rule.alpha", "rule.mid", "rule.zeta"}));
}

TEST(CleanupPresentersTest, HeaderSymbolAndTitleOfEachReport) {
    struct Case {
        const char* name;
        CleanupReport report;
        bool running;
        const char* symbol;
        const char* title;
    };
    // Takes the report by value and returns the changed copy, so the shared trashed report below
    // stays as it was for the next case.
    auto with = [](CleanupReport report, auto change) {
        change(report);
        return report;
    };
    const CleanupReport trashed = trashReport({result(OperationStatus::trashed, "/h/a", 10)});
    // Symbol and title are decided separately: a skipped file or a cancelled run turns the symbol
    // into info.circle but leaves the title at outcome.trashed, while an unfinished run changes
    // both. The running flag replaces the title whatever the results say, yet a skip still shows
    // in the symbol.
    const std::vector<Case> cases{
        {"all trashed", trashed, false, "checkmark", "outcome.trashed"},
        {"empty", trashReport({}), false, "checkmark", "outcome.unchanged"},
        {"one skipped",
         trashReport({result(OperationStatus::trashed, "/h/a"), result(OperationStatus::skipped, "/h/b")}),
         false, "info.circle", "outcome.trashed"},
        {"only failed and skipped",
         trashReport({result(OperationStatus::failed, "/h/a"), result(OperationStatus::skipped, "/h/b")}),
         false, "info.circle", "outcome.unchanged"},
        {"purged", trashReport({result(OperationStatus::purged, "/h/a")}), false, "checkmark",
         "outcome.purged"},
        {"simulation",
         with(trashReport({result(OperationStatus::simulated, "/h/a")}),
              [](auto& r) { r.mode = CleanupMode::dryRun; }),
         false, "checkmark", "outcome.simulated"},
        // Left in progress by a crash, nothing skipped or failed: unfinished, so not a checkmark.
        {"crashed run", with(trashed, [](auto& r) { r.inProgress = true; }), false, "info.circle",
         "outcome.incomplete"},
        {"crashed purge", with(trashed, [](auto& r) { r.purgeInProgress = true; }), false, "info.circle",
         "outcome.incomplete"},
        {"announced action",
         with(trashed,
              [](auto& r) {
                  // An action still pending is enough to make the report incomplete, though
                  // neither in-progress flag is set.
                  r.pendingActions = std::vector{
                      CleanupPendingAction::make(FileUrl::fromPath("/h/b"), std::nullopt, 1, false)};
              }),
         false, "info.circle", "outcome.incomplete"},
        {"cancelled", with(trashed, [](auto& r) { r.cancelled = true; }), false, "info.circle",
         "outcome.trashed"},
        {"purge cancelled", with(trashed, [](auto& r) { r.purgeCancelled = true; }), false, "info.circle",
         "outcome.trashed"},
        // The run in progress is not an interruption; its title says it runs.
        {"running", with(trashed, [](auto& r) { r.inProgress = true; }), true, "checkmark",
         "outcome.running"},
        {"running with a skip",
         with(trashReport({result(OperationStatus::skipped, "/h/a")}), [](auto& r) { r.inProgress = true; }),
         true, "info.circle", "outcome.running"},
    };
    for (const Case& c : cases) {
        // Both are computed from the same report and flag, and the case name is printed so that a
        // failure can be found in the table.
        EXPECT_EQ(resultSymbol(c.report, c.running), c.symbol) << c.name;
        EXPECT_EQ(resultTitleKey(c.report, c.running), c.title) << c.name;
    }
}

TEST(CleanupPresentersTest, MeasuredChangeCarriesItsSign) {
    struct Case {
        std::optional<std::int64_t> before, after;
        CleanupMode mode;
        const char* expected;
    };
    // The change is after minus before: 3,000,000 - 1,000,000 gives +2 MB, and the reverse gives 2
    // MB behind a real minus sign (U+2212), not a hyphen. No change counts as positive. A missing
    // measurement gives a dash, and so does a simulation even when both values are present.
    for (const Case& c : {Case{1'000'000, 3'000'000, CleanupMode::trash, "+2 MB"},
                          Case{3'000'000, 1'000'000, CleanupMode::trash, "\u22122 MB"},
                          Case{5'000, 5'000, CleanupMode::trash, "+Zero KB"},
                          Case{std::nullopt, 5'000, CleanupMode::trash, "\u2014"},
                          Case{1'000, 5'000, CleanupMode::dryRun, "\u2014"}}) {
        CleanupReport report = trashReport({});
        report.mode = c.mode;
        report.beforeAvailable = c.before;
        report.afterAvailable = c.after;
        EXPECT_EQ(measuredChangeText(report, english), QString::fromUtf8(c.expected));
    }
    // Once the purge phase has measured, its change is the one shown.
    CleanupReport purged = trashReport({});
    // The cleanup's own figures would give +9 MB; the purge's 2,000,000 - 1,000,000 gives the +1
    // MB expected below.
    purged.beforeAvailable = 0;
    purged.afterAvailable = 9'000'000;
    purged.purgeBeforeAvailable = 1'000'000;
    purged.purgeAfterAvailable = 2'000'000;
    EXPECT_EQ(measuredChangeText(purged, english), "+1 MB");
}

TEST(CleanupPresentersTest, CountsFiguresAndNotesOfAReport) {
    CleanupReport report = trashReport({
        result(OperationStatus::failed, "/h/f1"),
        result(OperationStatus::trashed, "/h/a", 4000, "inode:1"),
        result(OperationStatus::trashed, "/h/b", 4000, "inode:1"), // a hard link of /h/a: counted once
        result(OperationStatus::trashed, "/h/c", 1000),
        result(OperationStatus::restored, "/h/r"),
        result(OperationStatus::skipped, "/h/s"),
        result(OperationStatus::purged, "/h/p", 7000),
        result(OperationStatus::failed, "/h/f2"),
    });
    // The order is fixed by status, not by the results: a failed file comes first in the report
    // and last here. The restored file gets no count, and the hard link still counts as a file,
    // which makes three trashed.
    EXPECT_EQ(statusCounts(report), (std::vector<StatusCount>{{OperationStatus::trashed, 3},
                                                              {OperationStatus::purged, 1},
                                                              {OperationStatus::skipped, 1},
                                                              {OperationStatus::failed, 2}}));
    // Storage key inode:1 adds its 4000 once and /h/c adds 1000. The 7000 of the purged file no
    // longer wait in the Trash.
    EXPECT_EQ(report.pendingTrashBytes(), 5000);
    EXPECT_EQ(outcomeNote(report), "trash");
    // Failed and skipped files alone are not an interruption; that takes one of the flags tried
    // further down.
    EXPECT_FALSE(showsInterruption(report, false));
    EXPECT_TRUE(statusCounts(trashReport({})).empty());

    // A simulation: only its own capsule, nothing pending, the simulated note.
    CleanupReport simulation = trashReport(
        {result(OperationStatus::simulated, "/h/a", 100), result(OperationStatus::simulated, "/h/b", 100)});
    simulation.mode = CleanupMode::dryRun;
    EXPECT_EQ(statusCounts(simulation), (std::vector<StatusCount>{{OperationStatus::simulated, 2}}));
    // The simulated files carry 100 bytes each, but nothing was moved, so nothing is pending.
    EXPECT_EQ(simulation.pendingTrashBytes(), 0);
    EXPECT_EQ(outcomeNote(simulation), "simulated");
    // A Trash cleanup with nothing left in the Trash has no note.
    EXPECT_EQ(outcomeNote(trashReport({result(OperationStatus::skipped, "/h/a")})), "");

    // Cancelled runs are announced always; in-progress flags only when no run is active.
    struct Interruption {
        // Each lambda has a type of its own; std::function lets them share one table.
        std::function<void(CleanupReport&)> change;
        bool whenIdle;
        bool whileRunning;
    };
    for (const Interruption& c :
         std::vector<Interruption>{{[](auto& r) { r.cancelled = true; }, true, true},
                                   {[](auto& r) { r.purgeCancelled = true; }, true, true},
                                   {[](auto& r) { r.inProgress = true; }, true, false},
                                   {[](auto& r) { r.purgeInProgress = true; }, true, false}}) {
        // The report has no results, so the one flag set by the change decides the answer.
        CleanupReport interrupted = trashReport({});
        c.change(interrupted);
        // An in-progress flag found while idle was left by a run that never finished; during a run
        // the same flag is normal and must not be announced.
        EXPECT_EQ(showsInterruption(interrupted, false), c.whenIdle);
        EXPECT_EQ(showsInterruption(interrupted, true), c.whileRunning);
    }
}

TEST(CleanupPresentersTest, PurgeItemsRowsAndAttempts) {
    CleanupReport report = trashReport({
        result(OperationStatus::trashed, "/h/cache/a", 10, std::nullopt, true),
        result(OperationStatus::trashed, "/h/doc", 10, std::nullopt, std::nullopt), // absent counts as false
        result(OperationStatus::trashed, "/h/keep", 10, std::nullopt, false),
        result(OperationStatus::purged, "/h/cache/p", 10, std::nullopt, true),
        result(OperationStatus::skipped, "/h/cache/s", 10, std::nullopt, true),
        result(OperationStatus::trashed, "/h/cache/b", 10, std::nullopt, true),
    });
    // A result needs both the trashed status and an explicit permission. The document and /h/keep
    // fail on the permission, /h/cache/p and /h/cache/s on the status, which leaves the first and
    // the last entry in report order.
    const std::vector<CleanupResult> eligible = purgeEligibleResults(report);
    // Asserted rather than expected, because the next lines index both elements.
    ASSERT_EQ(eligible.size(), 2u);
    EXPECT_EQ(eligible[0].originalURL.path(), "/h/cache/a");
    EXPECT_EQ(eligible[1].originalURL.path(), "/h/cache/b");
    // The presenter's list and the report's own set of ids must agree, or the sheet would list a
    // different number of files than the report allows to be purged.
    EXPECT_EQ(eligible.size(), report.purgeEligibleIDs().size());

    // The rows: the Trash button only for a trashed file with a known Trash location.
    EXPECT_EQ(resultRow(report.results[0]).trashPath, "/t/files/a");
    EXPECT_EQ(resultRow(report.results[0]).name, "a");
    EXPECT_TRUE(resultRow(report.results[3]).trashPath.isEmpty());
    // Still trashed, but with its Trash location unknown: the status alone must not bring up the
    // button.
    CleanupResult lost = report.results[0];
    lost.trashURL.reset();
    EXPECT_TRUE(resultRow(lost).trashPath.isEmpty());

    EXPECT_TRUE(unpurgedAttemptMessages(report).empty());
    report.purgeAttempts =
        std::vector<PurgeAttempt>{{Uuid::random(), OperationStatus::purged, "operation.purged"},
                                  {Uuid::random(), OperationStatus::skipped, "purge.inUse"},
                                  {Uuid::random(), OperationStatus::failed, "Permission denied"}};
    // The successful attempt is left out. The other messages keep their order and come back
    // unchanged, whether they are text keys or plain sentences.
    EXPECT_EQ(unpurgedAttemptMessages(report),
              (std::vector<std::string>{"purge.inUse", "Permission denied"}));
}

TEST(CleanupPresentersTest, TheModelsReportIsShownWhenItIsTheSameOperation) {
    const CleanupReport stored = trashReport({result(OperationStatus::trashed, "/h/a")});
    // The copy keeps the id, which makes it a later state of the same operation.
    CleanupReport updated = stored;
    updated.results[0].status = OperationStatus::purged;
    std::optional<CleanupReport> current = updated;
    EXPECT_EQ(displayedReport(stored, current).results[0].status, OperationStatus::purged);
    std::optional<CleanupReport> other = trashReport({});
    // Comparing addresses shows that the stored report itself is returned, not a copy of it. The
    // other report has an id of its own, so it must not replace the stored one.
    EXPECT_EQ(&displayedReport(stored, other), &stored);
    EXPECT_EQ(&displayedReport(stored, std::nullopt), &stored);
}

} // namespace
} // namespace brivane::ui
