/*
 * Exercises the preview controller with real files in a temporary tree. A call to preview returns
 * at once, the result arrives later through the event loop, and completed() counts the results
 * that were applied. The controller and its window are shared across the tests, so each test reads
 * the counter first, compares against that value, and closes the window when done.
 */
#include "ui/sheets/QuickLookController.h"

#include "support/TempTree.h"
#include "ui/kit/DesignSystemTypes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace brivane::ui {
namespace {

using test::TempTree;

// Runs the event loop until the condition holds or the time is up. The condition is asked once
// more at the end, so one that became true during the last round still counts.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 3000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds) {
        // Results of a background read only reach the controller while events are processed; a
        // plain sleep would wait in vain.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return condition();
}

TEST(QuickLookControllerTest, OneSharedWindowThatNeverWaitsOnTheFile) {
    TempTree tree;
    const std::string fifo = tree.path("pipe");
    // Opening a pipe for reading normally blocks until somebody writes to it, and nobody does
    // here. It stands for a file that would hang a reader.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string secret = tree.file("secret.txt", "do not show");
    const std::string link = tree.symlink("planted.txt", secret);
    const std::string notes = tree.file("notes.txt", "hello");

    QQmlEngine engine;
    configureEngine(engine);
    // The QML factory has to hand out the same object as shared(), which the next line compares by
    // address.
    QuickLookController& controller = *QuickLookController::create(&engine, &engine);
    ASSERT_EQ(&controller, &QuickLookController::shared());

    QElapsedTimer call;
    call.start();
    // Read before the first preview, because the counter may already have been raised by an
    // earlier test in the same process.
    const int before = controller.completed();
    controller.preview(QString::fromStdString(fifo));
    EXPECT_LT(call.elapsed(), 1000); // returns at once; the read runs elsewhere
    ASSERT_TRUE(waitFor([&] { return controller.completed() == before + 1; }));
    EXPECT_EQ(controller.kind(), "message");
    // The message comes from the text table, in the window's language.
    EXPECT_EQ(controller.text(), Texts().t("preview.notRegular"));
    // Rules out that the key itself was returned, which the comparison with the text table alone
    // would not notice.
    EXPECT_NE(controller.text(), "preview.notRegular");
    EXPECT_EQ(controller.title(), "pipe");

    auto* window = qobject_cast<QQuickWindow*>(controller.window());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(760, 560));

    controller.preview(QString::fromStdString(link));
    // A refused file still counts as completed: the message is a result like any other.
    ASSERT_TRUE(waitFor([&] { return controller.completed() == before + 2; }));
    EXPECT_EQ(controller.kind(), "message");
    EXPECT_FALSE(controller.text().contains("do not show"));

    // Closing only hides the window; the next preview shows the same one again.
    window->close();
    controller.preview(QString::fromStdString(notes));
    ASSERT_TRUE(waitFor([&] { return controller.completed() == before + 3; }));
    // Compares the pointer from before the close, so a window created anew would fail.
    EXPECT_EQ(controller.window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->title(), "notes.txt");
    EXPECT_EQ(controller.kind(), "text");
    EXPECT_EQ(controller.text(), "hello");
    window->close();
}

// The two calls follow each other without any events in between, so the first result can't be
// applied before the second request is made.
TEST(QuickLookControllerTest, ALaterPreviewSupersedesAnEarlierOne) {
    TempTree tree;
    const std::string first = tree.file("first.txt", "first");
    const std::string second = tree.file("second.txt", "second");
    QQmlEngine engine;
    configureEngine(engine);
    QuickLookController& controller = *QuickLookController::create(&engine, &engine);
    const int before = controller.completed();
    controller.preview(QString::fromStdString(first));
    controller.preview(QString::fromStdString(second));
    // Waits for any progress, then runs the events once more, so that a result of the first
    // request that was already queued would show as before + 2.
    ASSERT_TRUE(waitFor([&] { return controller.completed() > before; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(controller.completed(), before + 1);
    EXPECT_EQ(controller.text(), "second");
    EXPECT_EQ(controller.title(), "second.txt");
    if (auto* window = qobject_cast<QQuickWindow*>(controller.window())) {
        window->close();
    }
}

TEST(QuickLookControllerTest, EscapeClosesThePreviewWindow) {
    TempTree tree;
    const std::string notes = tree.file("notes.txt", "hello");
    QQmlEngine engine;
    configureEngine(engine);
    QuickLookController& controller = *QuickLookController::create(&engine, &engine);
    const int before = controller.completed();
    controller.preview(QString::fromStdString(notes));
    ASSERT_TRUE(waitFor([&] { return controller.completed() == before + 1; }));
    auto* window = qobject_cast<QQuickWindow*>(controller.window());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());
    // Key presses go to the active window, so activation is requested and awaited before Escape is
    // sent.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !window->isVisible(); }));
    // It comes back for the next preview.
    controller.preview(QString::fromStdString(notes));
    ASSERT_TRUE(waitFor([&] { return controller.completed() == before + 2; }));
    EXPECT_TRUE(window->isVisible());
    window->close();
}

} // namespace
} // namespace brivane::ui
