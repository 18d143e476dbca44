// The disk-access guide in the real window and the coverage block of a finished scan.
#include "support/AppStager.h"
#include "ui/ModelViewFixture.h"
#include "ui/ShellFixture.h"
#include "ui/ToolPagesSupport.h"
#include "ui/ViewGeometry.h"
#include "ui/sheets/DiskAccessPresenter.h"

#include <gtest/gtest.h>

using brivane::app::Stager;

namespace brivane::ui {
namespace {

using testing::ShellFixture;
using testing::ViewFixture;

// A missing report gives no key at all, while each observation maps to its own. The two counts in
// the report, 3 and 9, play no part in the key.
TEST(DiskAccessRules, StatusKeysAndCoverageFigures) {
    EXPECT_EQ(accessStatusKey(std::nullopt), std::nullopt);
    for (const auto& [observation, key] : std::vector<std::pair<DiskAccessObservation, std::string>>{
             {DiskAccessObservation::restricted, "access.status.restricted"},
             {DiskAccessObservation::sampledLocationsAccessible, "access.status.sampledLocationsAccessible"},
             {DiskAccessObservation::unverified, "access.status.unverified"}}) {
        EXPECT_EQ(accessStatusKey(DiskAccessReport{observation, 3, 9}), key);
    }

    // The examined figure falls back to the number of held files when the report has no indexed
    // count, so held gives 2. Once indexedFileCount is set it wins: indexed gives 12,345 although
    // it too holds only two files.
    ScanReport held;
    held.files.resize(2);
    ScanReport indexed = held;
    indexed.indexedFileCount = 12'345;
    indexed.accessDeniedCount = 1;
    indexed.excludedCount = 4;
    // A denied count of zero must give the same figures as no count at all. The closing flag is
    // true just for the report with one denied location.
    ScanReport deniedNone = held;
    deniedNone.accessDeniedCount = 0;
    struct Case {
        ScanReport report;
        CoverageFigures figures;
    };
    for (const Case& c : std::vector<Case>{
             {held, {2, 0, 0, false}}, {indexed, {12'345, 1, 4, true}}, {deniedNone, {2, 0, 0, false}}}) {
        EXPECT_EQ(coverageFigures(app::ReportSummary(c.report)), c.figures) << c.figures.examined;
    }
}

// The view is bound to the model, so the first report is staged before it is shown and the second
// while it is up, which covers both the initial state and a live update.
TEST(AccessCoverageView, FiguresAndTheWayToTheGuide) {
    ViewFixture f;
    ScanReport report;
    // Three held files beside a much larger index count: the text has to take the index count. The
    // denied count stays unset and must read as 0, with the way to the guide hidden.
    report.files.resize(3);
    report.indexedFileCount = 1'234'567;
    report.excludedCount = 2;
    Stager::setReport(*f.model, report);
    f.show("AccessCoverageView { width: 900; model: root.model }");
    auto& w = *f.window;
    EXPECT_EQ(w.text("coverage.examined"), "1,234,567 files examined");
    EXPECT_EQ(w.text("coverage.denied"), "0 locations without permission");
    EXPECT_EQ(w.text("coverage.skipped"), "2 links or scopes skipped");
    EXPECT_FALSE(w.shown("coverage.manage"));

    // The wait lets the view follow the changed report before its text is read, and makes sure
    // that the button is there to be clicked.
    report.accessDeniedCount = 3;
    Stager::setReport(*f.model, report);
    ASSERT_TRUE(w.waitFor([&] { return w.shown("coverage.manage"); }));
    EXPECT_EQ(w.text("coverage.denied"), "3 locations without permission");
    w.click("coverage.manage.button");
    // Only the coverage block is on screen here, so the model's flag, not an open sheet, shows
    // that the click arrived.
    EXPECT_TRUE(f.model->scan()->showAccessGuide());
}

// In Spanish on a machine whose locale is English, the figures are written as Spain writes them and
// each word agrees with its count.
TEST(AccessCoverageView, FiguresInSpanish) {
    ViewFixture f;
    Stager::setLanguage(*f.model, "es");
    ScanReport report;
    report.indexedFileCount = 1'234'567;
    // A count of 1 asks for the singular forms on these two lines, while the examined line keeps
    // its plural.
    report.excludedCount = 1;
    report.accessDeniedCount = 1;
    Stager::setReport(*f.model, report);
    f.show("AccessCoverageView { width: 900; model: root.model }");
    auto& w = *f.window;
    EXPECT_EQ(w.text("coverage.examined"), QString::fromUtf8("1.234.567 archivos examinados"));
    EXPECT_EQ(w.text("coverage.denied"), QString::fromUtf8("1 ubicación sin permiso"));
    EXPECT_EQ(w.text("coverage.skipped"), QString::fromUtf8("1 enlace o ámbito omitido"));
}

// No real probe runs: the reports and the checking flag are staged one after another, and the
// sheet has to follow each change.
TEST(DiskAccessGuide, StatusFollowsTheProbeAndEscapeRecordsNothing) {
    ShellFixture shell;
    auto& model = *shell.model;
    Stager::setShowAccessGuide(model, true);
    // The continue button tells that the sheet is up. Without this wait, the check that no status
    // is shown would pass on a sheet that had not opened yet.
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("access.continue"); }));
    // No probe yet: no status line.
    EXPECT_FALSE(shell.shown("access.status"));
    EXPECT_TRUE(shell.shown("access.step.2"));
    EXPECT_EQ(shell.text("access.path"), QCoreApplication::applicationFilePath());

    app::Stager::setAccessReport(model, DiskAccessReport{DiskAccessObservation::restricted, 1, 4});
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("access.status"); }));
    // The expected text is looked up through the model, so the comparison uses whatever language
    // the shell runs in.
    EXPECT_EQ(shell.text("access.status"), model.t("access.status.restricted"));
    // While a new probe runs the button refuses, the spinner shows and the last status stays.
    app::Stager::setCheckingAccess(model, true);
    EXPECT_FALSE(shell.find("access.check")->property("enabled").toBool());
    EXPECT_TRUE(shell.shown("access.checking"));
    EXPECT_TRUE(shell.shown("access.status"));
    // The new report arrives while the checking flag is still on, then the flag drops. Afterwards
    // the new status has replaced the old one and the button accepts clicks again.
    app::Stager::setAccessReport(model, DiskAccessReport{DiskAccessObservation::unverified, 0, 0});
    app::Stager::setCheckingAccess(model, false);
    EXPECT_EQ(shell.text("access.status"), model.t("access.status.unverified"));
    EXPECT_TRUE(shell.find("access.check")->property("enabled").toBool());

    // Return continues nothing; Escape closes without recording the guide as seen.
    shell.key(Qt::Key_Return);
    EXPECT_TRUE(model.scan()->showAccessGuide());
    shell.key(Qt::Key_Escape);
    EXPECT_TRUE(ShellFixture::waitFor([&] { return !model.scan()->showAccessGuide(); }));
    // A key that was never written counts as not seen, so a missing value and a stored false both
    // pass.
    EXPECT_FALSE(model.userDefaults().boolValue("diskAccessGuideSeen").value_or(false));
}

