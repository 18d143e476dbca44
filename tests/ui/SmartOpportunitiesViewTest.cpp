// The opportunities list, its cards and the cleanup selection guide: the rules of bands, bars, places
// and counts by tables, then the views over a real model, and the group selection they start over a
// real scan index.
#include "core/index/ScanIndexTestSupport.h"
#include "support/AppStager.h"
#include "support/TempTree.h"
#include "ui/ModelViewFixture.h"
#include "ui/kit/DesignSystemTypes.h"
#include "ui/pages/results/SmartOpportunitiesPresenter.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using brivane::app::Stager;

namespace brivane::ui {
namespace {

using platform::FileUrl;

// Builds a group whose risk follows its priority, so a test picks the band with one number: 20
// gives assisted, 21 gives review. The one estimate fills both byte fields, so an expected size or
// bar doesn't depend on which of them the code under test reads. Two files by default keeps the
// count in the plural; tests of the singular pass 1.
CleanupOpportunity group(const std::string& id, int priority, std::int64_t estimate,
                         const std::string& location, std::int64_t files = 2) {
    CleanupOpportunity opportunity;
    opportunity.descriptor.id = id;
    opportunity.descriptor.titleKey = "opportunity.toolCache";
    opportunity.descriptor.consequenceKey = "reason.toolCache";
    opportunity.descriptor.location = FileUrl::fromPath(location, true);
    opportunity.descriptor.category = FileCategory::developer;
    // The limit is the one bandTexts is tested against: 20 is the last priority of the regenerable
    // band, 21 the first of the manual one.
    opportunity.descriptor.risk = priority <= 20 ? RiskLevel::assisted : RiskLevel::review;
    opportunity.descriptor.priority = priority;
    opportunity.files = files;
    opportunity.logicalBytes = estimate;
    opportunity.allocatedEstimate = estimate;
    return opportunity;
}

// Gives each group its own id and an estimate one byte below the one before. {5, 20, 21, 60}
// becomes g0 to g3 with 1000, 999, 998 and 997 bytes, so no two groups tie in size.
std::vector<CleanupOpportunity> groupsOf(const std::vector<int>& priorities) {
    std::vector<CleanupOpportunity> groups;
    for (std::size_t i = 0; i < priorities.size(); ++i) {
        groups.push_back(
            group("g" + std::to_string(i), priorities[i], 1000 - static_cast<std::int64_t>(i), "/data/g"));
    }
    return groups;
}

// Reads a value through index() and data(), the same way a view gets it, so the tests check what
// the delegates are given.
QVariant role(const OpportunityCards& cards, int row, int role) {
    return cards.data(cards.index(row), role);
}

// The rows of the shown list that carry a band header, with the header's title key.
std::vector<std::pair<int, std::string>> headers(const OpportunityCards& cards) {
    // Rows whose header role is false are skipped without reading their title key, so the result
    // says where the headers stand and what they say, and nothing about the rows between.
    std::vector<std::pair<int, std::string>> found;
    for (int row = 0; row < cards.rowCount(); ++row) {
        if (role(cards, row, OpportunityCards::headerRole).toBool()) {
            found.emplace_back(
                row, role(cards, row, OpportunityCards::headerTitleKeyRole).toString().toStdString());
        }
    }
    return found;
}

// Each case states the priorities in list order, the form, and the expected headers as pairs of
// row and title key. Headers are worked out from the rows that are shown, so a band that the
// compact form cuts off gets none.
TEST(SmartOpportunitiesRules, BandHeadersStandAtTheTopAndWhereTheManualBandBegins) {
    struct Case {
        std::vector<int> priorities;
        bool compact;
        std::vector<std::pair<int, std::string>> headers;
        int shown;
    };
    // In the first case rows 0 and 1 (5 and 20) share a band and row 2 (21) opens the next. In the
    // third, compact keeps 10, 11 and 12 and drops 30, so the manual header is absent. In the
    // fourth, row 1 is already manual, so both headers appear within the three rows.
    const std::vector<Case> cases{
        {{5, 20, 21, 60}, false, {{0, "opportunity.regenerable"}, {2, "opportunity.manual"}}, 4},
        {{30, 40, 50}, false, {{0, "opportunity.manual"}}, 3},
        {{10, 11, 12, 30}, true, {{0, "opportunity.regenerable"}}, 3},
        {{10, 30, 40, 50, 60}, true, {{0, "opportunity.regenerable"}, {1, "opportunity.manual"}}, 3},
        {{20}, false, {{0, "opportunity.regenerable"}}, 1},
        {{}, true, {}, 0},
    };
    for (const Case& c : cases) {
        // A new list for each case, so that neither the form nor the groups of the case before can
        // carry over.
        OpportunityCards cards;
        cards.setCompact(c.compact);
        cards.setOpportunities(groupsOf(c.priorities));
        EXPECT_EQ(cards.rowCount(), c.shown);
        // The total counts the whole list even when fewer rows are shown: five priorities in
        // compact form give rowCount 3 and total 5.
        EXPECT_EQ(cards.total(), static_cast<int>(c.priorities.size()));
        EXPECT_EQ(headers(cards), c.headers) << c.priorities.size() << (c.compact ? " compact" : "");
    }
    // Both sides of the boundary are pinned, because moving it by one would put a group under the
    // wrong header.
    EXPECT_EQ(bandTexts(20), (BandTexts{"opportunity.regenerable", "ui.group.recreatable.detail"}));
    EXPECT_EQ(bandTexts(21), (BandTexts{"opportunity.manual", "ui.group.manual.detail"}));
}

// Checks the fraction alone first, then through the roles of a list, where the divisor has to come
// from all groups and not from the visible rows.
TEST(SmartOpportunitiesRules, BarsAreShareOfTheLargestGroupOfTheWholeList) {
    struct Case {
        std::int64_t estimate;
        std::int64_t largest;
        double fraction;
    };
    // The fraction stays between 0 and 1 for every input here: 0 of 0 is 0 and not a division by
    // zero, 30 of 10 is held at 1, and -4 of 10 at 0.
    for (const Case& c : std::vector<Case>{{0, 0, 0.0},
                                           {0, 1, 0.0},
                                           {5, 10, 0.5},
                                           {10, 10, 1.0},
                                           {30, 10, 1.0},
                                           {-4, 10, 0.0},
                                           {1, 3, 1.0 / 3.0}}) {
        EXPECT_DOUBLE_EQ(sizeBarFraction(c.estimate, c.largest), c.fraction)
            << c.estimate << "/" << c.largest;
    }
    // The compact list shows three groups, but the bars compare with the largest of all four.
    OpportunityCards cards;
    cards.setCompact(true);
    cards.setOpportunities({group("a", 10, 100, "/a"), group("b", 10, 50, "/b"), group("c", 10, 0, "/c"),
                            group("d", 30, 400, "/d")});
    // The 400 belongs to "d", the fourth group, which has no row in compact form. Row 0 is
    // therefore 100 / 400 = 0.25; measured against the visible rows alone it would be a full bar.
    EXPECT_EQ(cards.largest(), 400);
    EXPECT_DOUBLE_EQ(role(cards, 0, OpportunityCards::fractionRole).toDouble(), 0.25);
    EXPECT_DOUBLE_EQ(role(cards, 2, OpportunityCards::fractionRole).toDouble(), 0.0);
    // All zero: every bar is empty; no groups: the largest is 1.
    cards.setOpportunities({group("a", 10, 0, "/a"), group("b", 30, 0, "/b")});
    EXPECT_DOUBLE_EQ(role(cards, 0, OpportunityCards::fractionRole).toDouble(), 0.0);
    cards.setOpportunities({});
    // An empty list still gives a divisor that isn't zero.
    EXPECT_EQ(cards.largest(), 1);
}

// The path and count rules are checked on their own first, then through the roles of a card list
// that is bound to a model with a known home folder.
TEST(SmartOpportunitiesRules, PlacesMarkersAndCounts) {
    struct Hidden {
        std::string path;
        bool hidden;
    };
    // A component is hidden when it begins with a dot, at any depth. A dot inside a name, as in
    // "a.b" or "file.txt", doesn't count, and the root has no component to test.
    for (const Hidden& c : std::vector<Hidden>{{"/home/u/.cache/pip", true},
                                               {"/home/u/Projects/web", false},
                                               {"/home/u/a.b/c", false},
                                               {"/x/y/.git", true},
                                               {"/", false},
                                               {"/home/u/file.txt", false},
                                               {"/.hidden", true}}) {
        EXPECT_EQ(hasHiddenComponent(c.path), c.hidden) << c.path;
    }
    // Only 1 takes the singular key; 0 shares the plural one with 2 and 1,000.
    for (const auto& [count, key] : std::vector<std::pair<std::int64_t, std::string_view>>{
             {0, "files"}, {1, "ui.file.one"}, {2, "files"}, {1'000, "files"}}) {
        EXPECT_EQ(fileCountKey(count), key) << count;
    }

    // Declared before the model, so it is destroyed after it: the folder that holds the home and
    // the defaults file outlives the model that uses them.
    test::TempTree tree;
    const std::string home = tree.folder("home");
    app::AppEnvironment environment;
    environment.home = FileUrl::fromPath(home, true);
    // Every variable reads as unset and the defaults live in the temporary tree, so the result
    // doesn't depend on the machine or on the settings of whoever runs the test.
    environment.environment = [](std::string_view) { return std::nullopt; };
    environment.defaults = app::openUserDefaults(tree.url("defaults.json"));
    environment.loginItemStatus = [] { return platform::LoginItem::Status::notRegistered; };
    environment.makeServices = [](const app::AppEnvironment&) { return app::AppServices{}; };
    app::AppModel model(std::move(environment));
    OpportunityCards cards;
    // From here on the groups are set on the model alone. The list must pick them up by itself,
    // which is what the row counts below depend on.
    cards.setModel(&model);
    // The second path contains the whole home path but starts with "/srv", so a plain search and
    // replace of the home folder would wrongly shorten it.
    Stager::setOpportunities(
        model, {group("a", 10, 5, home + "/.cache/pip", 1), group("b", 30, 5, "/srv" + home, 1234)});
    ASSERT_EQ(cards.rowCount(), 2);
    EXPECT_EQ(role(cards, 0, OpportunityCards::displayLocationRole).toString(), "~/.cache/pip");
    // The location role keeps the full path; the abbreviation is for display and must not reach
    // code that needs the real place.
    EXPECT_EQ(role(cards, 0, OpportunityCards::locationRole).toString(),
              QString::fromStdString(home + "/.cache/pip"));
    EXPECT_TRUE(role(cards, 0, OpportunityCards::hiddenRole).toBool());
    EXPECT_EQ(role(cards, 0, OpportunityCards::filesKeyRole).toString(), "ui.file.one");
    // Only a leading home folder becomes "~".
    EXPECT_EQ(role(cards, 1, OpportunityCards::displayLocationRole).toString(),
              QString::fromStdString("/srv" + home));
    EXPECT_EQ(role(cards, 1, OpportunityCards::filesKeyRole).toString(), "files");
    EXPECT_FALSE(role(cards, 1, OpportunityCards::regenerableRole).toBool());
    // The rows follow the model's list.
    Stager::setOpportunities(model, {});
    EXPECT_EQ(cards.rowCount(), 0);
}

// Three lengths are tried against two lines of 200 pixels: one that fits a line, one that needs
// both, and one that fits neither. The texts are built by measuring or by plain excess, so no
// exact glyph width is assumed.
TEST(SmartOpportunitiesRules, TheGuidesLocationWrapsFirstThenShortensInTheMiddle) {
    QFont font;
    // A size in pixels keeps the text widths independent of the screen's resolution.
    font.setPixelSize(10);
    const QFontMetricsF metrics(font);
    const double width = 200;
    const QString shortPath = QStringLiteral("~/.cache/pip");
    EXPECT_EQ(elideMiddleLines(shortPath, font, width, 2), shortPath);

    // Longer than one line but within two: kept whole (it wraps).
    QString twoLines = QStringLiteral("~/Projects/");
    // Stops at the first text of at least 300 pixels. That is over one line of 200, and the last
    // short segment can't carry it as far as the 400 of two lines.
    while (metrics.horizontalAdvance(twoLines) < width * 1.5) {
        twoLines += QStringLiteral("abcdef/");
    }
    // (Allowed one line only, it would be shortened.)
    EXPECT_NE(elideMiddleLines(twoLines, font, width, 1), twoLines);
    EXPECT_EQ(elideMiddleLines(twoLines, font, width, 2), twoLines);

    // Far too long: both ends stay, "…" in the middle, and it fits two lines.
    QString longPath = QStringLiteral("~/start-of-the-path/");
    // Adds 350 characters, far more than two lines of this width hold at 10 pixels.
    for (int i = 0; i < 40; ++i) {
        longPath += QStringLiteral("folder%1/").arg(i);
    }
    longPath += QStringLiteral("the-end.bin");
    const QString shortened = elideMiddleLines(longPath, font, width, 2);
    // If nothing was shortened, the checks on the two ends and on the ellipsis would mean nothing,
    // so the test stops here.
    ASSERT_NE(shortened, longPath);
    EXPECT_TRUE(shortened.startsWith(QStringLiteral("~/start"))) << shortened.toStdString();
    EXPECT_TRUE(shortened.endsWith(QStringLiteral("the-end.bin"))) << shortened.toStdString();
    EXPECT_EQ(shortened.count(QChar(0x2026)), 1);
    // Shortening the result again changes nothing, which shows that the result itself fits in the
    // two lines.
    EXPECT_EQ(elideMiddleLines(shortened, font, width, 2), shortened);
    // It keeps as much as fits: a text only somewhat shorter than two full lines would have been kept.
    EXPECT_GT(metrics.horizontalAdvance(shortened), width * 1.6);
    // A surrogate pair is never cut in half.
    QString emoji;
    // Each of these characters takes two UTF-16 units, so 200 of them make 400 units, and a cut at
    // an odd position would split one.
    for (int i = 0; i < 200; ++i) {
        emoji += QString::fromUcs4(U"\U0001F600");
    }
    const QString cut = elideMiddleLines(emoji, font, width, 2);
    // Walks the units in pairs: a high surrogate must have its low one right after it, and both
    // are then skipped. A low one met on its own is the second half of a split pair.
    for (qsizetype i = 0; i < cut.size(); ++i) {
        if (cut.at(i).isHighSurrogate()) {
            // Fatal, because the next line reads position i + 1.
            ASSERT_LT(i + 1, cut.size());
            EXPECT_TRUE(cut.at(i + 1).isLowSurrogate());
            ++i;
        } else {
            EXPECT_FALSE(cut.at(i).isLowSurrogate()) << i;
        }
    }
}

// ---- The views over a real model ----

using testing::ViewFixture;

// Takes one window through three states in turn, changing the model alone. The order matters:
// groups and the loading flag are both set before the list is shown, so the first state has
// something to hide.
TEST(SmartOpportunitiesView, LoadingThenEmptyThenCards) {
    ViewFixture f;
    Stager::setOpportunities(*f.model, {group("a", 10, 5, "/a")});
    Stager::setLoadingOpportunities(*f.model, true);
    Stager::setSimulatorRuntimes(*f.model, {{"r1", "18.2", "22C150", "iOS", 5'000'000'000}});
    // The argument chooses the form: false is the full list, true the compact one.
    f.showList(false);
    auto& w = *f.window;
    // Loading: only the panel, and in full form the runtime card, even though groups are still held.
    EXPECT_TRUE(w.shown("opportunities.loading"));
    EXPECT_TRUE(w.shown("opportunities.runtimes"));
    for (const char* name : {"opportunities.empty", "opportunities.overview", "opportunities.estimate",
                             "opportunities.card.0"}) {
        EXPECT_FALSE(w.shown(name)) << name;
    }

    // The groups are emptied while loading is still on, so that ending the load leads straight to
    // the empty state and not to the card of the old group.
    f.replace({});
    Stager::setLoadingOpportunities(*f.model, false);
    EXPECT_TRUE(w.waitFor([&] { return w.shown("opportunities.empty"); }));
    EXPECT_FALSE(w.shown("opportunities.overview"));
    EXPECT_FALSE(w.shown("opportunities.estimate"));

    // Without runtimes the card takes no space.
    app::Stager::setSimulatorRuntimes(*f.model, {});
    // The two groups differ in everything the cards show: band, place under home or outside it,
    // hidden or not, one file or many, and size.
    f.replace({group("a", 10, 1234, f.home + "/.cache/a", 1), group("b", 40, 5, "/data/b", 1234)});
    // Fatal, since the checks below read the items of both cards.
    ASSERT_TRUE(w.waitFor([&] { return w.shown("opportunities.card.1"); }));
    EXPECT_FALSE(w.shown("opportunities.runtimes"));
    EXPECT_TRUE(w.shown("opportunities.overview"));
    EXPECT_EQ(w.text("opportunities.card.0.files"), "1 file");
    EXPECT_EQ(w.text("opportunities.card.1.files"), "1,234 files");
    EXPECT_EQ(w.text("opportunities.card.0.location"), "~/.cache/a");
    EXPECT_TRUE(w.shown("opportunities.card.0.hidden"));
    EXPECT_FALSE(w.shown("opportunities.card.1.hidden"));
    EXPECT_TRUE(w.shown("opportunities.header.0"));
    EXPECT_TRUE(w.shown("opportunities.header.1"));
    EXPECT_EQ(w.text("opportunities.header.1.title"), "Manual review: your files and dependencies");
    // The bar of the largest group is full, the other proportional.
    const double full = w.item("opportunities.card.0.bar")->width();
    EXPECT_DOUBLE_EQ(w.item("opportunities.card.0.bar.fill")->width(), full);
    // The fill is 5 / 1234 of the bar, about 0.4 percent: a bar 300 pixels wide would be filled
    // for about 1.2 pixels. The tolerance allows for rounding in the layout.
    EXPECT_NEAR(w.item("opportunities.card.1.bar.fill")->width(), full * 5 / 1234, 0.01);
    // The tile takes the band's colour; the estimate detail opens and closes.
    EXPECT_NE(w.find("opportunities.card.0.tile")->property("tint"),
              w.find("opportunities.card.1.tile")->property("tint"));
    // The detail is checked before the click too, so the test shows that the toggle opened it and
    // that it didn't start open.
    EXPECT_FALSE(w.shown("opportunities.estimate.detail"));
    w.click("opportunities.estimate.toggle");
    EXPECT_TRUE(w.shown("opportunities.estimate.detail"));
    EXPECT_EQ(w.text("opportunities.estimate.toggle"), "Show less");
}

// Three groups fit the compact form exactly, so there is nothing more to view and no button. With
// more groups the button appears and has to stay usable while the model is busy.
TEST(SmartOpportunitiesView, CompactFormShowsThreeCardsAndLeadsToTheFullList) {
    ViewFixture f;
    f.replace({group("a", 10, 9, "/a"), group("b", 10, 8, "/b"), group("c", 10, 7, "/c")});
    f.showList(true);
    auto& w = *f.window;
    EXPECT_TRUE(w.shown("opportunities.card.2"));
    EXPECT_FALSE(w.shown("opportunities.viewAll"));
    EXPECT_FALSE(w.shown("opportunities.runtimes"));

    std::vector<CleanupOpportunity> many;
    // More than a thousand groups, so that the count needs a thousands separator. The estimates
    // run from 2,000 down to 798 and stay positive.
    for (int i = 0; i < 1'203; ++i) {
        many.push_back(group("g" + std::to_string(i), 10, 2'000 - i, "/g"));
    }
    f.replace(many);
    ASSERT_TRUE(w.waitFor([&] { return w.shown("opportunities.viewAll"); }));
    // The fourth card isn't created at all, which is stronger than being hidden.
    EXPECT_EQ(w.find("opportunities.card.3"), nullptr);
    // The count is that of the whole list, not of the 1,200 groups left out.
    EXPECT_EQ(w.text("opportunities.viewAll.count"), "1,203");
    // Busy: the card buttons refuse, the view-all button, the estimate toggle and the disclosure do not.
    app::Stager::setScanning(*f.model, true);
    EXPECT_FALSE(f.enabled("opportunities.card.0.review"));
    EXPECT_FALSE(f.enabled("opportunities.card.0.select"));
    w.click("opportunities.card.0.impact.toggle");
    EXPECT_TRUE(w.find("opportunities.card.0.impact")->property("expanded").toBool());
    w.click("opportunities.estimate.toggle");
    EXPECT_TRUE(w.shown("opportunities.estimate.detail"));
    // The scan is still on here, so this also shows that moving to the full list is allowed while
    // busy.
    w.click("opportunities.viewAll");
    EXPECT_EQ(f.model->pageProperty(), "smart");
}

// The open state belongs to the group's id, not to its row and not to the group's other values.
TEST(SmartOpportunitiesView, ACardKeepsItsDisclosureWhileItsGroupStays) {
    ViewFixture f;
    f.replace({group("a", 10, 9, "/a"), group("b", 30, 8, "/b")});
    f.showList(false);
    auto& w = *f.window;
    w.click("opportunities.card.1.impact.toggle");
    ASSERT_TRUE(w.find("opportunities.card.1.impact")->property("expanded").toBool());
    // The list is replaced; "b" now stands first and keeps its state, the new group starts closed.
    f.replace({group("b", 10, 9, "/b"), group("c", 30, 8, "/c")});
    ASSERT_TRUE(w.waitFor([&] { return w.find("opportunities.card.0") != nullptr; }));
    // "b" moved from row 1 to row 0 and changed its priority and estimate, yet stays open. Had the
    // state stayed with the row, row 1 would be the open one.
    EXPECT_TRUE(w.find("opportunities.card.0.impact")->property("expanded").toBool());
    EXPECT_FALSE(w.find("opportunities.card.1.impact")->property("expanded").toBool());
    // A group that left and came back starts closed.
    f.replace({group("c", 10, 9, "/c")});
    // The list in between held only "c", so the state of "b" had to be dropped there and not just
    // hidden until "b" returns.
    f.replace({group("b", 10, 9, "/b")});
    ASSERT_TRUE(w.waitFor([&] { return w.find("opportunities.card.0") != nullptr; }));
    EXPECT_FALSE(w.find("opportunities.card.0.impact")->property("expanded").toBool());
}

// A model whose report has a scan index of `records`, with its opportunities.
void index(ViewFixture& f, const std::vector<FileRecord>& records) {
    ScanReport report;
    // Writes a real index file in the fixture's tree. The report has to point to it before the
    // groups are read, because the model looks up a group's files there when it is selected.
    report.indexURL = test::writeIndex(f.tree.url("catalog/index.sqlite3"), records);
    report.indexedFileCount = static_cast<std::int64_t>(records.size());
    Stager::setReport(*f.model, report);
    // The groups come from the same repository the model uses, so their ids match what a selection
    // asks for. It dereferences that repository, so callers build the fixture with true.
    f.replace(f.model->services().indexRepository->opportunities(*report.indexURL));
}

// Runs both buttons of one card against the same group: select opens the group and marks files,
// review opens it and marks nothing.
TEST(SmartOpportunitiesView, SelectAndReviewSelectsTheGroupButItsKeptCopy) {
    ViewFixture f(true);
    // The copy expected to be kept is "big", with the highest number, and it stands in the middle,
    // so keeping simply the first or last record would fail.
    std::vector<FileRecord> records{test::duplicateRecord(f.home + "/Pictures/mid", "g1", 5'000),
                                    test::duplicateRecord(f.home + "/Pictures/big", "g1", 9'000),
                                    test::duplicateRecord(f.home + "/Pictures/small", "g1", 1'000)};
    index(f, records);
    // Fatal, because the checks below take the first group by position.
    ASSERT_EQ(f.model->results()->opportunities().size(), 1u);
    f.showList(false);
    auto& w = *f.window;
    w.click("opportunities.card.0.select");
    EXPECT_EQ(f.model->pageProperty(), "smart");
    EXPECT_EQ(f.model->results()->resultFilter().opportunityID,
              f.model->results()->opportunities()[0].descriptor.id);
    // The page and the filter change at once with the click, but the selection may still be
    // running, so it is awaited before the selected paths are compared.
    ASSERT_TRUE(w.waitFor([&] { return !f.model->results()->selectingGroup(); }));
    EXPECT_EQ(f.model->results()->selected(),
              (std::set<std::string>{f.home + "/Pictures/mid", f.home + "/Pictures/small"}));

    // Review only opens the group.
    f.model->results()->clearSelection();
    // Going home first makes the page check below meaningful; the select button had already left
    // the model on "smart".
    f.model->navigate(app::AppPage::home);
    w.click("opportunities.card.0.review");
    EXPECT_EQ(f.model->pageProperty(), "smart");
    EXPECT_EQ(f.model->results()->resultFilter().opportunityID,
              f.model->results()->opportunities()[0].descriptor.id);
    EXPECT_FALSE(f.model->results()->selectingGroup());
    EXPECT_TRUE(f.model->results()->selected().empty());
}

// Cancels from inside the progress signal, at a fixed count. The number of selected files is then
// the same on a fast and on a slow machine.
TEST(SmartOpportunitiesView, ACancelledGroupSelectionKeepsWhatItSelected) {
    ViewFixture f(true);
    std::vector<FileRecord> records;
    // 1,200 files leave 700 still to do when the progress reads 500, so the cancel falls in the
    // middle of the work.
    for (int i = 0; i < 1'200; ++i) {
        records.push_back(
            test::cacheRecord(f.home + "/.cache/app/f" + std::to_string(i), f.home + "/.cache/app"));
    }
    index(f, records);
    f.showList(false);
    auto& w = *f.window;
    std::vector<std::int64_t> progress;
    // Starts as true, so the check at the end fails if the progress never reads 500 and the button
    // is never looked at.
    bool enabledWhileRunning = true;
    QObject::connect(f.model->results(), &app::ResultsArea::groupSelectionProgressChanged, f.model.get(),
                     [&] {
                         progress.push_back(f.model->results()->groupSelectionProgress());
                         if (f.model->results()->groupSelectionProgress() == 500) {
                             // While it runs the model is busy, so the card buttons refuse a second start.
                             enabledWhileRunning = f.enabled("opportunities.card.0.select");
                             f.model->results()->cancelGroupSelection();
                         }
                     });
    w.click("opportunities.card.0.select");
    // Keeps the event loop running while it waits, for up to 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model->results()->selectingGroup(); }, 20'000));
    ASSERT_FALSE(progress.empty());
    // No progress is reported after the cancel, and the selection holds exactly the 500 files
    // counted until then.
    EXPECT_EQ(progress.back(), 500);
    EXPECT_EQ(f.model->results()->selected().size(), 500u);
    // A cancel is the user's choice and isn't reported as an error.
    EXPECT_EQ(f.model->error(), std::nullopt);
    EXPECT_FALSE(enabledWhileRunning);
    EXPECT_TRUE(f.enabled("opportunities.card.0.select"));
}

// The guide must close at the choice while the selection goes on in the model, so the two ends are
// awaited one after the other.
TEST(CleanupSelectionGuide, ChoosingAGroupSelectsItAndCloses) {
    ViewFixture f(true);
    std::vector<FileRecord> records{test::duplicateRecord(f.home + "/Pictures/mid", "g1", 5'000),
                                    test::duplicateRecord(f.home + "/Pictures/big", "g1", 9'000)};
    index(f, records);
    f.show("property bool closed: false\n"
           "CleanupSelectionGuide { id: guide; model: root.model; onDismissed: root.closed = true;"
           " Component.onCompleted: open() }");
    auto& w = *f.window;
    ASSERT_TRUE(w.waitFor([&] { return w.shown("chooseCleanup.card.0.select"); }));
    EXPECT_FALSE(w.shown("chooseCleanup.empty"));
    // Return does nothing; busy disables the choice but not Done.
    w.key(Qt::Key_Return);
    EXPECT_FALSE(w.root()->property("closed").toBool());
    app::Stager::setScanning(*f.model, true);
    EXPECT_FALSE(f.enabled("chooseCleanup.card.0.select"));
    EXPECT_TRUE(f.enabled("chooseCleanup.done"));
    // Busy has to end before the click below, since the choice is disabled until then.
    app::Stager::setScanning(*f.model, false);

    w.click("chooseCleanup.card.0.select");
    EXPECT_EQ(f.model->pageProperty(), "smart");
    EXPECT_EQ(f.model->results()->resultFilter().opportunityID,
              f.model->results()->opportunities()[0].descriptor.id);
    EXPECT_TRUE(w.waitFor([&] { return w.root()->property("closed").toBool(); }));
    ASSERT_TRUE(w.waitFor([&] { return !f.model->results()->selectingGroup(); }));
    // Of the two copies only the smaller is selected; "big" is left out as the one to keep.
    EXPECT_EQ(f.model->results()->selected(), (std::set<std::string>{f.home + "/Pictures/mid"}));
}

// The model has no groups, so the guide shows its explanation in place of the list. Done stays
// available, and Escape reports the dismissal as well.
TEST(CleanupSelectionGuide, WithoutGroupsItExplainsAndEscapeCloses) {
    ViewFixture f;
    f.show("property bool closed: false\n"
           "CleanupSelectionGuide { model: root.model; onDismissed: root.closed = true; "
           "Component.onCompleted: open() }");
    auto& w = *f.window;
    ASSERT_TRUE(w.waitFor([&] { return w.shown("chooseCleanup.empty"); }));
    EXPECT_FALSE(w.shown("chooseCleanup.list"));
    EXPECT_TRUE(w.shown("chooseCleanup.done"));
    w.key(Qt::Key_Escape);
    EXPECT_TRUE(w.waitFor([&] { return w.root()->property("closed").toBool(); }));
}

} // namespace
} // namespace brivane::ui
