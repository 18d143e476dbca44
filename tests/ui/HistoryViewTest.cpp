// The history page: the chart's points and axis, the entry cards' texts, and the page itself.
#include "support/AppStager.h"
#include "ui/pages/history/HistoryPresenter.h"

#include "support/AppStager.h"
#include "ui/ToolPagesSupport.h"

#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using brivane::app::Stager;

namespace brivane::ui {
namespace {

using testing::ToolPage;

// Builds a scan entry dated back from now, at 86,400 seconds to the day. The file count is fixed
// at 1234, which the card test expects as "1,234 files", and the cleanup part stays empty, which
// marks the entry as a scan.
HistoryEntry scanEntry(double daysAgo, std::int64_t bytes, bool incomplete = false) {
    ScanSummary summary;
    summary.files = 1234;
    summary.logicalBytes = bytes;
    summary.incomplete = incomplete;
    return {platform::Uuid::random(), platform::Date::now().addingSeconds(-daysAgo * 86400), "scan", summary,
            std::nullopt};
}

// The entry takes its id and date from the report, so staging the entry's id as the active cleanup
// also names the report. Figures that are not set keep their defaults, which is why a card built
// from it shows zero bytes.
HistoryEntry cleanupEntry(double daysAgo, CleanupMode mode, bool inProgress = false) {
    CleanupReport report;
    report.id = platform::Uuid::random();
    report.date = platform::Date::now().addingSeconds(-daysAgo * 86400);
    report.mode = mode;
    if (inProgress) {
        report.inProgress = true;
    }
    return {report.id, report.date, "cleanup", std::nullopt, report};
}

// The arguments are the entry's id, the active cleanup's id and the outcome key. A matching id
// wins over any outcome, even a missing one. Two empty ids are equal but do not count as a match:
// with no outcome, they give the title of a scan.
TEST(HistoryPresenterTest, TitleKeys) {
    EXPECT_EQ(historyTitleKey("A", "A", QString("outcome.incomplete")), "outcome.running");
    EXPECT_EQ(historyTitleKey("B", "A", QString("outcome.trashed")), "outcome.trashed");
    EXPECT_EQ(historyTitleKey("", "", std::nullopt), "history.scan");
    EXPECT_EQ(historyTitleKey("A", "A", std::nullopt), "outcome.running");
}

TEST(HistoryPresenterTest, ByteAxisEndsOnRoundTicks) {
    struct Case {
        double low, high, minimum, maximum, step;
    };
    // Both ends move outward to a multiple of the step. In the first case 96.4 GB goes down to 96
    // and 104.3 GB up to 106, which makes six ticks 2 GB apart. In the last case the ends are put
    // in order first, then 3 goes down to 2 while 10 is already a multiple of 2.
    const Case cases[] = {
        {96.4e9, 104.3e9, 96e9, 106e9, 2e9}, // a 7.9 GB span in 2 GB steps
        {0, 1000, 0, 1000, 250},             // 2.5 is a round factor
        {5e9, 5e9, 4e9, 6e9, 2e9},           // flat: the line inside the range
        {0, 0, 0, 0.25, 0.25},               // nothing scanned yet still has a range
        {10, 3, 2, 10, 2},                   // given in either order
    };
    for (const auto& c : cases) {
        const ByteAxis axis = byteAxis(c.low, c.high);
        EXPECT_DOUBLE_EQ(axis.minimum, c.minimum) << c.low << " " << c.high;
        EXPECT_DOUBLE_EQ(axis.maximum, c.maximum) << c.low << " " << c.high;
        // This has to stop the test on failure, because the step is measured from the first two
        // ticks below.
        ASSERT_GE(axis.ticks.size(), 2u);
        EXPECT_DOUBLE_EQ(axis.ticks.front(), axis.minimum);
        EXPECT_DOUBLE_EQ(axis.ticks.back(), axis.maximum);
        // The tolerance grows with the step, since differences of large doubles carry rounding
        // errors: a 2 GB step may be off by 2 bytes, a step of 250 by far less than one.
        EXPECT_NEAR(axis.ticks[1] - axis.ticks[0], c.step, c.step * 1e-9);
        EXPECT_LE(axis.minimum, std::min(c.low, c.high));
        EXPECT_GE(axis.maximum, std::max(c.low, c.high));
    }
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // A fraction of a byte left over from tick arithmetic must not disturb the label. NaN and
    // 1e300 do not fit a 64-bit byte count, so they give an empty label instead of a converted
    // number.
    EXPECT_EQ(byteTickLabel(2.5e9 + 0.9, english), "2.5 GB");
    EXPECT_TRUE(byteTickLabel(std::numeric_limits<double>::quiet_NaN(), english).isEmpty());
    EXPECT_TRUE(byteTickLabel(1e300, english).isEmpty());
}

TEST(HistoryPresenterTest, ChartPointsAreTheScansOldestFirst) {
    ToolPage page("home");
    auto& model = page.model();
    // The history is staged newest first with cleanups in between. Dropping those and reversing
    // the rest gives 200, 100, 300. The sizes are out of order, so sorting by size instead of date
    // would fail.
    Stager::setHistory(model, {cleanupEntry(0, CleanupMode::trash), scanEntry(1, 300), scanEntry(3, 100),
                               cleanupEntry(4, CleanupMode::dryRun), scanEntry(5, 200)});
    const auto points = chartPoints(*model.results()->historyModel());
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].bytes, 200);
    EXPECT_EQ(points[1].bytes, 100);
    EXPECT_EQ(points[2].bytes, 300);
    EXPECT_LT(points[0].milliseconds, points[1].milliseconds);
    const DateAxis dates = dateAxis(points, QLocale(QLocale::English, QLocale::UnitedStates));
    // The axis reaches beyond the first and the last point, so neither sits on the edge of the
    // chart.
    EXPECT_LT(dates.minimum.toMSecsSinceEpoch(), points[0].milliseconds);
    EXPECT_GT(dates.maximum.toMSecsSinceEpoch(), points[2].milliseconds);
    EXPECT_FALSE(dates.format.contains("HH")); // four days: dates alone
}

