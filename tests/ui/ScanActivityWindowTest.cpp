// The running scan as the main window shows it at a real screen size: what moves while the scan is
// paused, and what a cancel that comes too late says.
#include "ShellFixture.h"
#include "app/AppModel.h"
#include "support/AppStager.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace brivane::ui {
namespace {

// The main window at 1220 x 820 with a scan running.
struct ScanWindow : testing::ShellFixture {
    ScanWindow() {
        app::Stager::setInitializing(*model, false);
        app::Stager::setScanStartedAt(*model, Date::now());
        app::Stager::setScanning(*model, true);
        app::Stager::setProgress(*model, ScanProgress{1234, 5'000'000, "/home/al/Documents", false});
        if (window != nullptr) {
            window->resize(1220, 820);
        }
    }
    void settle() const {
        QSignalSpy frames(window, &QQuickWindow::frameSwapped);
        window->update();
        frames.wait(1000);
        QCoreApplication::processEvents();
    }
};

// Visits `object` and everything below it, through the visual children and the object children both
// (an animation is the object child of the item it moves).
void visit(QObject* object, const std::function<void(QObject*)>& each) {
    each(object);
    if (auto* item = qobject_cast<QQuickItem*>(object)) {
        for (QQuickItem* child : item->childItems()) {
            if (child->parent() != object) {
                visit(child, each);
            }
        }
    }
    for (QObject* child : object->children()) {
        visit(child, each);
    }
}

// What keeps the window redrawing at every frame: running animations without end and shown
// indeterminate progress bars, each named by the nearest named ancestor. A transition of a few
// frames (a button's colour) ends by itself and does not count.
std::vector<std::string> moving(QQuickWindow* window) {
    std::vector<std::string> found;
    std::set<QObject*> seen;
    const auto nameOf = [](QObject* object) {
        for (QObject* at = object; at != nullptr; at = at->parent()) {
            if (!at->objectName().isEmpty()) {
                return std::string(object->metaObject()->className()) + " in " +
                       at->objectName().toStdString();
            }
        }
        return std::string(object->metaObject()->className());
    };
    visit(window->contentItem(), [&](QObject* object) {
        if (!seen.insert(object).second) {
            return;
        }
        if (object->inherits("QQuickAbstractAnimation") && object->property("running").toBool() &&
            object->property("loops").toInt() < 0) {
            found.push_back(nameOf(object));
        }
        auto* item = qobject_cast<QQuickItem*>(object);
        if (item != nullptr && item->isVisible() && item->property("indeterminate").toBool()) {
            found.push_back(nameOf(object));
        }
    });
    return found;
}

TEST(ScanActivityWindow, APausedScanLeavesNothingMovingOnAnyPageThatShowsIt) {
    for (const char* page : {"home", "smart", "large", "duplicates"}) {
        SCOPED_TRACE(page);
        ScanWindow f;
        f.model->navigate(QString::fromLatin1(page));
        f.settle();
        // Running, the card shows that it works.
        EXPECT_FALSE(moving(f.window).empty());
        f.model->scan()->togglePause();
        f.settle();
        EXPECT_TRUE(f.shown(page == std::string("home") ? "home.scanActivity" : "results.scanWait"));
        EXPECT_EQ(f.text("scan.title"), "Scan paused");
        EXPECT_EQ(moving(f.window), std::vector<std::string>{});
        // Resumed, it moves again.
        f.model->scan()->togglePause();
        f.settle();
        EXPECT_FALSE(moving(f.window).empty());
    }
}

TEST(ScanActivityWindow, ACancelThatComesTooLateSaysTheScanCanNoLongerStop) {
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "after the scanner began to finish" : "while the scan can stop");
        ScanWindow f;
        f.model->navigate(QStringLiteral("smart"));
        f.settle();
        if (late) {
            ASSERT_TRUE(f.model->scan()->scanControl()->enterFinishing());
        }
        ASSERT_TRUE(f.shown("scan.cancel"));
        f.click("scan.cancel");
        f.settle();
        EXPECT_EQ(f.text("scan.title"), late ? "The scan can no longer stop" : "Stopping safely\u2026");
        EXPECT_EQ(f.text("scan.detail"),
                  late
                      ? "It has walked everything and is completing its index. It ends shortly and shows the "
                        "complete results."
                      : "Includes hidden files in accessible locations. You can keep using the app.");
        EXPECT_EQ(f.model->activityTitleKey(),
                  std::optional<std::string_view>(late ? "ui.scan.cannotStop" : "ui.stopping"));
        EXPECT_FALSE(f.item("scan.cancel")->isEnabled());
        EXPECT_FALSE(f.item("scan.pause")->isEnabled());
    }
}

} // namespace
} // namespace brivane::ui
