// The scan issues sheet and the live scan card over a real model.
#include "ui/ShellFixture.h"

#include <QQmlComponent>
#include <QQmlContext>

#include <gtest/gtest.h>

namespace brivane::ui {
namespace {

using testing::ShellFixture;

// Creates `qml` (a sheet or panel) with the model as its `model` and the window's content as parent.
QObject* create(ShellFixture& shell, const QByteArray& qml, QVariantMap properties = {}) {
    QQmlComponent component(shell.engine.get());
    component.setData(qml, QUrl("qrc:/keldrun-test/Part.qml"));
    EXPECT_FALSE(component.isError()) << component.errorString().toStdString();
    properties.insert("parent", QVariant::fromValue<QObject*>(shell.window->contentItem()));
    QObject* object = component.createWithInitialProperties(properties);
    EXPECT_NE(object, nullptr) << component.errorString().toStdString();
    return object;
}

TEST(ScanIssuesViewTest, MessagesAreTranslatedPathsNeverAndReturnCloses) {
    ShellFixture shell;
    ScanReport report;
    report.issues = {ScanIssue::make("/home/al/file.missing", "file.missing"),
                     ScanIssue::make("/srv/locked", "Permission denied")};
    shell.model->setReport(report);
    std::unique_ptr<QObject> sheet(create(shell, R"(
        import Keldrun
        import QtQuick
        ScanIssuesView { property var source; issues: ScanIssues.rows(source) }
    )", {{"source", shell.model->reportProperty()}}));
    ASSERT_NE(sheet, nullptr);
    QMetaObject::invokeMethod(sheet.get(), "open");
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("issues.row.1"); }));

    EXPECT_EQ(shell.text("issues.row.0.path"), "/home/al/file.missing");   // a path that looks like a key
    EXPECT_EQ(shell.text("issues.row.0.message"), QString::fromStdString(shell.model->text("file.missing")));
    EXPECT_NE(shell.text("issues.row.0.message"), "file.missing");
    EXPECT_EQ(shell.text("issues.row.1.message"), "Permission denied");
    EXPECT_DOUBLE_EQ(sheet->property("width").toDouble(), 640);
    EXPECT_DOUBLE_EQ(sheet->property("height").toDouble(), 480);

    shell.key(Qt::Key_Return);
    EXPECT_TRUE(ShellFixture::waitFor([&] { return !sheet->property("visible").toBool(); }));
}

TEST(ScanIssuesViewTest, AnEmptyListStillShowsDone) {
    ShellFixture shell;
    std::unique_ptr<QObject> sheet(create(shell, R"(
        import Keldrun
        import QtQuick
        ScanIssuesView { issues: [] }
    )"));
    ASSERT_NE(sheet, nullptr);
    QMetaObject::invokeMethod(sheet.get(), "open");
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("issues.done"); }));
    EXPECT_EQ(shell.find("issues.row.0"), nullptr);
    shell.click("issues.done");
    EXPECT_TRUE(ShellFixture::waitFor([&] { return !sheet->property("visible").toBool(); }));
}

TEST(ScanIssuesViewTest, TheScanCardFollowsTheScan) {
    ShellFixture shell;
    auto& model = *shell.model;
    model.setInitializing(false);
    model.setScanning(true);
    std::unique_ptr<QObject> card(create(shell, R"(
        import Keldrun
        import QtQuick
        ScanActivityView { width: 900 }
    )", {{"model", QVariant::fromValue<QObject*>(&model)}}));
    ASSERT_NE(card, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(shell.text("scan.title"), QString::fromStdString(model.text("ui.scan.title")));
    EXPECT_TRUE(shell.item("scan.cancel")->isEnabled());
    EXPECT_FALSE(shell.shown("scan.folder"));    // no folder read yet
    EXPECT_FALSE(shell.shown("scan.elapsed"));   // no start date

    model.setCancellingScan(true);
    EXPECT_EQ(shell.text("scan.title"), QString::fromStdString(model.text("ui.stopping")));
    EXPECT_FALSE(shell.item("scan.cancel")->isEnabled());
    EXPECT_FALSE(shell.item("scan.pause")->isEnabled());

    model.setScanning(false);
    model.setFinishingScan(true);
    EXPECT_EQ(shell.text("scan.title"), QString::fromStdString(model.text("ui.loading.organizing")));
    EXPECT_FALSE(shell.shown("scan.cancel"));
    EXPECT_FALSE(shell.shown("scan.pause"));

    ScanProgress progress;
    progress.visited = 1234567;
    progress.currentFolder = "/home/al/Projects";
    model.setProgress(progress);
    model.setScanStartedAt(platform::Date::now().addingSeconds(-65));
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("scan.folder"); }));
    EXPECT_TRUE(shell.shown("scan.elapsed"));
    EXPECT_TRUE(shell.text("scan.elapsed").startsWith("1:0")) << shell.text("scan.elapsed").toStdString();
}

} // namespace
} // namespace brivane::ui