TEST(DiskAccessGuide, OffersNoPrivacySettingsAndShowsTheProgramFile) {
    // The service factory captures a copy of this shared pointer, so the shell records into the
    // same object that the test reads after the click.
    auto workspace = std::make_shared<testing::RecordingWorkspace>();
    ShellFixture shell("en", [workspace] {
        app::AppServices services;
        services.workspace = workspace;
        return services;
    });
    auto& model = *shell.model;
    Stager::setShowAccessGuide(model, true);
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("access.findApp"); }));
    // There is no disk-access permission to grant on Linux: no button opens privacy settings.
    EXPECT_EQ(shell.find("access.settings"), nullptr);
    shell.click("access.findApp");
    ASSERT_TRUE(ShellFixture::waitFor([&] { return !workspace->revealed.empty(); }));
    // Comparing the whole list proves that exactly one file was revealed: the running executable,
    // which is the test program itself.
    EXPECT_EQ(workspace->revealed,
              std::vector<std::string>{QCoreApplication::applicationFilePath().toStdString()});
    EXPECT_TRUE(workspace->panes.empty());
}

TEST(DiskAccessGuide, ContinueRecordsTheGuideAsSeenEvenWhileBusy) {
    ShellFixture shell;
    auto& model = *shell.model;
    // The premise of the test: a freshly built shell is already busy. If it were idle, the enabled
    // button below would prove nothing about a busy model.
    ASSERT_TRUE(model.busy());
    Stager::setShowAccessGuide(model, true);
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("access.continue"); }));
    EXPECT_TRUE(shell.find("access.continue")->property("enabled").toBool());
    shell.click("access.continue");
    EXPECT_TRUE(ShellFixture::waitFor([&] { return !model.scan()->showAccessGuide(); }));
    EXPECT_TRUE(model.userDefaults().boolValue("diskAccessGuideSeen").value_or(false));
    // A sheet that is gone and a sheet that is merely hidden both count as closed. When the object
    // is gone, the wait runs to its timeout and the second operand is not evaluated.
    EXPECT_FALSE(ShellFixture::waitFor([&] { return shell.find("access.sheet") != nullptr; }) &&
                 shell.shown("access.continue"));
}

TEST(AccessCoverageView, TheLabelsSitSideBySideAtTheirOwnWidth) {
    ViewFixture f;
    ScanReport report;
    report.indexedFileCount = 12;
    report.accessDeniedCount = 1;
    report.excludedCount = 2;
    Stager::setReport(*f.model, report);
    f.show("AccessCoverageView { width: 900; model: root.model }");
    auto& w = *f.window;
    w.resize(1220, 820);
    // The rectangles below are read once, so the last label has to be in place before anything is
    // measured.
    ASSERT_TRUE(w.waitFor([&] { return w.seen("coverage.skipped", true); }));
    // Each label as wide as its symbol and text, 20 points from the next, not a third of the block.
    const QRectF examined = testing::sceneRect(w.item("coverage.examined"));
    const QRectF denied = testing::sceneRect(w.item("coverage.denied"));
    const QRectF skipped = testing::sceneRect(w.item("coverage.skipped"));
    EXPECT_NEAR(denied.left() - examined.right(), 20.0, 1.0);
    EXPECT_NEAR(skipped.left() - denied.right(), 20.0, 1.0);
    // Split evenly, the 900 wide block would give each label 300 and put the last right edge about
    // 900 from the block's left. The limit of 700 tells that layout from labels packed together.
    EXPECT_LT(skipped.right(), 700.0);
}

} // namespace
} // namespace brivane::ui
