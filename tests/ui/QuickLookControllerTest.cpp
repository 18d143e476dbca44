#include "ui/sheets/QuickLookController.h"

#include "support/TempTree.h"
#include "ui/kit/DesignSystemTypes.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace brivane::ui {
namespace {

using Kind = PreviewContent::Kind;
using test::TempTree;

bool waitFor(const std::function<bool()>& condition, int milliseconds = 3000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return condition();
}

std::string pngBytes() {
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

TEST(QuickLookControllerTest, ReadsOnlyRegularFilesWithoutFollowingLinks) {
    TempTree tree;
    const std::string text = tree.file("notes.txt", "caf\xC3\xA9 list\n");
    const std::string secret = tree.file("secret.txt", "do not show");
    const std::string link = tree.symlink("planted.txt", secret);
    const std::string fifo = tree.path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string image = tree.file("dot.png", pngBytes());
    const std::string binary = tree.file("blob.bin", std::string("ab\0cd", 5));
    const std::string invalid = tree.file("latin1.txt", "caf\xE9");

    struct Case {
        std::string path;
        Kind kind;
        QString text;
    };
    const Case cases[] = {
        {text, Kind::text, QString::fromUtf8("café list\n")},
        {link, Kind::message, "preview.link"},
        {fifo, Kind::message, "preview.notRegular"},  // O_NONBLOCK: the open does not wait for a writer
        {tree.path(), Kind::message, "preview.notRegular"},
        {tree.path("gone.txt"), Kind::message, "preview.missing"},
        {binary, Kind::message, "preview.unsupported"},
        {invalid, Kind::message, "preview.unsupported"},
    };
    for (const auto& c : cases) {
        const PreviewContent content = preview::readFile(c.path);
        EXPECT_EQ(content.kind, c.kind) << c.path;
        EXPECT_EQ(content.text, c.text) << c.path;
    }
    const PreviewContent picture = preview::readFile(image);
    ASSERT_EQ(picture.kind, Kind::image);
    EXPECT_EQ(picture.image.size(), QSize(8, 4));
}

TEST(QuickLookControllerTest, TextIsCutAtTheLimitOnACharacterBoundary) {
    TempTree tree;
    // One byte short of the limit, then a two-byte character that would straddle it.
    std::string content(static_cast<std::size_t>(preview::textLimit - 1), 'a');
    content += "\xC3\xA9 and more";
    const PreviewContent cut = preview::readFile(tree.file("long.txt", content));
    ASSERT_EQ(cut.kind, Kind::text);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.text.size(), preview::textLimit - 1);
    EXPECT_FALSE(preview::readFile(tree.file("short.txt", "x")).truncated);

    std::string huge = pngBytes();
    huge.resize(static_cast<std::size_t>(preview::imageLimit + 10), '\0');
    EXPECT_EQ(preview::readFile(tree.file("huge.png", huge)).text, "preview.tooLarge");
}

TEST(QuickLookControllerTest, OneSharedWindowThatNeverWaitsOnTheFile) {
    TempTree tree;
    const std::string fifo = tree.path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string secret = tree.file("secret.txt", "do not show");
    const std::string link = tree.symlink("planted.txt", secret);
    const std::string notes = tree.file("notes.txt", "hello");

    QQmlEngine engine;
    configureEngine(engine);
    QuickLookController& controller = *QuickLookController::create(&engine, &engine);
    ASSERT_EQ(&controller, &QuickLookController::shared());

    QElapsedTimer call;
    call.start();
    const int before = controller.completed();
    controller.preview(QString::fromStdString(fifo));
    EXPECT_LT(call.elapsed(), 1000);  // returns at once; the read runs elsewhere
    ASSERT_TRUE(waitFor([&] { return controller.completed() == before + 1; }));
    EXPECT_EQ(controller.kind(), "message");
    // The message comes from the text table, in the window's language.
    EXPECT_EQ(controller.text(), Texts().t("preview.notRegular"));
    EXPECT_NE(controller.text(), "preview.notRegular");
    EXPECT_EQ(controller.title(), "pipe");

    auto* window = qobject_cast<QQuickWindow*>(controller.window());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(760, 560));

    controller.preview(QString::fromStdString(link));
    ASSERT_TRUE(waitFor([&] { return controller.completed() == before + 2; }));
    EXPECT_EQ(controller.kind(), "message");
    EXPECT_FALSE(controller.text().contains("do not show"));

    // Closing only hides the window; the next preview shows the same one again.
    window->close();
    controller.preview(QString::fromStdString(notes));
    ASSERT_TRUE(waitFor([&] { return controller.completed() == before + 3; }));
    EXPECT_EQ(controller.window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->title(), "notes.txt");
    EXPECT_EQ(controller.kind(), "text");
    EXPECT_EQ(controller.text(), "hello");
    window->close();
}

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
