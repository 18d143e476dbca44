#include "support/AppStager.h"
#include "ui/pages/home/DashboardPresenter.h"

#include "support/AppStager.h"
#include "ui/PageFixture.h"
#include "ui/ViewGeometry.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

using brivane::app::Stager;

namespace brivane::ui {
namespace {

using testing::PageFixture;

const QString dash = QStringLiteral("\u2014");

TEST(DashboardPresenterTest, StorageFiguresAndTheUsedFraction) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    struct Case {
        std::optional<StorageMetrics> metrics;
        StorageFigures figures;
    };
    const Case cases[] = {
        {std::nullopt, {dash, dash, dash, 0, {}}},
        // Used is what the file system counts (total less all free blocks); a reserve of 167 GB for
        // the administrator is said apart, a reserve under 1% of the capacity is not.
        {StorageMetrics{400'000'000'000, 170'000'000'000, {}, 337'000'000'000},
         {"170 GB", "400 GB", "63 GB", 0.1575, "167 GB"}},
        {StorageMetrics{500'000'000'000, 100'000'000'000, {}, 104'000'000'000},
         {"100 GB", "500 GB", "396 GB", 0.792, {}}},
        {StorageMetrics{500'000'000'000, 100'000'000'000, {}, 105'000'000'000},
         {"100 GB", "500 GB", "395 GB", 0.79, "5 GB"}},
        {StorageMetrics{500'000'000'000, 125'000'000'000, {}}, {"125 GB", "500 GB", "375 GB", 0.75}},
        // More available than the capacity: nothing used, an empty bar.
        {StorageMetrics{100'000'000'000, 150'000'000'000, {}}, {"150 GB", "100 GB", "Zero KB", 0}},
        {StorageMetrics{0, 0, {}}, {"Zero KB", "Zero KB", "Zero KB", 0}},
        // A full volume fills the bar.
        {StorageMetrics{100'000'000'000, 0, {}}, {"Zero KB", "100 GB", "100 GB", 1}},
        // A negative available figure must neither overflow nor overfill.
        {StorageMetrics{INT64_MAX, -10, {}},
         {"-10 bytes", byteCount(INT64_MAX, english), byteCount(INT64_MAX, english), 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storageFigures(c.metrics, english), c.figures)
            << (c.metrics ? c.metrics->total : -1) << " / " << (c.metrics ? c.metrics->available : -1);
    }
}

TEST(DashboardPresenterTest, BranchesOutcomeStripAndSummaryLine) {
    EXPECT_EQ(dashboardBranch(true, false, true), DashboardBranch::scanning);  // a scan wins over start-up
    EXPECT_EQ(dashboardBranch(false, true, false), DashboardBranch::scanning); // so does its finish
    EXPECT_EQ(dashboardBranch(false, false, true), DashboardBranch::startup);
    EXPECT_EQ(dashboardBranch(false, false, false), DashboardBranch::idle);

    EXPECT_EQ(outcomeStrip("last.simulation"), (OutcomeStrip{"eye", "ui.last.simulation"}));
    EXPECT_EQ(outcomeStrip("last.trash"), (OutcomeStrip{"trash", "ui.last.trash"}));
    EXPECT_EQ(outcomeStrip("anything else"), (OutcomeStrip{"trash", "ui.last.trash"}));

    ScanReport report;
    report.indexedFileCount = 1234567;
    report.date = Date::fromUnixSeconds(1'800'000'000);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The time of day only, in the short form: no date in it.
    const QTime time = QDateTime::fromSecsSinceEpoch(1'800'000'000).toLocalTime().time();
    EXPECT_EQ(reportSummaryLine(app::ReportSummary(report), "files examined", english),
              QStringLiteral("1,234,567 files examined \u00B7 ") +
                  english.toString(time, QLocale::ShortFormat));
}

ScanReport reportWith(bool cancelled, std::optional<std::int64_t> denied) {
    ScanReport report;
    report.id = Uuid::random();
    report.date = Date::now();
    report.cancelled = cancelled;
    report.accessDeniedCount = denied;
    return report;
}

const QByteArray dashboard = R"(
    DashboardView { anchors.fill: parent; model: root.model }
)";

TEST(DashboardViewTest, TheScanButtonsWriteTheirScopeAndAreDisabledWhileBusy) {
    PageFixture fixture;
    auto view = fixture.window(dashboard);
    Stager::setScanScope(*fixture.model, ScanScope::selectedFolders);
    ASSERT_TRUE(testing::showsSoon(*view, "home.scan.junk"));
    EXPECT_TRUE(testing::showsSoon(*view, "home.firstRun"));
    EXPECT_FALSE(view->shown("home.smart"));

    testing::clickSoon(*view, "home.scan.junk");
    EXPECT_EQ(fixture.model->scan()->scanScope(), ScanScope::userJunk);
    // A first scan is asked for at once: there is no access to grant first.
    EXPECT_FALSE(fixture.model->scan()->showAccessGuide());
    fixture.model->scan()->cancelScan();
    ASSERT_TRUE(view->waitFor([&] { return !fixture.model->busy(); }));
    testing::clickSoon(*view, "home.scan.full");
    EXPECT_EQ(fixture.model->scan()->scanScope(), ScanScope::startupDisk);
    EXPECT_FALSE(fixture.model->scan()->showAccessGuide());
    fixture.model->scan()->cancelScan();
    ASSERT_TRUE(view->waitFor([&] { return !fixture.model->busy(); }));

    // Busy: both refuse, and the scope stays.
    app::Stager::setCleaning(*fixture.model, true);
    Stager::setScanScope(*fixture.model, ScanScope::selectedFolders);
    testing::clickSoon(*view, "home.scan.junk");
    testing::clickSoon(*view, "home.scan.full");
    EXPECT_EQ(fixture.model->scan()->scanScope(), ScanScope::selectedFolders);
    EXPECT_FALSE(fixture.model->scan()->showAccessGuide());
    app::Stager::setCleaning(*fixture.model, false);

    // A running scan replaces the buttons with the smart-cleanup button and the scan panels.
    app::Stager::setFinishingScan(*fixture.model, true);
    EXPECT_FALSE(view->shown("home.scan.junk"));
    EXPECT_TRUE(testing::showsSoon(*view, "home.scanActivity"));
    EXPECT_TRUE(testing::showsSoon(*view, "home.scanWait"));
    EXPECT_FALSE(view->shown("home.firstRun"));
    testing::clickSoon(*view, "home.smart");
    EXPECT_EQ(fixture.model->page(), app::AppPage::smart);
}

TEST(DashboardViewTest, TheIdlePageFollowsTheReportAndTheLastOutcome) {
    PageFixture fixture;
    auto view = fixture.window(dashboard);
    app::Stager::setMetrics(*fixture.model, StorageMetrics{1'000'000'000'000, 250'000'000'000, {}});
    EXPECT_EQ(view->text("home.available"), "250 GB");
    EXPECT_EQ(view->text("home.used"), "Used 750 GB");
    ASSERT_TRUE(view->waitFor([&] { return view->item("home.bar")->width() > 0; }));
    EXPECT_NEAR(view->item("home.bar.fill")->width(), view->item("home.bar")->width() * 0.75, 0.5);
    EXPECT_FALSE(view->shown("home.outcome"));

    app::Stager::setLastOutcomeExplanation(*fixture.model, "last.simulation");
    ASSERT_TRUE(testing::showsSoon(*view, "home.outcome"));
    EXPECT_EQ(view->find("home.outcome.symbol")->property("symbol").toString(), "eye");
    testing::clickSoon(*view, "home.outcome.history");
    EXPECT_EQ(fixture.model->page(), app::AppPage::history);

    Stager::setReport(*fixture.model, reportWith(true, 0));
    EXPECT_FALSE(view->shown("home.firstRun"));
    EXPECT_TRUE(testing::showsSoon(*view, "home.results"));
    EXPECT_TRUE(testing::showsSoon(*view, "home.partial"));
    EXPECT_TRUE(view->text("home.results.summary").startsWith("0 files examined"));
    Stager::setReport(*fixture.model, reportWith(false, 3));
    EXPECT_FALSE(view->shown("home.partial"));

    // The results button goes through navigation, which resets the filter on the way.
    ResultFilter filter;
    filter.query = "old";
    Stager::setResultFilter(*fixture.model, filter);
    testing::clickSoon(*view, "home.results.open");
    EXPECT_EQ(fixture.model->page(), app::AppPage::smart);
    EXPECT_EQ(fixture.model->results()->resultFilter(), ResultFilter{});

    // Start-up hides the idle page and disables the scans.
    Stager::setInitializing(*fixture.model, true);
    EXPECT_TRUE(testing::showsSoon(*view, "home.startup"));
    EXPECT_FALSE(view->shown("home.results"));
    EXPECT_FALSE(view->item("home.scan.junk")->isEnabled());
}

// A card that goes and comes back (the folder explorer closed and opened again) is built once more,
// with the model, and no second copy without it appears beside it.
TEST(DashboardViewTest, ACardShownAgainIsBuiltOnceWithTheModel) {
    PageFixture fixture;
    auto view = fixture.window(dashboard);
    Stager::setReport(*fixture.model, reportWith(false, 2));
    ASSERT_TRUE(testing::showsSoon(*view, "home.explore"));
    QObject* home = view->find("home");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        home->setProperty("exploreFolders", true);
        const QList<QObject*> states = home->findChildren<QObject*>("explorer.state");
        ASSERT_EQ(states.size(), 1);
        EXPECT_EQ(states.front()->property("model").value<QObject*>(), fixture.model.get());
        EXPECT_TRUE(testing::showsSoon(*view, "home.explorer"));
        home->setProperty("exploreFolders", false);
        ASSERT_TRUE(view->waitFor([&] { return !view->shown("home.explorer"); }));
        // The closed explorer goes when the loop next deletes what was left to it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The whole window at the size it opens at, with the home page shown.
const QByteArray shell = R"(
    ContentView { anchors.fill: parent; model: root.model }
)";

CleanupOpportunity groupAt(int index) {
    CleanupOpportunity opportunity;
    opportunity.descriptor.id = "group" + std::to_string(index);
    opportunity.descriptor.titleKey = "opportunity.toolCache";
    opportunity.descriptor.consequenceKey = "reason.toolCache";
    opportunity.descriptor.location =
        platform::FileUrl::fromPath("/data/group" + std::to_string(index), true);
    opportunity.descriptor.category = FileCategory::developer;
    opportunity.descriptor.risk = RiskLevel::assisted;
    opportunity.descriptor.priority = 10;
    opportunity.files = 3;
    opportunity.logicalBytes = 1'000'000 - index;
    opportunity.allocatedEstimate = 1'000'000 - index;
    return opportunity;
}

TEST(DashboardViewTest, WhileAScanRunsTheStorageCardShowsItsTitleNoteAndButtonApart) {
    for (const char* language : {"en", "es"}) {
        SCOPED_TRACE(language);
        PageFixture fixture(language);
        auto view = fixture.window(shell, 1220, 820);
        app::Stager::setMetrics(*fixture.model, StorageMetrics{1'000'000'000'000, 250'000'000'000, {}});
        ASSERT_TRUE(testing::showsSoon(*view, "home.scan.junk"));
        QTest::qWait(300);
        // The steps of a scan's start, in the model's order.
        Stager::setReport(*fixture.model, std::nullopt);
        Stager::setOpportunities(*fixture.model, {});
        Stager::setScanStartedAt(*fixture.model, Date::now());
        Stager::setScanning(*fixture.model, true);
        Stager::setCancellingScan(*fixture.model, false);
        Stager::setPaused(*fixture.model, false);
        Stager::setProgress(*fixture.model, ScanProgress{});

        // What a person reads in the card's right column, and the scan card's own header below it.
        const QStringList names = {"home.scan.title", "home.scan.running", "home.smart",
                                   "scan.title",      "scan.pause",        "scan.cancel"};
        ASSERT_TRUE(view->waitFor([&] {
            return std::all_of(names.begin(), names.end(),
                               [&](const QString& name) { return view->seen(name, true); });
        }));
        QTest::qWait(30);
        for (int a = 0; a < names.size(); ++a) {
            EXPECT_TRUE(view->seen(names[a], true)) << names[a].toStdString();
            for (int b = a + 1; b < names.size(); ++b) {
                EXPECT_FALSE(testing::overlap(testing::sceneRect(view->item(names[a])),
                                              testing::sceneRect(view->item(names[b]))))
                    << names[a].toStdString() << " is drawn over " << names[b].toStdString();
            }
        }
        // Top to bottom: the title, the running note, then the button.
        EXPECT_LE(testing::sceneRect(view->item("home.scan.title")).bottom(),
                  testing::sceneRect(view->item("home.scan.running")).top());
        EXPECT_LE(testing::sceneRect(view->item("home.scan.running")).bottom(),
                  testing::sceneRect(view->item("home.smart")).top());
        testing::clickSoon(*view, "home.smart");
        EXPECT_EQ(fixture.model->page(), app::AppPage::smart);
    }
}

TEST(DashboardViewTest, TheFolderDisclosureLiesInsideTheScrolledPageAndOpensOnTheFirstClick) {
    PageFixture fixture;
    auto view = fixture.window(shell, 1220, 820);
    ScanReport report = reportWith(false, 2);
    Stager::setReport(*fixture.model, report);
    std::vector<CleanupOpportunity> groups;
    for (int i = 0; i < 5; ++i) {
        groups.push_back(groupAt(i));
    }
    Stager::setOpportunities(*fixture.model, groups);
    ASSERT_TRUE(testing::showsSoon(*view, "home.explore.toggle"));
    QTest::qWait(50);

    // The page is longer than the window: scrolled to its end, the disclosure lies wholly inside it,
    // with the page's padding below it.
    testing::scrollToEnd(view->item("home.scroll"));
    ASSERT_GT(testing::scrolled(view->item("home.scroll")), 0.0) << "the page should need scrolling";
    EXPECT_TRUE(view->seen("home.explore.toggle", true));
    const QRectF page = testing::sceneRect(view->item("home.scroll"));
    EXPECT_LE(testing::sceneRect(view->item("home.explore.toggle")).bottom(), page.bottom() - 20);

    // One click opens it.
    view->click("home.explore.toggle");
    EXPECT_TRUE(view->waitFor([&] { return view->find("home")->property("exploreFolders").toBool(); }));
    EXPECT_TRUE(testing::showsSoon(*view, "home.explorer"));
}

TEST(DashboardViewTest, TheFirstRunStepsSitSideBySideAtTheirOwnWidth) {
    PageFixture fixture;
    auto view = fixture.window(shell, 1220, 820);
    ASSERT_TRUE(view->waitFor([&] { return view->seen("home.step.2", true); }));
    QTest::qWait(30);
    // Each step is as wide as its symbol and text, 20 points from the next, not a third of the card.
    for (int i = 0; i < 2; ++i) {
        const QRectF step = testing::sceneRect(view->item(QStringLiteral("home.step.%1").arg(i)));
        const QRectF next = testing::sceneRect(view->item(QStringLiteral("home.step.%1").arg(i + 1)));
        EXPECT_NEAR(next.left() - step.right(), 20.0, 1.0) << "step " << i;
        EXPECT_LT(step.width(), 120.0) << "step " << i;
    }
}

} // namespace
} // namespace brivane::ui
