/*
 * Checks folder browsing over a scan's index, first through free functions that need no window,
 * then through the FolderExplorer component reading SQLite index files written for the tests. In
 * the window tests a report enters the model through Stager, the component's state object loads
 * the rows of its current folder, and the tests read folders, loading and error back from that
 * object. An empty folder property stands for the top level, where the scan roots themselves are
 * the rows. Loads finish asynchronously, so new rows are awaited rather than read straight after a
 * change. A newer report or folder replaces a load still under way.
 */
#include "ui/pages/home/FolderExplorerState.h"

#include "core/index/ScanIndexTestSupport.h"
#include "support/AppStager.h"
#include "ui/PageFixture.h"

#include <QTest>

#include <filesystem>

#include <sqlite3.h>

#include <gtest/gtest.h>

using brivane::app::Stager;

namespace brivane::ui {
namespace {

using platform::FileUrl;
using testing::PageFixture;

// Lets the table below use plain strings: the paths become URLs and scan roots in the given order,
// and the parent comes back as a path. No value means that the way up leads to the top level.
std::optional<std::string> above(const std::string& folder, const std::vector<std::string>& roots) {
    std::vector<ScanRoot> scanRoots;
    for (const auto& root : roots) {
        scanRoots.push_back(ScanRoot::make(FileUrl::fromPath(root, true)));
    }
    const auto parent = folderAbove(FileUrl::fromPath(folder, true), scanRoots);
    return parent ? std::optional<std::string>(parent->path()) : std::nullopt;
}

// The parent, not the folder itself, must lie in a root. For /home/u/cache the parent /home/u is
// outside the first root but is the second root itself, so it is returned. For /home/user2/x the
// parent starts with the characters of /home/u, yet roots are matched by whole path components and
// nothing is returned.
TEST(FolderExplorerTest, UpStaysInsideTheScanRoots) {
    struct Case {
        std::string folder;
        std::vector<std::string> roots;
        std::optional<std::string> up;
    };
    const Case cases[] = {
        {"/home/u/a/b", {"/home/u"}, "/home/u/a"},
        {"/home/u/a", {"/home/u"}, "/home/u"},  // directly below a root: the root
        {"/home/u", {"/home/u"}, std::nullopt}, // a root itself: the top level
        {"/", {"/"}, std::nullopt},             // "/" has no parent
        {"/usr/lib", {"/"}, "/usr"},
        {"/srv/x", {"/home/u"}, std::nullopt}, // outside every root: the top level
        // The first root that holds the parent decides.
        {"/home/u/cache/x", {"/home/u/cache", "/home/u"}, "/home/u/cache"},
        {"/home/u/cache", {"/home/u/cache", "/home/u"}, "/home/u"},
        // A sibling that only shares the root's name as a prefix is not inside it.
        {"/home/user2/x", {"/home/u"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(above(c.folder, c.roots), c.up) << c.folder;
    }
}

TEST(FolderExplorerTest, RowsShowTheirSymbolCountAndSize) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Words and number formats reach folderRow separately: this function supplies the translated
    // text, the locale the digit grouping and decimal mark.
    const auto text = [](std::string_view key) {
        return QString::fromStdString(app::Localization::text(key, "en"));
    };
    // Sizes use decimal units, so 2,500,000 bytes read as 2.5 MB.
    const QVariantMap plain =
        folderRow({FileUrl::fromPath("/x/photos", true), 2'500'000, 0, 1234}, text, english);
    EXPECT_EQ(plain["symbol"], "folder.fill");
    EXPECT_EQ(plain["files"], "1,234 files");
    EXPECT_EQ(plain["size"], "2.5 MB");
    EXPECT_EQ(plain["path"], "/x/photos");
    // A name that starts with a dot gets the question mark symbol, and a count of zero takes the
    // plural.
    const QVariantMap hidden = folderRow({FileUrl::fromPath("/x/.cache", true), 0, 0, 0}, text, english);
    EXPECT_EQ(hidden["symbol"], "folder.badge.questionmark");
    EXPECT_EQ(hidden["files"], "0 files");
    EXPECT_EQ(folderRow({FileUrl::fromPath("/x/one", true), 10, 0, 1}, text, english)["files"], "1 file");
}

// A scanned tree of two folders under the root /x, and a report that points at its index.
struct ExplorerFixture : PageFixture {
    test::Catalog catalog;
    // Kept beside the report so that a test can delete the file or put another index in its place.
    FileUrl index;
    ScanReport report;

    ExplorerFixture() {
        // Folder sizes cover the whole subtree: /x/a comes to 5000 + 3000 = 8000 bytes and /x/.b
        // to 700. The rows are expected in that order, the larger first.
        index = test::writeIndex(catalog.next(), {
                                                     test::makeRecord("/x/a/one.bin", 5000),
                                                     test::makeRecord("/x/a/deep/two.bin", 3000),
                                                     test::makeRecord("/x/.b/three.bin", 700),
                                                 });
        report.id = Uuid::random();
        report.roots = {ScanRoot::make(FileUrl::fromPath("/x", true))};
        report.indexURL = index;
    }
};

// The binding to root.model lets reports staged after the window has opened reach the component
// too.
const QByteArray explorer = R"(
    FolderExplorer { width: parent.width; model: root.model }
)";

// Reads the rows from the state object rather than from the drawn items, so a comparison covers
// their number and order as well as their paths.
QStringList rowPaths(testing::QmlWindow& view) {
    QStringList paths;
    const auto rows = view.find("explorer.state")->property("folders").toList();
    for (const auto& row : rows) {
        paths << row.toMap()["path"].toString();
    }
    return paths;
}

// Rows and loading are separate properties, so steps between levels ask for both: the expected
// rows, and no load still running.
bool idle(testing::QmlWindow& view) {
    return !view.find("explorer.state")->property("loading").toBool();
}

TEST(FolderExplorerTest, DescendsAndGoesUpOverARealIndex) {
    ExplorerFixture fixture;
    Stager::setReport(*fixture.model, fixture.report);
    auto view = fixture.window(explorer);
    ASSERT_TRUE(view->waitFor([&] { return rowPaths(*view) == QStringList{"/x"}; }))
        << rowPaths(*view).join(' ').toStdString();
    // At the top level there is nowhere to go up to, so the button is hidden.
    EXPECT_FALSE(view->shown("explorer.up"));

    testing::clickSoon(*view, "explorer.row.0.enter");
    ASSERT_TRUE(view->waitFor([&] {
        return idle(*view) && rowPaths(*view) == QStringList({"/x/a", "/x/.b"});
    })) << rowPaths(*view).join(' ').toStdString();
    EXPECT_EQ(view->find("explorer.row.1.symbol")->property("symbol"), "folder.badge.questionmark");
    EXPECT_EQ(view->text("explorer.row.0.size"), byteCount(8000, QLocale()));

    testing::clickSoon(*view, "explorer.row.0.enter");
    // Only subfolders become rows: one.bin lies directly in /x/a and is left out, though its bytes
    // counted in the row of /x/a.
    ASSERT_TRUE(view->waitFor([&] { return idle(*view) && rowPaths(*view) == QStringList{"/x/a/deep"}; }));
    testing::clickSoon(*view, "explorer.up");
    ASSERT_TRUE(view->waitFor([&] {
        return idle(*view) && rowPaths(*view) == QStringList({"/x/a", "/x/.b"});
    }));
    // /x is a root, so going up from it leads to the top level and empties the folder property
    // instead of naming the parent "/".
    testing::clickSoon(*view, "explorer.up");
    ASSERT_TRUE(view->waitFor([&] { return idle(*view) && rowPaths(*view) == QStringList{"/x"}; }));
    EXPECT_EQ(view->find("explorer.state")->property("folder").toString(), "");

    // The results of a folder: the smart page with nothing but the location in the filter.
    testing::clickSoon(*view, "explorer.row.0.enter");
    ASSERT_TRUE(view->waitFor([&] { return view->shown("explorer.files"); }));
    // A filter with a query and a group is in force before the click. The button has to replace it
    // as a whole, or these two would go on narrowing the folder's results.
    ResultFilter earlier;
    earlier.query = "report";
    earlier.opportunityID = "some-group";
    Stager::setResultFilter(*fixture.model, earlier);
    testing::clickSoon(*view, "explorer.files");
    ResultFilter expected;
    expected.location = "/x";
    EXPECT_EQ(fixture.model->results()->resultFilter(), expected);
    EXPECT_EQ(fixture.model->page(), app::AppPage::smart);
}

TEST(FolderExplorerTest, FailuresKeepTheRowsAndAReportWithoutIndexStopsTheSpinner) {
    ExplorerFixture fixture;
    Stager::setReport(*fixture.model, fixture.report);
    auto view = fixture.window(explorer);
    QObject* state = view->find("explorer.state");
    ASSERT_TRUE(view->waitFor([&] { return rowPaths(*view) == QStringList{"/x"}; }));

    // The index is gone: the next level fails, the error shows above the old rows, in the window's
    // language.
    Stager::setLanguage(*fixture.model, "es");
    // The top level is already loaded, so removing the file hurts only the next load, which
    // setting the folder property starts without a click.
    std::filesystem::remove(fixture.index.path());
    state->setProperty("folder", "/x");
    ASSERT_TRUE(view->waitFor([&] { return !state->property("error").toString().isEmpty() && idle(*view); }));
    EXPECT_TRUE(testing::showsSoon(*view, "explorer.error"));
    // The error property holds a localization key. The window must show its Spanish text, and the
    // last comparison rules out the bare key.
    const std::string error = state->property("error").toString().toStdString();
    EXPECT_EQ(view->text("explorer.error").toStdString(), app::Localization::text(error, "es"));
    EXPECT_NE(view->text("explorer.error").toStdString(), error);
    EXPECT_EQ(rowPaths(*view), QStringList{"/x"});
    EXPECT_TRUE(testing::showsSoon(*view, "explorer.row.0"));

    // A load under way (held on the index's lock), then a report without an index: nothing to load,
    // and the spinner stops.
    fixture.index = test::writeIndex(fixture.catalog.next(), {test::makeRecord("/x/c/four.bin", 10)});
    // A second connection holds an exclusive transaction, so the component's read cannot finish.
    // Without the lock a one-record index could load before the check that loading is on.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(fixture.index.path().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    fixture.report.indexURL = fixture.index;
    fixture.report.id = Uuid::random();
    Stager::setReport(*fixture.model, fixture.report);
    EXPECT_TRUE(state->property("loading").toBool());
    ScanReport noIndex = fixture.report;
    noIndex.id = Uuid::random();
    noIndex.indexURL.reset();
    // The lock is still held here, so the earlier load cannot have ended by itself. Loading turns
    // false because the new report has no index.
    Stager::setReport(*fixture.model, noIndex);
    EXPECT_FALSE(state->property("loading").toBool());
    EXPECT_FALSE(view->shown("explorer.loading"));
    // Releasing the lock lets the blocked load run on. The wait that follows gives its result time
    // to arrive, so that a late change to the state would show.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    // The superseded load lands nowhere.
    QTest::qWait(200);
    EXPECT_FALSE(state->property("loading").toBool());
    EXPECT_EQ(rowPaths(*view), QStringList{"/x"});
}

TEST(FolderExplorerTest, SwitchingFoldersQuicklyShowsOnlyTheLastOne) {
    ExplorerFixture fixture;
    Stager::setReport(*fixture.model, fixture.report);
    auto view = fixture.window(explorer);
    QObject* state = view->find("explorer.state");
    // The four changes are made without processing events in between, so requests pile up. The
    // last folder was also asked for earlier, and its rows must still be the ones that remain.
    for (const char* folder : {"/x", "/x/a", "/x/.b", "/x/a"}) {
        state->setProperty("folder", folder);
    }
    ASSERT_TRUE(view->waitFor([&] { return idle(*view) && rowPaths(*view) == QStringList{"/x/a/deep"}; }));
    // The expected rows may be up before the replaced loads have ended. The extra wait catches one
    // that would overwrite them or leave an error.
    QTest::qWait(200);
    EXPECT_EQ(rowPaths(*view), QStringList{"/x/a/deep"});
    EXPECT_TRUE(state->property("error").toString().isEmpty());
}

} // namespace
} // namespace brivane::ui
