// The activity panels that read the model, over a real one.
#include "support/AppStager.h"
#include "ui/ShellFixture.h"
#include "ui/kit/DesignSystem.h"

#include <gtest/gtest.h>

using brivane::app::Stager;

namespace brivane::ui {
namespace {

using testing::ShellFixture;

TEST(ActivityPanelsTest, TheOverviewStartsAtZero) {
    ShellFixture shell;
    // The component holds a plain pointer to the model. Declared after `shell`, it is destroyed
    // first, while that model still exists.
    std::unique_ptr<QObject> overview(
        shell.create(R"(
        import Keldrun
        import QtQuick
        ResultsOverview { width: 900 }
    )",
                     {{"model", QVariant::fromValue<QObject*>(shell.model.get())}}));
    ASSERT_NE(overview, nullptr);
    // The first two figures are byte sizes and are compared as formatted text; the protected one
    // is a plain count, hence "0" further down.
    const QString zero = byteCount(0, QLocale());
    EXPECT_EQ(shell.find("overview.recreatable")->property("value").toString(), zero);
    EXPECT_EQ(shell.find("overview.manual")->property("value").toString(), zero);
    EXPECT_EQ(shell.find("overview.protected")->property("value").toString(), "0");

    // Only the file count is set. The overview already on screen has to follow the new report
    // without being created again.
    ScanReport report;
    report.indexedFileCount = 12;
    Stager::setReport(*shell.model, report);
    EXPECT_EQ(shell.find("overview.protected")->property("value").toString(), integerText(12, QLocale()));
}

// Takes one card through the states of a scan in order: running, stopping, finishing. The flags
// add up on the same model, so each step builds on the one before.
TEST(ActivityPanelsTest, TheScanCardFollowsTheScan) {
    ShellFixture shell;
    auto& model = *shell.model;
    Stager::setInitializing(model, false);
    app::Stager::setScanning(model, true);
    std::unique_ptr<QObject> card(shell.create(R"(
        import Keldrun
        import QtQuick
        ScanActivityView { width: 900 }
    )",
                                               {{"model", QVariant::fromValue<QObject*>(&model)}}));
    ASSERT_NE(card, nullptr);
    // Lets the queued events run before the first look at the card.
    QCoreApplication::processEvents();
    EXPECT_EQ(shell.text("scan.title"), QString::fromStdString(model.text("ui.scan.title")));
    EXPECT_TRUE(shell.item("scan.cancel")->isEnabled());
    EXPECT_FALSE(shell.shown("scan.folder"));  // no folder read yet
    EXPECT_FALSE(shell.shown("scan.elapsed")); // no start date

    // Scanning stays on here: stopping changes the title and disables both buttons while the walk
    // has yet to end.
    app::Stager::setCancellingScan(model, true);
    EXPECT_EQ(shell.text("scan.title"), QString::fromStdString(model.text("ui.stopping")));
    EXPECT_FALSE(shell.item("scan.cancel")->isEnabled());
    EXPECT_FALSE(shell.item("scan.pause")->isEnabled());

    // Cancelling is still set, so this also shows that finishing wins over stopping in the title,
    // and that the buttons now go away instead of being disabled.
    app::Stager::setScanning(model, false);
    app::Stager::setFinishingScan(model, true);
    // The home page behind the card rebuilt its own scan card on the way; the old one goes now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(shell.text("scan.title"), QString::fromStdString(model.text("ui.loading.organizing")));
    EXPECT_FALSE(shell.shown("scan.cancel"));
    EXPECT_FALSE(shell.shown("scan.pause"));

    // The folder and the elapsed time, both hidden at the start, appear once the model has a
    // current folder and a start date.
    ScanProgress progress;
    progress.visited = 1234567;
    progress.currentFolder = "/home/al/Projects";
    app::Stager::setProgress(model, progress);
    app::Stager::setScanStartedAt(model, platform::Date::now().addingSeconds(-65));
    // The folder line may take a moment to appear, so the test waits for it instead of looking
    // once.
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("scan.folder"); }));
    EXPECT_TRUE(shell.shown("scan.elapsed"));
    // 65 seconds read as 1:05. Matching only "1:0" leaves room up to 1:09, so a slow run does not
    // fail.
    EXPECT_TRUE(shell.text("scan.elapsed").startsWith("1:0")) << shell.text("scan.elapsed").toStdString();
}

} // namespace
} // namespace brivane::ui
