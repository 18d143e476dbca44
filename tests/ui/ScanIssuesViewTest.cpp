// The scan issues sheet over a real model.
#include "support/AppStager.h"
#include "ui/ShellFixture.h"

#include <gtest/gtest.h>

using brivane::app::Stager;

namespace brivane::ui {
namespace {

using testing::ShellFixture;

TEST(ScanIssuesViewTest, MessagesAreTranslatedPathsNeverAndReturnCloses) {
    ShellFixture shell;
    ScanReport report;
    // The first message is a text key, the second plain words, so the two rows cover both kinds of
    // message.
    report.issues = {ScanIssue::make("/home/al/file.missing", "file.missing"),
                     ScanIssue::make("/srv/locked", "Permission denied")};
    Stager::setReport(*shell.model, report);
    // Declared after the shell, the sheet is destroyed before it.
    std::unique_ptr<QObject> sheet(shell.create(R"(
        import Keldrun
        import QtQuick
        ScanIssuesView { property ResultsArea results; issues: ScanIssuesPresenter.reportRows(results) }
    )",
                                                {{"results", QVariant::fromValue(shell.model->results())}}));
    ASSERT_NE(sheet, nullptr);
    QMetaObject::invokeMethod(sheet.get(), "open");
    // Row 1 is the last of the two issues, counted from 0; the checks below read the rows only
    // once it shows.
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("issues.row.1"); }));

    EXPECT_EQ(shell.text("issues.row.0.path"), "/home/al/file.missing"); // a path that looks like a key
    EXPECT_EQ(shell.text("issues.row.0.message"), QString::fromStdString(shell.model->text("file.missing")));
    // Without this line a failed lookup could pass: if the model gave the key back unchanged, both
    // sides above would be "file.missing".
    EXPECT_NE(shell.text("issues.row.0.message"), "file.missing");
    EXPECT_EQ(shell.text("issues.row.1.message"), "Permission denied");
    EXPECT_DOUBLE_EQ(sheet->property("width").toDouble(), 640);
    EXPECT_DOUBLE_EQ(sheet->property("height").toDouble(), 480);

    shell.key(Qt::Key_Return);
    // Closing only hides the sheet; the pointer still owns it, so its property can be read.
    EXPECT_TRUE(ShellFixture::waitFor([&] { return !sheet->property("visible").toBool(); }));
}

TEST(ScanIssuesViewTest, AnEmptyListStillShowsDone) {
    ShellFixture shell;
    std::unique_ptr<QObject> sheet(shell.create(R"(
        import Keldrun
        import QtQuick
        ScanIssuesView { issues: [] }
    )"));
    ASSERT_NE(sheet, nullptr);
    QMetaObject::invokeMethod(sheet.get(), "open");
    // With no rows to wait for, the button tells that the sheet is open. The check for a missing
    // row must come after this, or it would pass before anything was drawn.
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("issues.done"); }));
    EXPECT_EQ(shell.find("issues.row.0"), nullptr);
    shell.click("issues.done");
    EXPECT_TRUE(ShellFixture::waitFor([&] { return !sheet->property("visible").toBool(); }));
}

} // namespace
} // namespace brivane::ui
