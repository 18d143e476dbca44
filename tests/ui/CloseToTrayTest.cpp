// Closing the main window at a real screen size, with and without the tray item.
#include "ShellFixture.h"
#include "support/AppStager.h"
#include "ui/shell/BrivaneApp.h"
#include "ui/shell/MenuBarExtra.h"

#include <QAction>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace brivane::ui {
namespace {

// Keeps the application's quit-on-close rule as the test found it.
struct QuitRule {
    bool before = QGuiApplication::quitOnLastWindowClosed();
    ~QuitRule() { QGuiApplication::setQuitOnLastWindowClosed(before); }
};

QAction* openAction(MenuBarExtra& extra) {
    for (QAction* candidate : extra.menu().actions()) {
        if (candidate->objectName() == QLatin1String("menu.open")) {
            return candidate;
        }
    }
    return nullptr;
}

TEST(CloseToTray, WhileTheTrayShowsClosingHidesTheWindowAndTheTrayBringsItBack) {
    QuitRule rule;
    testing::ShellFixture f;
    f.window->resize(1220, 820);
    app::Stager::setMenuBarEnabled(*f.model, true);
    int quits = 0;
    MenuBarExtra extra(*f.model, *f.engine,
                       {[&] {
                            f.window->show();
                            f.window->raise();
                        },
                        [&] { ++quits; }, [] { return true; }});
    closeToTrayWhileShown(*f.window, extra);
    ASSERT_TRUE(extra.iconShown());
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());

    f.window->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.window->isVisible());
    EXPECT_EQ(quits, 0);
    // The tray's "Open Keldrun" shows the same window again, at its size.
    QAction* open = openAction(extra);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), QStringLiteral("Open Keldrun"));
    open->trigger();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window));
    EXPECT_EQ(f.window->size(), QSize(1220, 820));

    // Closed again, then the tray item is turned off: nothing could bring the window back, so it
    // comes back at once, and closing it now quits.
    f.window->close();
    QCoreApplication::processEvents();
    ASSERT_FALSE(f.window->isVisible());
    app::Stager::setMenuBarEnabled(*f.model, false);
    EXPECT_FALSE(extra.iconShown());
    EXPECT_TRUE(f.window->isVisible());
    EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());
}

TEST(CloseToTray, WithoutATrayClosingTheWindowQuits) {
    QuitRule rule;
    QGuiApplication::setQuitOnLastWindowClosed(false);
    testing::ShellFixture f;
    app::Stager::setMenuBarEnabled(*f.model, true);
    MenuBarExtra extra(*f.model, *f.engine, {{}, {}, [] { return false; }});
    closeToTrayWhileShown(*f.window, extra);
    EXPECT_FALSE(extra.iconShown());
    EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());
}

} // namespace
} // namespace brivane::ui