TEST(HistoryViewTest, ChartOnlyFromTwoScansAndCardsShowTheirFigures) {
    ToolPage page("history");
    auto& shell = page.shell;
    auto& model = page.model();
    EXPECT_TRUE(shell.shown("history.empty"));

    // During start-up the loading panel stands in even for a loaded history.
    Stager::setInitializing(model, true);
    // Two scans would be enough for a chart, so its absence below comes from the start-up state
    // alone.
    Stager::setHistory(model, {scanEntry(1, 5'000'000'000), scanEntry(2, 4'000'000'000)});
    // The page is read without a wait afterwards, so pending events have to run first to bring it
    // up to date with the staged model.
    QCoreApplication::processEvents();
    EXPECT_TRUE(shell.shown("history.loading"));
    EXPECT_FALSE(shell.shown("history.chart"));
    EXPECT_FALSE(shell.shown("history.empty"));
    Stager::setInitializing(model, false);

    // One scan and any number of cleanups: no chart.
    const HistoryEntry trash = cleanupEntry(0, CleanupMode::trash);
    // The three entries take rows 0 to 2 in this order. The middle one is an incomplete scan,
    // which adds "Partial scan" after its file count.
    Stager::setHistory(model,
                       {trash, scanEntry(1, 5'000'000'000, true), cleanupEntry(2, CleanupMode::dryRun)});
    QCoreApplication::processEvents();
    EXPECT_FALSE(shell.shown("history.chart"));
    EXPECT_EQ(shell.text("history.entry.0.title"),
              model.t(QString::fromStdString(trash.cleanup->outcomeKey())));
    EXPECT_EQ(shell.text("history.entry.0.figure"), "Zero KB"); // a zero is still shown
    EXPECT_TRUE(shell.shown("history.entry.0.pending"));
    EXPECT_EQ(shell.text("history.entry.1.title"), "Scan");
    EXPECT_EQ(shell.text("history.entry.1.files"), QString::fromUtf8("1,234 files · Partial scan"));
    // A scan has no cleanup result to open, so its card offers no details.
    EXPECT_FALSE(shell.shown("history.entry.1.details"));
    // A dry run shows the word for a simulation where the trash entry shows its byte figure, and
    // it has no pending note.
    EXPECT_EQ(shell.text("history.entry.2.figure"), "Simulation");
    EXPECT_FALSE(shell.shown("history.entry.2.pending"));

    Stager::setHistory(model, {scanEntry(1, 5'000'000'000), cleanupEntry(2, CleanupMode::trash),
                               scanEntry(3, 4'000'000'000)});
    QCoreApplication::processEvents();
    EXPECT_TRUE(shell.shown("history.chart"));
    QObject* chart = shell.find("history.chart.view");
    ASSERT_NE(chart, nullptr);
    // Two points from three entries: the cleanup between the scans is not drawn.
    EXPECT_EQ(chart->property("pointCount").toInt(), 2);
    // 4 to 5 GB in steps of 0.25 GB, labelled as byte counts.
    const QStringList labels = chart->property("tickLabels").toStringList();
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_EQ(labels.front(), "4 GB");
    EXPECT_EQ(labels.back(), "5 GB");
}

TEST(HistoryViewTest, ARunningCleanupIsInProgressAndItsDetailsOpenItsResult) {
    ToolPage page("history");
    auto& shell = page.shell;
    auto& model = page.model();
    // The report carries the in-progress flag throughout. Only the active id decides the title:
    // while it matches, the operation is running, and once it is cleared, the same report reads as
    // unfinished.
    const HistoryEntry running = cleanupEntry(0, CleanupMode::trash, true);
    Stager::setHistory(model, {running});
    Stager::setActiveCleanupID(model, running.id);
    QCoreApplication::processEvents();
    EXPECT_EQ(shell.text("history.entry.0.title"), "Operation in progress");
    app::Stager::setActiveCleanupID(model, std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_EQ(shell.text("history.entry.0.title"), "Unfinished operation");

    shell.click("history.entry.0.details");
    QObject* view = shell.find("history.page");
    const QVariant selected = view->property("selectedReport");
    // Converting a variant of the wrong type would quietly yield a default report, so the type is
    // checked before the value is read.
    ASSERT_TRUE(selected.canConvert<CleanupReport>());
    EXPECT_EQ(selected.value<CleanupReport>().id, running.id);
    // The sheet has to be open before Escape is sent, or the key could reach the page behind it.
    ASSERT_TRUE(shell.waitFor([&] {
        QObject* sheet = shell.find("result.sheet");
        return sheet != nullptr && sheet->property("opened").toBool();
    }));
    // Closing the result clears the choice.
    shell.key(Qt::Key_Escape);
    // A cleared choice may come back from QML as an invalid variant or as a null one, and both
    // count.
    ASSERT_TRUE(shell.waitFor([&] {
        return !view->property("selectedReport").isValid() || view->property("selectedReport").isNull();
    }));
}

// A history of four whole scans and one partial one within eight minutes, as quick scans of a large
// tree leave it: sizes that rise and fall between points close in time.
std::vector<HistoryEntry> minutesOfScans() {
    // The last scan lies 475 seconds after this start, about two minutes before now, so no entry
    // is dated in the future.
    const platform::Date start = platform::Date::now().addingSeconds(-600);
    const struct {
        double seconds;
        std::int64_t bytes;
        std::int64_t files;
    } scans[] = {{0, 3'300'000'000, 1'000'025},
                 {20, 3'300'000'000, 1'000'025},
                 {60, 376'600'000, 153'189},
                 {440, 7'670'000'000, 4'924'375},
                 {475, 3'300'000'000, 1'000'027}};
    std::vector<HistoryEntry> entries;
    for (const auto& scan : scans) {
        ScanSummary summary;
        summary.files = scan.files;
        summary.logicalBytes = scan.bytes;
        // The table runs forward in time but a history is newest first, so each scan goes in at
        // the front. The scan of 4,924,375 files thereby ends up at index 1.
        entries.insert(entries.begin(), {platform::Uuid::random(), start.addingSeconds(scan.seconds), "scan",
                                         summary, std::nullopt});
    }
    return entries;
}

TEST(HistoryViewTest, TheChartGoesForwardInTimeWithEveryTickLabelledOnceAndCountsAreGrouped) {
    // Captures the default locale for the end of the test. The English one is set before the page
    // is built, so that its labels and counts are formatted with it from the start.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ToolPage page("history");
    auto& shell = page.shell;
    shell.window->resize(1220, 820);
    // The page is up while the scans come in, the first two twenty seconds apart: the chart is filled
    // again for each.
    const std::vector<HistoryEntry> entries = minutesOfScans();
    for (std::size_t shown = 2; shown <= entries.size(); ++shown) {
        SCOPED_TRACE(shown);
        // The oldest scans are at the back, so the last entries are taken: the first round shows
        // the scans at 0 and 20 seconds, and each further round adds the next newer one.
        const auto first = entries.end() - static_cast<std::ptrdiff_t>(shown);
        Stager::setHistory(page.model(), std::vector<HistoryEntry>(first, entries.end()));
        ASSERT_TRUE(testing::ShellFixture::waitFor([&] { return shell.shown("history.chart"); }));
        QObject* chart = shell.find("history.chart.view");
        ASSERT_NE(chart, nullptr);
        EXPECT_EQ(chart->property("pointCount").toInt(), static_cast<int>(shown));
        // The line joins the points straight, so that it never runs back in time between them.
        QObject* line = chart->property("lineSeries").value<QObject*>();
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->inherits("QLineSeries"));
        EXPECT_FALSE(line->inherits("QSplineSeries"));
        // Every tick of the byte axis carries its label, the top one included.
        QObject* bytes = chart->property("byteAxis").value<QObject*>();
        ASSERT_NE(bytes, nullptr);
        const QStringList ticks = chart->property("tickLabels").toStringList();
        ASSERT_GE(ticks.size(), 2);
        // Qt's category axis refuses a label that it already holds, so two ticks with the same
        // text would make its list shorter than the chart's own.
        EXPECT_EQ(bytes->property("categoriesLabels").toStringList(), ticks);
        // The date axis's labels are all different.
        QObject* dates = chart->property("dateAxis").value<QObject*>();
        ASSERT_NE(dates, nullptr);
        const qint64 from = dates->property("min").toDateTime().toMSecsSinceEpoch();
        const qint64 to = dates->property("max").toDateTime().toMSecsSinceEpoch();
        const int count = dates->property("tickCount").toInt();
        const QString format = dates->property("format").toString();
        // Two ticks at least, because the loop below divides by count - 1.
        ASSERT_GE(count, 2);
        QStringList labels;
        for (int i = 0; i < count; ++i) {
            // Works out the tick times by spacing them evenly from the minimum to the maximum:
            // with five ticks, the second lies a quarter of the way along. Multiplying before
            // dividing keeps the integer result exact to the millisecond.
            labels << QDateTime::fromMSecsSinceEpoch(from + (to - from) * i / (count - 1)).toString(format);
        }
        // A set drops repeats, so equal sizes mean that no label occurs twice. The first round is
        // the hard one: over about twenty seconds, a format without seconds could repeat itself.
        EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), labels.size())
            << labels.join(", ").toStdString();
    }
    // Gives the window time to draw before the picture is taken. The picture is only saved, and no
    // check depends on it.
    QTest::qWait(50);
    shell.window->grabWindow().save("/tmp/w36b-history-test.png");
    // The largest scan is 7.67 GB, so the top tick is rounded up to 8 GB.
    EXPECT_EQ(shell.find("history.chart.view")->property("tickLabels").toStringList().back(), "8 GB");
    // Counts are written with the locale's grouping.
    EXPECT_EQ(shell.text("history.entry.1.files"), QStringLiteral("4,924,375 files"));
    // The default locale belongs to the whole process, so it is put back for the tests that run
    // afterwards.
    QLocale::setDefault(previous);
}

} // namespace
} // namespace brivane::ui
