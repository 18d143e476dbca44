/*
 * Drives the tray extra over a fixture model and a real QML engine, without needing a desktop
 * tray. The extra is given three callbacks, in this order: show the main window, quit, and tell
 * whether a tray exists. The tests count the first two and answer the third themselves, then
 * change the model, trigger menu actions or open the popup and look at what came out. Model,
 * engine and counters are declared before the extra, so they outlive it.
 */
#include "ui/shell/MenuBarExtra.h"
#include "support/AppStager.h"

#include "support/AppStager.h"
#include "ui/PageFixture.h"

#include <QAction>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using brivane::app::Stager;

namespace brivane::ui {
namespace {

using testing::PageFixture;

// Finds a menu entry by its object name, which does not depend on the language of its label. A
// missing entry is recorded as a failure and gives null.
QAction* action(MenuBarExtra& extra, const char* name) {
    for (QAction* candidate : extra.menu().actions()) {
        if (candidate->objectName() == QLatin1String(name)) {
            return candidate;
        }
    }
    ADD_FAILURE() << "no menu action " << name;
    return nullptr;
}

TEST(MenuBarExtraTest, TheIconFollowsTheSettingOnlyWhereATrayExists) {
    PageFixture fixture;
    QQmlApplicationEngine engine;
    configureEngine(engine);
    bool tray = true;
    Stager::setMenuBarEnabled(*fixture.model, true);
    MenuBarExtra extra(*fixture.model, engine, {{}, {}, [&] { return tray; }});
    EXPECT_TRUE(extra.iconShown());
    Stager::setMenuBarEnabled(*fixture.model, false);
    EXPECT_FALSE(extra.iconShown());
    Stager::setMenuBarEnabled(*fixture.model, true);
    EXPECT_TRUE(extra.iconShown());

    // Without a tray nothing is shown, and the setting still changes freely.
    tray = false;
    // The setting is switched off and on again because the extra looks at the tray anew when the
    // setting changes.
    Stager::setMenuBarEnabled(*fixture.model, false);
    Stager::setMenuBarEnabled(*fixture.model, true);
    EXPECT_FALSE(extra.iconShown());
    EXPECT_TRUE(fixture.model->settings()->menuBarEnabled());
}

TEST(MenuBarExtraTest, TheMenuOpensPagesAndQuitsThroughTheOneWayOut) {
    PageFixture fixture;
    QQmlApplicationEngine engine;
    configureEngine(engine);
    int shown = 0;
    int quits = 0;
    MenuBarExtra extra(*fixture.model, engine, {[&] { ++shown; }, [&] { ++quits; }, [] { return false; }});

    // Before any reading arrives, each value is shown as a dash.
    EXPECT_EQ(extra.toolTip(), QStringLiteral("Keldrun\nAvailable \u2014\nCPU \u2014\nMemory \u2014"));
    app::Stager::setMetrics(*fixture.model, StorageMetrics{100'000'000'000, 42'000'000'000, {}});
    // Sizes use decimal units: 42,000,000,000 bytes read as 42 GB.
    EXPECT_TRUE(extra.toolTip().contains("Available 42 GB")) << extra.toolTip().toStdString();

    ResultFilter kept;
    kept.query = "kept";
    Stager::setResultFilter(*fixture.model, kept);
    action(extra, "menu.performance")->trigger();
    EXPECT_EQ(fixture.model->page(), app::AppPage::performance);
    // Entering the performance page leaves the results filter alone.
    EXPECT_EQ(fixture.model->results()->resultFilter().query, "kept");
    action(extra, "menu.security")->trigger();
    EXPECT_EQ(fixture.model->page(), app::AppPage::security);
    action(extra, "menu.open")->trigger();
    EXPECT_EQ(fixture.model->page(), app::AppPage::security);
    // Performance, security and open each bring up the window once, which makes 3. Open does so
    // without changing the page.
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(quits, 0);
    action(extra, "menu.quit")->trigger();
    EXPECT_EQ(quits, 1);
}

TEST(MenuBarExtraTest, ThePopupSamplesWhileShownAndItsQuitTakesTheSamePath) {
    PageFixture fixture;
    QQmlApplicationEngine engine;
    configureEngine(engine);
    int quits = 0;
    MenuBarExtra extra(*fixture.model, engine, {[] {}, [&] { ++quits; }, [] { return false; }});
    extra.togglePopup();
    QQuickWindow* popup = extra.popup();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    QObject* sampler = popup->findChild<QObject*>("menubar.sampler");
    ASSERT_NE(sampler, nullptr);
    // The sampler takes its first sample after the popup is shown, so the test allows it up to two
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sampler->property("samplesTaken").toInt() >= 1; }, 2000));
    // The tray samples without the process list.
    EXPECT_EQ(fixture.insights->processCalls, 0);
    ASSERT_TRUE(fixture.model->insight()->resourceSnapshot());
    QObject* cpu = popup->findChild<QObject*>("menubar.cpu");
    ASSERT_NE(cpu, nullptr);
    // The very first sample has no CPU share.
    EXPECT_EQ(cpu->property("text").toString(), QStringLiteral("CPU \u2014"));
    EXPECT_TRUE(popup->findChild<QObject*>("menubar.memory")->property("text").toString().endsWith("GiB"));

    QObject* quit = popup->findChild<QObject*>("menubar.quit");
    ASSERT_NE(quit, nullptr);
    // Emits the button's signal directly, with no need to aim a click inside the popup.
    QMetaObject::invokeMethod(quit, "clicked");
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sampler->property("active").toBool(); }, 2000));
}

} // namespace
} // namespace brivane::ui
