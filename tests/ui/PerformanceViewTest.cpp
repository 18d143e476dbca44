/*
 * Checks the performance page at two levels. The presenter tests call plain functions with fixed
 * figures and compare the texts, symbols and text keys they return. The view tests load the QML
 * page through PageFixture and follow a sample from its source to the screen: the figures come
 * from a fixture tree of proc files, the process rows from fixture.insights. Those tests change a
 * source while the page keeps sampling, then wait until the page shows the result. Changes to the
 * insights after the window is open are made under its mutex.
 */
#include "ui/pages/performance/PerformancePresenter.h"

#include "ui/PageFixture.h"
#include "ui/kit/DesignSystem.h"

#include <QTest>

#include <array>
#include <filesystem>

#include <gtest/gtest.h>

namespace brivane::ui {
namespace {

using testing::PageFixture;

// The em dash the presenter puts in place of a figure that has no reading.
const QString dash = QStringLiteral("\u2014");

// A translator that hands back the key itself, so the expectations below name text keys and don't
// depend on the wording of a language.
KeyText keys() {
    return [](std::string_view key) {
        return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    };
}

// Only memory pressure and thermal state vary between the tests; nullopt stands for no reading.
// The fixed figures come back in the expectations as "13%", "3.0 GiB" and "of 8.0 GiB".
ResourceSnapshot snapshot(std::optional<int> pressure, std::optional<platform::ThermalState> thermal) {
    ResourceSnapshot sample;
    sample.cpuFraction = 0.126;
    // The ull suffix makes the shift 64 bits wide: 3 << 30 is 3,221,225,472, which a 32-bit int
    // can't hold.
    sample.memoryUsed = 3ull << 30;
    sample.physicalMemory = 8ull << 30;
    sample.memoryPressure = pressure;
    sample.thermal = thermal;
    return sample;
}

// The plan has four lines in a fixed order. Each of the first three picks its key from one figure,
// and the login line stays the same whatever the figures are.
TEST(PerformancePresenterTest, TheReviewPlanFollowsTheFigures) {
    using platform::ThermalState;
    // The two metrics sit on either side of the limit: exactly lowDiskThreshold available still
    // gets the plain advice, one byte less gives the low-disk line.
    const StorageMetrics roomy{500'000'000'000, lowDiskThreshold, {}};
    const StorageMetrics tight{500'000'000'000, lowDiskThreshold - 1, {}};
    struct Case {
        std::optional<ResourceSnapshot> snapshot;
        std::optional<StorageMetrics> metrics;
        std::string_view memory, thermal, disk;
    };
    // Memory turns critical at pressure 4 but not at 1, at 2 or without a reading. Thermal turns
    // high at serious and critical, not at nominal or fair. A negative available figure, here -5,
    // still counts as low disk.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "performance.memory.advice", "performance.thermal.advice",
         "performance.disk.advice"},
        {snapshot(4, ThermalState::nominal), roomy, "performance.memory.critical",
         "performance.thermal.advice", "performance.disk.advice"},
        {snapshot(2, ThermalState::fair), tight, "performance.memory.advice", "performance.thermal.advice",
         "performance.disk.low"},
        {snapshot(1, ThermalState::serious), roomy, "performance.memory.advice", "performance.thermal.high",
         "performance.disk.advice"},
        {snapshot(std::nullopt, ThermalState::critical), StorageMetrics{0, -5, {}},
         "performance.memory.advice", "performance.thermal.high", "performance.disk.low"},
        // A machine without thermal sensors gives no reading: the advice, never a reassurance.
        {snapshot(1, std::nullopt), roomy, "performance.memory.advice", "performance.thermal.advice",
         "performance.disk.advice"},
    };
    for (const auto& c : cases) {
        const std::vector<PlanLine> expected = {{"memorychip", c.memory},
                                                {"thermometer.medium", c.thermal},
                                                {"internaldrive", c.disk},
                                                {"power", "performance.login.advice"}};
        // The expected keys are added to the message because a failure inside the loop would
        // otherwise not tell which case it came from.
        EXPECT_EQ(reviewPlan(c.snapshot, c.metrics), expected)
            << c.memory << " " << c.thermal << " " << c.disk;
    }
}

// Covers the formatting functions one by one first, then the cards and the tray readout that put
// such texts together.
TEST(PerformancePresenterTest, FiguresCardsAndTheTrayReadout) {
    EXPECT_EQ(cpuPercentText(std::nullopt), dash);
    // The argument is a fraction of 1: 0.126 is 12.6 percent and rounds to a whole 13.
    EXPECT_EQ(cpuPercentText(0.126), "13%");
    EXPECT_EQ(cpuPercentText(1.0), "100%");
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale spanish(QLocale::Spanish, QLocale::Spain);
    // Process figures arrive as percentages, not fractions, and keep one decimal. They may pass
    // 100, and 1250 is written without the group separator that English would otherwise put in.
    EXPECT_EQ(processCpuText(12.34, english), "12.3% CPU");
    EXPECT_EQ(processCpuText(250, english), "250.0% CPU");
    EXPECT_EQ(processCpuText(1250, english), "1250.0% CPU");
    EXPECT_EQ(processMemoryText(0.05, english), "0.1% RAM");
    // The window's Spanish writes its decimal comma here too, as in every other figure of the page.
    EXPECT_EQ(processCpuText(12.34, spanish), "12,3% CPU");
    EXPECT_EQ(processMemoryText(4.5, spanish), "4,5% RAM");
    EXPECT_EQ(thermalKey(platform::ThermalState::serious), "thermal.2");
    EXPECT_EQ(thermalKey(std::nullopt), "thermal.unavailable");

    // The first argument tells whether a snapshot was ever obtained, the second whether there is
    // an error. Only without a snapshot does the error decide between loading and error.
    EXPECT_EQ(readoutState(false, false), ReadoutState::loading);
    EXPECT_EQ(readoutState(false, true), ReadoutState::error);
    EXPECT_EQ(readoutState(true, true), ReadoutState::cards); // an error after a success is not shown

    // Dropping the CPU share while keeping the thermal state lets one list of cards show both a
    // missing and a present figure.
    ResourceSnapshot first = snapshot(1, platform::ThermalState::fair);
    first.cpuFraction.reset();
    const auto cards = resourceCards(first, std::nullopt, keys(), english);
    // Fatal on purpose: the checks below index up to card 5, which a shorter list doesn't have.
    ASSERT_EQ(cards.size(), 6u);
    EXPECT_EQ(cards[0], (MetricCard{"CPU", dash, "performance.cpu.detail", "cpu"}));
    // Memory is shown in binary units, so 3 x 2^30 bytes read as 3.0 GiB. Disk figures use decimal
    // units, as the 42 GB further down shows.
    EXPECT_EQ(cards[1].value, "3.0 GiB");
    EXPECT_EQ(cards[1].detail, "of 8.0 GiB");
    EXPECT_EQ(cards[2].title, "Swap");
    EXPECT_EQ(cards[4].value, "thermal.1");
    EXPECT_EQ(cards[4].detail, "performance.thermal.detail");
    // Without a reading the state is unavailable, and the detail says there is none.
    const auto unread = resourceCards(snapshot(1, std::nullopt), std::nullopt, keys(), english);
    EXPECT_EQ(unread[4], (MetricCard{"performance.thermal", "thermal.unavailable",
                                     "performance.thermal.unavailable", "thermometer.medium"}));
    EXPECT_EQ(cards[5], (MetricCard{"available", dash, "performance.disk.detail", "internaldrive"}));
    // Each symbol name is looked up in the design system, so a card with a mistyped name fails
    // here and not only on screen.
    for (const auto& card : cards) {
        EXPECT_TRUE(hasSymbol(card.symbol)) << card.symbol;
    }

    // With no metrics and no snapshot the labels remain and a dash takes the place of each figure.
    EXPECT_EQ(trayReadout(std::nullopt, std::nullopt, keys(), english),
              (TrayReadout{dash, "CPU " + dash, "performance.memory " + dash}));
    // The free space comes from the second figure, 42,000,000,000 bytes; the first, 1, has no
    // effect on the text.
    const TrayReadout full = trayReadout(StorageMetrics{1, 42'000'000'000, {}},
                                         snapshot(1, platform::ThermalState::nominal), keys(), english);
    EXPECT_EQ(full, (TrayReadout{"42 GB", "CPU 13%", "performance.memory 3.0 GiB"}));
    // The tooltip puts each text on a line of its own and adds the "available" label, which the
    // short disk text lacks.
    EXPECT_EQ(trayToolTip(full, keys()), "Keldrun\navailable 42 GB\nCPU 13%\nperformance.memory 3.0 GiB");
}

// The page sits in a Loader so that a test can make it go away by setting "active" to false on the
// object named "holder". The small sampleInterval lets several samples fall within the waits of
// the tests.
const QByteArray performancePage = R"(
    Loader {
        objectName: "holder"
        anchors.fill: parent
        sourceComponent: PerformanceView { model: root.model; sampleInterval: 60 }
    }
)";

// Follows the sampler over the life of the page: a first sample without a CPU share, later ones
// with it, and silence once the page is unloaded.
TEST(PerformanceViewTest, TheSamplerTicksWhileThePageIsShownAndStopsWhenItGoes) {
    PageFixture fixture;
    fixture.insights->rows = {{42, "/usr/lib/some/very/long/path/of/a/helper-process-name", 250.0, 12.34}};
    auto view = fixture.window(performancePage, 1100, 2200);
    // The first sample has no CPU share; the next, after the counters moved, has one.
    ASSERT_TRUE(testing::showsSoon(*view, "readout.card.0"));
    EXPECT_EQ(view->find("readout.card.0")->property("value").toString(), dash);
    // The counters in proc/stat only grow, so a CPU share needs the difference between two
    // samples. These values are chosen so that half of the time added since the fixture's first
    // counters is busy, hence 50%.
    fixture.tree.file("proc/stat", "cpu  150 0 150 900 0 0 0 0 0 0\n");
    ASSERT_TRUE(
        view->waitFor([&] { return view->find("readout.card.0")->property("value").toString() == "50%"; }));
    // Three calls show that sampling repeats by itself and isn't a single reading made when the
    // page opens.
    ASSERT_TRUE(view->waitFor([&] { return fixture.insights->processCalls >= 3; }));
    // Guards the dereference of the optional snapshot in the next check.
    ASSERT_TRUE(fixture.model->insight()->resourceSnapshot());
    // The expected text is computed from the snapshot the model holds, with the default locale, so
    // the check compares page and model and not a fixed number.
    EXPECT_EQ(view->find("readout.card.1")->property("value").toString(),
              memoryBytes(fixture.model->insight()->resourceSnapshot()->memoryUsed, QLocale()));
    EXPECT_TRUE(testing::showsSoon(*view, "performance.process.0"));

    // The page goes: no further sample.
    view->find("holder")->setProperty("active", false);
    // The first wait lets a sample that was already under way finish. Without it that sample could
    // raise the count after it is read and fail the test for no reason.
    QTest::qWait(100);
    const int calls = fixture.insights->processCalls;
    QTest::qWait(300);
    EXPECT_EQ(fixture.insights->processCalls, calls);
}

// The list shows the area's processes as each sample replaces them: new rows with their texts, and
// no row left over from a longer list.
TEST(PerformanceViewTest, TheProcessListFollowsEachSample) {
    PageFixture fixture;
    fixture.insights->rows = {{42, "helper", 250.0, 12.34}, {7, "worker", 1.0, 0.05}};
    auto view = fixture.window(performancePage, 1100, 2200);
    // Waiting for the second row makes sure both rows exist before their texts are read.
    ASSERT_TRUE(testing::showsSoon(*view, "performance.process.1"));
    const std::vector<std::array<QString, 4>> first = {
        {"performance.process.0", "helper", "250.0% CPU", "12.3% RAM"},
        {"performance.process.1", "worker", "1.0% CPU", "0.1% RAM"}};
    // The texts inside a row carry the row's object name plus a suffix, such as
    // "performance.process.0.cpu".
    for (const auto& [row, name, cpu, memory] : first) {
        EXPECT_EQ(view->text(row + ".name"), name);
        EXPECT_EQ(view->text(row + ".cpu"), cpu);
        EXPECT_EQ(view->text(row + ".memory"), memory);
    }

    {
        // Sampling may read the rows while the test replaces them, so the swap happens under the
        // mutex. The block ends before the wait below, so the lock isn't held while the page takes
        // its next sample.
        std::lock_guard lock(fixture.insights->mutex);
        fixture.insights->rows = {{9, "compiler", 99.5, 40.0}};
    }
    // Row 0 exists already, so the wait is for its new name and not merely for its presence.
    ASSERT_TRUE(view->waitFor([&] { return view->text("performance.process.0.name") == "compiler"; }));
    EXPECT_EQ(view->text("performance.process.0.cpu"), "99.5% CPU");
    EXPECT_EQ(view->text("performance.process.0.memory"), "40.0% RAM");
    // Uses find and not shown: the old second row has to be gone from the object tree, not just
    // hidden.
    EXPECT_EQ(view->find("performance.process.1"), nullptr);
}

// The readout and the process list fail separately, one through the missing proc/meminfo, the
// other through the insights flag. The test breaks both, repairs both, then breaks only the
// readout again.
TEST(PerformanceViewTest, FailuresShowUntilASampleSucceeds) {
    PageFixture fixture;
    // Removed before the window is built, so that no sample can succeed first; a snapshot from an
    // earlier success would keep the cards up in place of the error.
    std::filesystem::remove(fixture.tree.path("proc/meminfo"));
    fixture.insights->processesFail = true;
    auto view = fixture.window(performancePage, 1100, 2200);
    ASSERT_TRUE(testing::showsSoon(*view, "readout.error"));
    EXPECT_TRUE(testing::showsSoon(*view, "performance.processes.error"));

    fixture.tree.file("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 500 kB\n");
    {
        std::lock_guard lock(fixture.insights->mutex);
        fixture.insights->processesFail = false;
        fixture.insights->rows = {{7, "worker", 1.0, 2.0}};
    }
    // One condition covers both areas, since they need not recover in the same sample.
    ASSERT_TRUE(
        view->waitFor([&] { return view->shown("readout.cards") && view->shown("performance.process.0"); }));
    EXPECT_FALSE(view->shown("readout.error"));
    EXPECT_FALSE(view->shown("performance.processes.error"));

    // A later failure keeps the cards.
    std::filesystem::remove(fixture.tree.path("proc/meminfo"));
    // The page is expected not to change, so the wait watches the model's error instead. Without
    // it the checks below could pass before any failing sample had run.
    ASSERT_TRUE(
        view->waitFor([&] { return !fixture.model->insight()->resourceError().value_or("").empty(); }));
    EXPECT_TRUE(testing::showsSoon(*view, "readout.cards"));
    EXPECT_FALSE(view->shown("readout.error"));
}

// The readout's and the process list's failures show the core's message in the window's language.
TEST(PerformanceViewTest, FailuresShowTheCoreMessageInSpanish) {
    // The fixture's language is the only difference from the setup of the previous test; the texts
    // are compared in full, so a message left in English fails.
    PageFixture fixture("es");
    std::filesystem::remove(fixture.tree.path("proc/meminfo"));
    fixture.insights->processesFail = true;
    auto view = fixture.window(performancePage, 1100, 2200);
    ASSERT_TRUE(testing::showsSoon(*view, "readout.error"));
    ASSERT_TRUE(testing::showsSoon(*view, "performance.processes.error"));
    EXPECT_EQ(view->text("readout.error"), QString::fromUtf8("No se pudieron leer las cifras de memoria."));
    EXPECT_EQ(view->text("performance.processes.error"),
              QString::fromUtf8("El volumen o la carpeta no están disponibles."));
}

// Clicks the six shortcuts in order and compares the calls the fake workspace recorded, order
// included. Shortcuts 1 to 4 all lead to the storage settings.
TEST(PerformanceViewTest, ShortcutsOpenTheDesktopTools) {
    PageFixture fixture;
    auto view = fixture.window(performancePage, 1100, 2200);
    for (int index = 0; index < 6; ++index) {
        testing::clickSoon(*view, QStringLiteral("performance.tool.%1").arg(index));
    }
    ASSERT_TRUE(view->waitFor([&] { return fixture.workspace->calls.size() >= 6; }));
    const std::vector<std::string> expected = {"application com.apple.ActivityMonitor",
                                               "settings storage",
                                               "settings storage",
                                               "settings storage",
                                               "settings storage",
                                               "application com.apple.DiskUtility"};
    EXPECT_EQ(fixture.workspace->calls, expected);
}

} // namespace
} // namespace brivane::ui
