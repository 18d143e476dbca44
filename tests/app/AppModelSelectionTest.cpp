/*
 * Drives the selection of result files through the model's results area and checks which paths end
 * up selected. The tests put state in place with Stager, act through calls such as
 * toggleSelection, selectAssisted or selectCurrentOpportunity, and read back the selected paths,
 * their records and the flags. Group selection needs a written index, the opportunities read from
 * it and a filter naming one of them, which `indexed` sets up in that order. It carries on after
 * the call returns, so those tests wait for selectingGroup() to fall before they look at the
 * result.
 */
#include "app/CleanupModelFixture.h"
#include "support/AppStager.h"

#include <gtest/gtest.h>

using brivane::app::Stager;

namespace brivane::test {
namespace {

FileRecord recordAt(const std::string& path, RiskLevel risk, std::int64_t allocated = 4096) {
    FileRecord record = makeRecord(path, allocated, allocated);
    record.risk = risk;
    return record;
}

// Fills the selection with `count` paths of its own, through the model's toggle.
void fill(AppModel& model, int count) {
    for (int i = 0; i < count; ++i) {
        // Toggling a path twice would deselect it, so the loop number keeps each path distinct,
        // and the fill folder keeps them apart from the paths the tests add themselves.
        model.results()->toggleSelection(recordAt("/home/u/fill/" + std::to_string(i), RiskLevel::review));
    }
}

struct AppModelSelection : CleanupModelFixture, ::testing::Test {
    // An index of `records`, with its opportunities, in the model; the filter names the first one.
    CleanupOpportunity indexed(AppModel& model, const std::vector<FileRecord>& records) {
        ScanReport report;
        // A random name gives each call its own index file, so two indexes in one test cannot
        // collide.
        report.indexURL = writeIndex(catalog.appending(Uuid::random().toString() + ".sqlite3"), records);
        Stager::setReport(model, report);
        // The opportunity is read back from the index instead of being built by hand, so its id is
        // the one that the records on disk really carry.
        auto opportunities = model.services().indexRepository->opportunities(*report.indexURL);
        // A wrong count is only recorded here and the helper goes on; with an empty list, at(0)
        // below throws and ends the test.
        EXPECT_EQ(opportunities.size(), 1u);
        Stager::setOpportunities(model, opportunities);
        ResultFilter filter;
        filter.opportunityID = opportunities.at(0).descriptor.id;
        Stager::setResultFilter(model, filter);
        return opportunities.at(0);
    }
};

TEST_F(AppModelSelection, TheLimitRefusesOnlyNewPaths) {
    auto model = this->model();
    // One below the limit of 50,000, so the next new path still fits. Reaching the limit exactly
    // does not raise the flag; only a refused path does.
    fill(*model, 49'999);
    const FileRecord extra = recordAt("/home/u/extra", RiskLevel::review);
    model->results()->toggleSelection(extra);
    EXPECT_EQ(model->results()->selected().size(), 50'000u);
    EXPECT_FALSE(model->results()->selectionLimited());

    const FileRecord refused = recordAt("/home/u/refused", RiskLevel::review);
    // The selection is full, so this path is turned away: the size stays at 50,000 and the flag
    // goes up.
    model->results()->toggleSelection(refused);
    EXPECT_EQ(model->results()->selected().size(), 50'000u);
    EXPECT_FALSE(model->results()->isSelected(refused.url.path()));
    EXPECT_TRUE(model->results()->selectionLimited());

    // Deselecting still works while limited, and the flag stays until the selection is cleared.
    model->results()->toggleSelection(extra);
    // The set of paths and the map of records must shrink together: 50,000 less the one deselected
    // leaves 49,999 in both.
    EXPECT_EQ(model->results()->selected().size(), 49'999u);
    EXPECT_EQ(model->results()->selectedRecords().size(), 49'999u);
    EXPECT_TRUE(model->results()->selectionLimited());
    model->results()->clearSelection();
    EXPECT_TRUE(model->results()->selected().empty());
    EXPECT_TRUE(model->results()->selectedRecords().empty());
    EXPECT_FALSE(model->results()->selectionLimited());
}

TEST_F(AppModelSelection, ProtectedFilesNeverEnterAndBusyIgnoresToggles) {
    auto model = this->model();
    model->results()->toggleSelection(recordAt("/home/u/p", RiskLevel::protected_));
    EXPECT_TRUE(model->results()->selected().empty());
    // A review file is normally accepted, as `fill` relies on, so the empty selection below can
    // only come from the scan that is running.
    Stager::setScanning(*model, true);
    model->results()->toggleSelection(recordAt("/home/u/r", RiskLevel::review));
    EXPECT_TRUE(model->results()->selected().empty());
}

TEST_F(AppModelSelection, AssistedSelectionTakesOnlyAssistedFilesAndStopsAtTheLimit) {
    auto model = this->model();
    // The three assisted files are mixed with the other risks, and their page order matters: the
    // limit check further down expects a1 and a2 to get in before a3.
    Stager::setResultFiles(*model,
                           {recordAt("/p/a1", RiskLevel::assisted), recordAt("/p/r", RiskLevel::review),
                            recordAt("/p/x", RiskLevel::protected_), recordAt("/p/a2", RiskLevel::assisted),
                            recordAt("/p/a3", RiskLevel::assisted)});
    model->results()->selectAssisted();
    EXPECT_EQ(model->results()->selected(), (std::set<std::string>{"/p/a1", "/p/a2", "/p/a3"}));
    EXPECT_FALSE(model->results()->selectionLimited());

    model->results()->clearSelection();
    // Leaves room for two: 49,998 plus a1 and a2 makes 50,000, so a3 is refused and the flag goes
    // up. The page staged above is still in place, because clearing the selection does not touch
    // it.
    fill(*model, 49'998);
    model->results()->selectAssisted();
    EXPECT_TRUE(model->results()->isSelected("/p/a1"));
    EXPECT_TRUE(model->results()->isSelected("/p/a2"));
    EXPECT_FALSE(model->results()->isSelected("/p/a3"));
    EXPECT_TRUE(model->results()->selectionLimited());

    // Ignored while a page is loading.
    model->results()->clearSelection();
    // The selection was emptied first, so finding it empty afterwards shows that the call added
    // nothing.
    Stager::setLoadingResults(*model, true);
    model->results()->selectAssisted();
    EXPECT_TRUE(model->results()->selected().empty());
}

TEST_F(AppModelSelection, ATogglesUpdatesOnlyItsRow) {
    auto model = this->model();
    Stager::setResultFiles(*model, {recordAt("/p/0", RiskLevel::review), recordAt("/p/1", RiskLevel::review),
                                    recordAt("/p/2", RiskLevel::review)});
    auto* rows = model->results()->resultFilesModel();
    // Holds the first and last row of every dataChanged, so both a second emission and a range
    // that is too wide would show up in the comparison.
    std::vector<std::pair<int, int>> changed;
    QObject::connect(rows, &QAbstractItemModel::dataChanged, rows,
                     [&](const QModelIndex& top, const QModelIndex& bottom) {
                         changed.emplace_back(top.row(), bottom.row());
                     });
    // This overload takes a row of the page instead of a record. Row 1 is /p/1, so the one range
    // expected is 1 to 1, and its neighbour in row 0 stays unselected.
    model->results()->toggleSelection(1);
    EXPECT_EQ(changed, (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_EQ(model->results()->resultRows()->get(1).value("selected"), QVariant(true));
    EXPECT_EQ(model->results()->resultRows()->get(0).value("selected"), QVariant(false));
}

// The page's one list of rows: in page order, grouped by copies on the duplicates page only, and
// showing a selection however it was set.
TEST_F(AppModelSelection, TheRowsGroupCopiesOnTheDuplicatesPageAndShowTheSelection) {
    auto model = this->model();
    FileRecord first = recordAt("/p/a", RiskLevel::review, 100);
    first.duplicateGroup = "g";
    FileRecord copy = recordAt("/p/c", RiskLevel::review, 300);
    copy.duplicateGroup = "g";
    // The two copies are not neighbours on the page, so grouping has to move rows and not merely
    // mark them.
    Stager::setResultFiles(*model, {first, recordAt("/p/b", RiskLevel::review, 500), copy});
    const app::ResultRowsModel& rows = *model->results()->resultRows();
    struct Row {
        QString path;
        bool groupFirst;
        int groupCount;
        bool selected;
        bool operator==(const Row&) const = default;
    };
    // Reads the rows afresh on each call, so the same lambda shows the list after every change of
    // page or selection.
    const auto shown = [&] {
        std::vector<Row> all;
        for (int row = 0; row < rows.rowCount(); ++row) {
            const QVariantMap values = rows.get(row);
            all.push_back({values.value("path").toString(), values.value("groupFirst").toBool(),
                           values.value("groupCount").toInt(), values.value("selected").toBool()});
        }
        return all;
    };
    EXPECT_EQ(shown(), (std::vector<Row>{
                           {"/p/a", false, 1, false}, {"/p/b", false, 1, false}, {"/p/c", false, 1, false}}));

    // The single file (500 bytes) outweighs the two copies (400 bytes together).
    model->navigate(app::AppPage::duplicates);
    // Replaces the set of paths directly, without a toggle, so the rows have to follow the
    // selection itself and not the toggle command.
    Stager::setSelected(*model, {"/p/c"});
    // A file without copies forms a group of one: first, with a count of 1. In the pair, /p/a
    // leads and both rows carry the count 2; they keep their page order although /p/c is larger.
    EXPECT_EQ(shown(), (std::vector<Row>{
                           {"/p/b", true, 1, false}, {"/p/a", true, 2, false}, {"/p/c", false, 2, true}}));
    // Row 1 now shows /p/a, which is entry 0 of the page. Callers that hold a shown row need this
    // mapping to reach the right file.
    EXPECT_EQ(rows.sourceRow(1), 0);

    // Leaving the duplicates page brings back page order and counts of 1, while /p/c stays
    // selected.
    model->navigate(app::AppPage::large);
    EXPECT_EQ(shown(), (std::vector<Row>{
                           {"/p/a", false, 1, false}, {"/p/b", false, 1, false}, {"/p/c", false, 1, true}}));
}

TEST_F(AppModelSelection, GroupSelectionGoesPageByPage) {
    auto model = this->model();
    std::vector<FileRecord> records;
    // The last argument takes only seven values, from 4,096 to 28,672, so many records tie on it.
    // Paging must still give every path exactly once, which the final count of 1,200 distinct
    // paths confirms.
    for (int i = 0; i < 1'200; ++i) {
        records.push_back(cacheRecord("/home/u/.cache/app/f" + std::to_string(i), "/home/u/.cache/app", 100,
                                      4096 * (1 + i % 7)));
    }
    indexed(*model, records);
    std::vector<std::int64_t> progress;
    QObject::connect(model->results(), &app::ResultsArea::groupSelectionProgressChanged, model.get(),
                     [&] { progress.push_back(model->results()->groupSelectionProgress()); });
    // The call returns while the work is still going on, so the flags can be checked at once, but
    // the selection only after the wait.
    model->results()->selectCurrentOpportunity();
    EXPECT_TRUE(model->results()->selectingGroup());
    EXPECT_TRUE(model->busy());
    ASSERT_TRUE(waitUntil([&] { return !model->results()->selectingGroup(); }));
    // Progress is a running total after each page of 500, with a last page of 200. The exact list
    // also rules out an extra notification at the start or end.
    EXPECT_EQ(progress, (std::vector<std::int64_t>{500, 1'000, 1'200}));
    EXPECT_EQ(model->results()->selected().size(), 1'200u);
    EXPECT_EQ(model->results()->selectedFiles().size(), 1'200u);
    EXPECT_EQ(model->error(), std::nullopt);
}

// (A protected copy never carries an opportunity in the index, so a group page never lists one.)
TEST_F(AppModelSelection, GroupSelectionKeepsTheLargestCopyOfADuplicateGroup) {
    auto model = this->model();
    // The largest copy sits in the middle, so keeping the first or last record by mistake would
    // fail the test.
    std::vector<FileRecord> records{duplicateRecord("/home/u/Documents/mid", "g1", 5'000),
                                    duplicateRecord("/home/u/Documents/big", "g1", 9'000),
                                    duplicateRecord("/home/u/Documents/small", "g1", 1'000)};
    const CleanupOpportunity group = indexed(*model, records);
    // Without this flag on the opportunity the rest would prove nothing about keeping a copy, so
    // the test stops here if it is missing.
    ASSERT_TRUE(group.descriptor.reservesCopy);
    // The user had chosen the largest copy (and something else) already.
    model->results()->toggleSelection(records[1]);
    model->results()->toggleSelection(recordAt("/home/u/other", RiskLevel::review));
    model->results()->selectCurrentOpportunity();
    ASSERT_TRUE(waitUntil([&] { return !model->results()->selectingGroup(); }));
    // Keeping one copy outranks the earlier choice: the 9,000 copy is taken out of the selection,
    // while the unrelated file stays in.
    EXPECT_EQ(model->results()->selected(),
              (std::set<std::string>{"/home/u/Documents/mid", "/home/u/Documents/small", "/home/u/other"}));
    EXPECT_EQ(model->results()->selectedRecords().count("/home/u/Documents/big"), 0u);
}

TEST_F(AppModelSelection, CancelledGroupSelectionKeepsThePagesDone) {
    auto model = this->model();
    std::vector<FileRecord> records;
    for (int i = 0; i < 1'200; ++i) {
        records.push_back(cacheRecord("/home/u/.cache/app/f" + std::to_string(i), "/home/u/.cache/app"));
    }
    indexed(*model, records);
    // Cancelling from inside the progress signal fixes the moment: the first page of 500 has been
    // counted and the second has not.
    QObject::connect(model->results(), &app::ResultsArea::groupSelectionProgressChanged, model.get(), [&] {
        if (model->results()->groupSelectionProgress() == 500) {
            model->results()->cancelGroupSelection();
        }
    });
    model->results()->selectCurrentOpportunity();
    ASSERT_TRUE(waitUntil([&] { return !model->results()->selectingGroup(); }));
    EXPECT_EQ(model->results()->selected().size(), 500u);
    EXPECT_EQ(model->results()->groupSelectionProgress(), 500);
    // The cancelling flag is still up after the work has ended, and cancelling is not reported as
    // an error.
    EXPECT_TRUE(model->results()->cancellingSelection());
    EXPECT_EQ(model->error(), std::nullopt);
}

TEST_F(AppModelSelection, GroupSelectionNeedsAMatchingOpportunityAndAnIndex) {
    auto model = this->model();
    // The index and its opportunity are valid, so the id set next, which matches no opportunity,
    // is the only reason for the refusal.
    indexed(*model, {cacheRecord("/home/u/.cache/app/f", "/home/u/.cache/app")});
    ResultFilter other;
    other.opportunityID = "0123456789abcdef01234567";
    Stager::setResultFilter(*model, other);
    model->results()->selectCurrentOpportunity();
    EXPECT_FALSE(model->results()->selectingGroup());
    // An empty report carries no index URL, and the empty filter names no opportunity. A selection
    // that starts raises selectingGroup() before the call returns, so no wait is needed to see
    // that none did.
    Stager::setReport(*model, ScanReport{});
    Stager::setResultFilter(*model, ResultFilter{});
    model->results()->selectCurrentOpportunity();
    EXPECT_FALSE(model->results()->selectingGroup());
}

TEST_F(AppModelSelection, OpeningAnOpportunityReplacesTheFilterAndClearingKeepsTheRest) {
    auto model = this->model();
    // Sets several unrelated fields, so the comparison below shows which ones survive opening an
    // opportunity: only the sort order does. Query, risk and minimum size go back to their
    // defaults, and hideHidden is taken from the settings.
    ResultFilter busyFilter;
    busyFilter.query = "log";
    busyFilter.risk = RiskLevel::review;
    busyFilter.minimumSize = 10;
    busyFilter.sortByAllocated = true;
    Stager::setResultFilter(*model, busyFilter);
    CleanupOpportunity opportunity;
    opportunity.descriptor.id = "00112233445566778899aabb";
    model->results()->openOpportunity(opportunity);
    ResultFilter expected;
    expected.sortByAllocated = true;
    expected.hideHidden = !model->settings()->showHiddenResults();
    expected.opportunityID = opportunity.descriptor.id;
    EXPECT_EQ(model->results()->resultFilter(), expected);
    // With hidden files left out by the settings, the opportunity's page leaves them out too.
    Stager::setShowHiddenResults(*model, false);
    model->results()->openOpportunity(opportunity);
    EXPECT_TRUE(model->results()->resultFilter().hideHidden);
    Stager::setShowHiddenResults(*model, true);
    model->results()->openOpportunity(opportunity);
    EXPECT_EQ(model->page(), app::AppPage::smart);

    ResultFilter withQuery = expected;
    withQuery.query = "x";
    Stager::setResultFilter(*model, withQuery);
    // History is not a result page, so going there keeps the filter. Clearing the opportunity then
    // removes only its id: the query stays and the page does not change.
    model->navigate(app::AppPage::history);
    model->results()->clearOpportunityFilter();
    withQuery.opportunityID.reset();
    EXPECT_EQ(model->results()->resultFilter(), withQuery);
    EXPECT_EQ(model->page(), app::AppPage::history);
}

} // namespace
} // namespace brivane::test
