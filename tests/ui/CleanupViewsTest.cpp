// The cleanup confirmation, the cleanup result and the purge confirmation over a real model whose
// state the tests set: what each shows, what its buttons and keys do, and which sheet takes the keys.
#include "support/AppStager.h"
#include "ui/ShellFixture.h"

#include "core/cleanup/CleanupReceipt.h"
#include "support/AppStager.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <fstream>
#include <iterator>

#include <QQmlComponent>

#include <gtest/gtest.h>

using brivane::app::Stager;

namespace brivane::ui {
namespace {

using testing::ShellFixture;

// Sets model state through the Stager, waits until the sheets have followed it, then reads them by
// object name and checks what clicks and keys do to the model. The main window shows the result
// sheet by itself once a report is set and showCleanupResult is true. The confirmation and the
// history report are instead built from inline QML by this function, which places them in the
// window's content item; the caller owns the returned object, must open it and must release it
// before the shell. State changes reach the sheets through the event loop, so checks wait or
// process events first. The last test adds a real exporter and save dialog.
QObject* create(ShellFixture& shell, const QByteArray& qml, QVariantMap properties = {}) {
    QQmlComponent component(shell.engine.get());
    component.setData(qml, QUrl("qrc:/keldrun-test/Part.qml"));
    EXPECT_FALSE(component.isError()) << component.errorString().toStdString();
    properties.insert("parent", QVariant::fromValue<QObject*>(shell.window->contentItem()));
    QObject* object = component.createWithInitialProperties(properties);
    EXPECT_NE(object, nullptr) << component.errorString().toStdString();
    return object;
}

// Looks a key up in the model under test, so expected texts follow the same language as the
// window. Not to be confused with the fixture's text(), which reads what a named object displays.
QString text(const ShellFixture& shell, std::string_view key) {
    return QString::fromStdString(shell.model->text(key));
}

// A control that cannot be found counts as disabled, so a false answer does not prove that the
// control exists.
bool enabled(const ShellFixture& shell, const QString& name) {
    QObject* found = shell.find(name);
    return found != nullptr && found->property("enabled").toBool();
}

// Fills the two parts of the selection, the chosen paths and the records behind them, from one
// list so that they agree. Both are keyed by path: a path given twice is selected once, and its
// first record is kept.
void select(app::AppModel& model, const std::vector<FileRecord>& records) {
    std::set<std::string> paths;
    app::SelectedRecordMap map;
    for (const FileRecord& record : records) {
        paths.insert(record.url.path());
        map.emplace(record.url.path(), record);
    }
    Stager::setSelectedRecords(model, map);
    Stager::setSelected(model, paths);
}

// An inode of 0 asks for a fresh number from a counter that starts above 1000, so unrelated files
// are not taken for hard links of each other. Giving two records the same inode, as with 77 below,
// makes them links to one storage.
FileRecord record(const std::string& path, RiskLevel risk, const std::string& explanation,
                  std::int64_t allocated, std::uint64_t inode = 0) {
    static std::uint64_t nextInode = 1000;
    FileRecord file;
    file.identity.inode = inode != 0 ? inode : ++nextInode;
    file.url = FileUrl::fromPath(path);
    file.risk = risk;
    file.explanationKey = explanation;
    // Allocated and logical size are equal, so the expected totals hold whichever of the two is
    // summed.
    file.identity.allocated = allocated;
    file.identity.size = allocated;
    return file;
}

// A trashed result points to its own path with ".trashed" added, where no file is created; the
// test that clicks the Trash button needs it to be missing. The message is passed on as given, so
// it can be a text key or a finished sentence.
CleanupResult result(OperationStatus status, const std::string& path, std::int64_t bytes, std::string message,
                     std::optional<bool> removable = std::nullopt) {
    CleanupResult made = CleanupResult::make(
        FileUrl::fromPath(path),
        status == OperationStatus::trashed ? std::optional<FileUrl>(FileUrl::fromPath(path + ".trashed"))
                                           : std::nullopt,
        status, bytes, std::move(message), std::nullopt);
    made.canPermanentlyRemove = removable;
    return made;
}

const char* confirmationQml = R"(
    import Keldrun
    import QtQuick
    CleanupConfirmation { }
)";

TEST(CleanupViewsTest, ConfirmationStatesTheSelectionAndWaitsForTheAcknowledgement) {
    ShellFixture shell;
    auto& model = *shell.model;
    Stager::setInitializing(model, false);
    Stager::setDryRun(model, false);
    // Five records for four cleanable files: the first two share inode 77, the document is the
    // only review file, and the last one is protected and may not be cleaned.
    select(model, {record("/h/cache/a.bin", RiskLevel::assisted, "rule.cache", 2'000'000, 77),
                   record("/h/cache/a-link.bin", RiskLevel::assisted, "rule.cache", 2'000'000, 77),
                   record("/h/Documents/report.pdf", RiskLevel::review, "rule.document", 5'000'000),
                   record("/h/cache/b.bin", RiskLevel::assisted, "rule.cache", 1'000'000),
                   record("/h/System/locked", RiskLevel::protected_, "rule.protected", 9'000'000)});
    // Declared after the shell and therefore destroyed before it, while the engine and the window
    // that the sheet uses still exist.
    std::unique_ptr<QObject> sheet(
        create(shell, confirmationQml, {{"model", QVariant::fromValue<QObject*>(&model)}}));
    ASSERT_NE(sheet, nullptr);
    QMetaObject::invokeMethod(sheet.get(), "open");
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("confirm.run"); }));

    // The protected file is left out of the count, the list and the bytes; a hard link's storage is
    // counted once.
    EXPECT_EQ(shell.text("confirm.summary"), "4 files \u00B7 8 MB");
    EXPECT_DOUBLE_EQ(sheet->property("width").toDouble(), 610);
    EXPECT_EQ(shell.text("confirm.notice"), text(shell, "confirm.detail"));
    EXPECT_EQ(shell.text("confirm.run"), text(shell, "confirm.run"));
    // One review file: the distinct keys of all four, by key.
    EXPECT_TRUE(shell.shown("confirm.impact"));
    // Three files share rule.cache, so it takes one line. The protected file's key is missing, as
    // that file is not part of the cleanup.
    EXPECT_EQ(shell.text("confirm.impact.0"), text(shell, "rule.cache"));
    EXPECT_EQ(shell.text("confirm.impact.1"), text(shell, "rule.document"));
    EXPECT_EQ(shell.find("confirm.impact.2"), nullptr);

    // The list is built only when expanded, largest first.
    EXPECT_EQ(shell.find("confirm.file.0"), nullptr);
    // The title already gives the number of files while the rows do not exist yet.
    EXPECT_EQ(shell.find("confirm.files")->property("title").toString(),
              text(shell, "ui.confirm.files") + " (4)");
    shell.click("confirm.files.toggle");
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("confirm.file.3"); }));
    EXPECT_EQ(shell.find("confirm.file.4"), nullptr);
    // The document was third in the selection; its 5 MB put it first.
    EXPECT_EQ(shell.find("confirm.file.0")->property("path").toString(), "/h/Documents/report.pdf");

    // Acknowledge, then switch the mode: the acknowledgement is gone and the texts follow the mode.
    EXPECT_FALSE(enabled(shell, "confirm.run"));
    shell.click("confirm.ack");
    EXPECT_TRUE(enabled(shell, "confirm.run"));
    // The second mode is the simulation, as the setting read next confirms. The switch goes
    // straight into the model's settings, not into a state of the sheet alone.
    shell.click("confirm.mode.1");
    EXPECT_TRUE(model.settings()->dryRun());
    // What was acknowledged described the other mode, so the user has to agree again before the
    // button works.
    EXPECT_FALSE(sheet->property("acknowledged").toBool());
    EXPECT_FALSE(enabled(shell, "confirm.run"));
    EXPECT_EQ(shell.text("confirm.run"), text(shell, "confirm.simulate"));
    EXPECT_EQ(shell.text("confirm.notice"), text(shell, "confirm.dry"));
    EXPECT_EQ(shell.find("confirm.tile")->property("symbol").toString(), "checkmark.shield");
    // Acknowledged once more so that the button is enabled; otherwise Return could be ignored
    // merely because the button was disabled.
    shell.click("confirm.ack");
    EXPECT_TRUE(enabled(shell, "confirm.run"));

    // Return does not confirm; Escape closes and starts nothing.
    shell.key(Qt::Key_Return);
    // Gives a wrongly handled key the chance to act before the sheet is found still open.
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet->property("visible").toBool());
    shell.key(Qt::Key_Escape);
    EXPECT_TRUE(ShellFixture::waitFor([&] { return !sheet->property("visible").toBool(); }));
    EXPECT_FALSE(model.cleanup()->cleaning());
    // Closing leaves the selection untouched, including the protected file that the sheet did not
    // count.
    EXPECT_EQ(model.results()->selected().size(), 5u);
}

TEST(CleanupViewsTest, OnlyAssistedFilesHaveNoImpactSectionAndOneFileIsSingular) {
    ShellFixture shell;
    auto& model = *shell.model;
    select(model, {record("/h/cache/a.bin", RiskLevel::assisted, "rule.cache", 1500)});
    std::unique_ptr<QObject> sheet(
        create(shell, confirmationQml, {{"model", QVariant::fromValue<QObject*>(&model)}}));
    QMetaObject::invokeMethod(sheet.get(), "open");
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("confirm.run"); }));
    EXPECT_FALSE(shell.shown("confirm.impact"));
    // The noun switches to the singular for exactly one file, and 1500 bytes round to 2 KB.
    EXPECT_EQ(shell.text("confirm.summary"), "1 " + text(shell, "ui.file.one") + " \u00B7 2 KB");
}

// A Trash cleanup of this run with one removable cache, a document, a skipped and a failed file.
CleanupReport finishedReport() {
    CleanupReport report;
    report.id = Uuid::random();
    report.mode = CleanupMode::trash;
    // Free space falls from 10 MB to 9 MB, so the measured change is negative although files were
    // trashed.
    report.beforeAvailable = 10'000'000;
    report.afterAvailable = 9'000'000;
    // The tests address these by position: 0 is the only one that may be purged, 1 is trashed
    // without that permission, 2 is skipped with a plain sentence and 3 failed with a text key.
    report.results = {
        result(OperationStatus::trashed, "/h/cache/a.bin", 3'000'000, "operation.trashed", true),
        result(OperationStatus::trashed, "/h/Documents/old.pdf", 1'000'000, "operation.trashed.noPurge"),
        result(OperationStatus::skipped, "/h/busy.log", 10, "The file is open in another application."),
        result(OperationStatus::failed, "/h/gone", 10, "file.missing")};
    return report;
}

TEST(CleanupViewsTest, ResultShowsTheOutcomeFiguresCountsAndRows) {
    ShellFixture shell;
    auto& model = *shell.model;
    Stager::setInitializing(model, false);
    const CleanupReport report = finishedReport();
    app::Stager::setCleanupReport(model, report);
    Stager::setShowCleanupResult(model, true);
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("result.done"); }));

    // One skipped and one failed file are enough to lose the checkmark, while the title still
    // speaks of the trashed files.
    EXPECT_EQ(shell.find("result.tile")->property("symbol").toString(), "info.circle");
    EXPECT_EQ(shell.text("result.title"), text(shell, "outcome.trashed"));
    // 3 MB and 1 MB wait in the Trash. The figure below is independent of this: it is the measured
    // 9 MB - 10 MB.
    EXPECT_EQ(shell.text("result.pendingBytes"), "4 MB");
    EXPECT_EQ(shell.text("result.measured"), "\u22121 MB");
    EXPECT_EQ(shell.text("result.count.trashed"), "2 in Trash");
    EXPECT_EQ(shell.text("result.count.skipped"), "1 skipped");
    EXPECT_EQ(shell.text("result.count.failed"), "1 failed");
    // A status without files has no count at all, rather than a count of zero.
    EXPECT_EQ(shell.find("result.count.simulated"), nullptr);
    EXPECT_FALSE(shell.shown("result.interrupted"));
    EXPECT_FALSE(shell.shown("result.progress"));
    EXPECT_EQ(shell.text("result.note"), text(shell, "outcome.trash.detail"));
    // The restore hint and the Trash shortcut go together.
    EXPECT_TRUE(shell.shown("result.restore"));
    EXPECT_TRUE(shell.shown("result.openTrash"));
    // The purge is offered for the model's own report.
    EXPECT_TRUE(shell.shown("result.purge"));

    // The rows appear only after the details are opened; the last of the four shows that the list
    // is complete.
    shell.click("result.details.toggle");
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("result.row.3"); }));
    // This message is no text key and is shown as it is; the next row's message is a key and
    // appears translated.
    EXPECT_EQ(shell.text("result.row.2.message"), "The file is open in another application.");
    EXPECT_EQ(shell.text("result.row.3.message"), text(shell, "file.missing"));
    EXPECT_TRUE(shell.shown("result.row.0.showTrash"));
    // A file that was not trashed has no Trash location to show.
    EXPECT_FALSE(shell.shown("result.row.2.showTrash"));
    // The file is not at its Trash location: the window's alert says so.
    shell.click("result.row.0.showTrash");
    EXPECT_TRUE(ShellFixture::waitFor([&] { return model.error().has_value(); }));
    EXPECT_EQ(*model.error(), model.text("file.missing"));
}

TEST(CleanupViewsTest, ResultFollowsTheRunningOperationButAHistoryReportKeepsItsOwnValues) {
    ShellFixture shell;
    auto& model = *shell.model;
    Stager::setInitializing(model, false);
    CleanupReport running = finishedReport();
    // Keeps only the trashed cache, which fits a run that has finished 1 of 3 files and leaves no
    // skip or failure to change the symbol.
    running.results.resize(1);
    running.inProgress = true;
    app::Stager::setCleanupReport(model, running);
    // The report counts as running because its id is the active one while the model is cleaning.
    // Its in-progress flag alone would read as an interruption.
    app::Stager::setActiveCleanupID(model, running.id);
    app::Stager::setCleaning(model, true);
    app::Stager::setCleanupTotal(model, 3);
    app::Stager::setCleanupProgress(model, 1);
    Stager::setShowCleanupResult(model, true);
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("result.progress"); }));
    EXPECT_EQ(shell.text("result.title"), text(shell, "outcome.running"));
    EXPECT_EQ(shell.find("result.tile")->property("symbol").toString(), "checkmark");
    EXPECT_EQ(shell.text("progress.counts"), "1 / 3");
    EXPECT_FALSE(shell.shown("result.interrupted"));
    shell.click("progress.cancel");
    EXPECT_FALSE(enabled(shell, "result.receipt")); // busy

    // The run ends: the same sheet shows the final report.
    CleanupReport ended = finishedReport();
    // The same id makes this the final state of the operation on screen, so the open sheet goes on
    // with it.
    ended.id = running.id;
    ended.cancelled = true;
    app::Stager::setCleaning(model, false);
    app::Stager::setCleanupReport(model, ended);
    app::Stager::setActiveCleanupID(model, std::nullopt);
    ASSERT_TRUE(ShellFixture::waitFor([&] { return !shell.shown("result.progress"); }));
    // A cancelled run keeps the title of what it achieved; the separate notice says that it was
    // cut short.
    EXPECT_EQ(shell.text("result.title"), text(shell, "outcome.trashed"));
    EXPECT_TRUE(shell.shown("result.interrupted"));
    // The full report is shown now, with the second trashed file that the shortened one lacked.
    EXPECT_EQ(shell.text("result.count.trashed"), "2 in Trash");
    // With the run over, Return presses Done and closes the sheet.
    shell.key(Qt::Key_Return);
    ASSERT_TRUE(ShellFixture::waitFor([&] { return !model.cleanup()->showCleanupResult(); }));

    // A stored report of an earlier cleanup: its own values, never the model's run or its purge.
    CleanupReport earlier = finishedReport();
    earlier.inProgress = true; // left by a crash
    // The model is made busy with another operation, so progress or a running title in the sheet
    // below could only have leaked in from the model.
    app::Stager::setActiveCleanupID(model, ended.id);
    app::Stager::setCleaning(model, true);
    // The report is passed as a property of its own, which ties the sheet to that report instead
    // of the model's current one.
    std::unique_ptr<QObject> sheet(
        create(shell, R"(
        import Keldrun
        import QtQuick
        CleanupResultView { }
    )",
               {{"model", QVariant::fromValue<QObject*>(&model)}, {"report", QVariant::fromValue(earlier)}}));
    ASSERT_NE(sheet, nullptr);
    QMetaObject::invokeMethod(sheet.get(), "open");
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("result.done"); }));
    EXPECT_EQ(shell.text("result.title"), text(shell, "outcome.incomplete"));
    EXPECT_EQ(shell.find("result.tile")->property("symbol").toString(), "info.circle");
    EXPECT_TRUE(shell.shown("result.interrupted"));
    EXPECT_FALSE(shell.shown("result.progress"));
    // The report does hold a trashed file that may be purged, but a purge is offered only for the
    // model's own report.
    EXPECT_FALSE(shell.shown("result.purge"));
    EXPECT_FALSE(shell.shown("result.purgeProgress"));
}

TEST(CleanupViewsTest, ThePurgeSheetTakesTheKeysOverTheResult) {
    ShellFixture shell;
    auto& model = *shell.model;
    Stager::setInitializing(model, false);
    CleanupReport report = finishedReport();
    // Becomes result 4, the second purgeable file, which the end of this test refers to by that
    // index.
    report.results.push_back(
        result(OperationStatus::trashed, "/h/cache/b.bin", 2'000'000, "operation.trashed", true));
    app::Stager::setCleanupReport(model, report);
    Stager::setShowCleanupResult(model, true);
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("result.purge"); }));
    shell.click("result.purge");
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("purge.confirm"); }));

    // Exactly the removable trashed items, by the place they came from.
    EXPECT_EQ(shell.text("purge.summary"), "2 files \u00B7 5 MB");
    EXPECT_EQ(shell.find("purge.item.0")->property("text").toString(), "/h/cache/a.bin");
    EXPECT_EQ(shell.find("purge.item.1")->property("text").toString(), "/h/cache/b.bin");
    EXPECT_EQ(shell.find("purge.item.2"), nullptr);

    // The three clicks go on, off and on again. They show that the button follows the box both
    // ways and end with it enabled, so that Return below is refused by design and not by a
    // disabled button.
    shell.click("purge.ack");
    EXPECT_TRUE(enabled(shell, "purge.confirm"));
    shell.click("purge.ack");
    EXPECT_FALSE(enabled(shell, "purge.confirm"));
    shell.click("purge.ack");
    // Return reaches neither the purge's confirm button nor the result's Done below it.
    shell.key(Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shell.shown("purge.confirm"));
    EXPECT_TRUE(model.cleanup()->showCleanupResult());
    EXPECT_FALSE(model.cleanup()->purging());
    // Escape closes only the purge sheet; then Return is the result's again.
    shell.key(Qt::Key_Escape);
    // The sheet's object disappears, so this waits for the lookup to fail instead of for the sheet
    // to be hidden.
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.find("purge.sheet") == nullptr; }));
    EXPECT_TRUE(model.cleanup()->showCleanupResult());

    // While a purge runs, its progress replaces the button and Done refuses, by click and by Return.
    app::Stager::setPurging(model, true);
    app::Stager::setPurgeTotal(model, 2);
    // As with a cleanup, the active id ties the running purge to the report on screen; that is why
    // the title says running although no cleaning is set.
    app::Stager::setActiveCleanupID(model, report.id);
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("result.purgeProgress"); }));
    EXPECT_FALSE(shell.shown("result.purge"));
    EXPECT_EQ(shell.text("result.title"), text(shell, "outcome.running"));
    EXPECT_FALSE(enabled(shell, "result.done"));
    shell.key(Qt::Key_Return);
    // Lets the key be handled before the check that nothing happened.
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.cleanup()->showCleanupResult());
    app::Stager::setCancellingCleanup(model, true);
    EXPECT_TRUE(shell.find("result.purgeProgress")->property("title").toString() ==
                text(shell, "ui.stopping"));

    // The purge ends with one item removed and one refused: the refusal's message is listed and the
    // purge is no longer offered once nothing is eligible.
    CleanupReport purged = report;
    // Result 0 is gone for good and result 4 loses its permission, so no entry is both trashed and
    // removable. That is what withdraws the purge button.
    purged.results[0].status = OperationStatus::purged;
    purged.results[4].canPermanentlyRemove = false;
    // Each attempt names its result by id. Only the refused one brings a message to the sheet; the
    // successful one is already covered by the purged status.
    purged.purgeAttempts =
        std::vector<PurgeAttempt>{{purged.results[0].id, OperationStatus::purged, "operation.purged"},
                                  {purged.results[4].id, OperationStatus::skipped, "Still in use."}};
    // The running state is cleared before the final report is set, so the sheet does not take that
    // report for a purge still under way.
    app::Stager::setPurging(model, false);
    app::Stager::setCancellingCleanup(model, false);
    app::Stager::setActiveCleanupID(model, std::nullopt);
    app::Stager::setCleanupReport(model, purged);
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("result.purgeMessage.0"); }));
    EXPECT_EQ(shell.text("result.purgeMessage.0"), "Still in use.");
    EXPECT_EQ(shell.find("result.purgeMessage.1"), nullptr);
    EXPECT_FALSE(shell.shown("result.purge"));
    shell.key(Qt::Key_Return);
    EXPECT_TRUE(ShellFixture::waitFor([&] { return !model.cleanup()->showCleanupResult(); }));
}

TEST(CleanupViewsTest, ReceiptRowBelongsToItsReportAndTheSavingStateToTheModel) {
    ShellFixture shell;
    auto& model = *shell.model;
    Stager::setInitializing(model, false);
    const CleanupReport report = finishedReport();
    app::Stager::setCleanupReport(model, report);
    Stager::setShowCleanupResult(model, true);
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("result.receipt"); }));
    EXPECT_FALSE(shell.shown("result.receiptSaved"));

    // The saved location is set as well, so only the foreign operation id can keep the line
    // hidden.
    app::Stager::setReceiptSavedOperationID(model, Uuid::random());
    app::Stager::setReceiptSavedURL(model, FileUrl::fromPath(shell.tree.file("receipt.json", "{}")));
    QCoreApplication::processEvents();
    EXPECT_FALSE(shell.shown("result.receiptSaved")); // another report's receipt
    // Nothing but the id changes, and the line appears.
    app::Stager::setReceiptSavedOperationID(model, report.id);
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("result.receiptSaved"); }));

    // While a receipt is being saved, the saving line takes the place of the receipt button and
    // the purge is blocked, but the user may still close the result.
    app::Stager::setExportingReceipt(model, true);
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("result.receiptSaving"); }));
    EXPECT_FALSE(shell.shown("result.receipt"));
    EXPECT_FALSE(enabled(shell, "result.purge"));
    EXPECT_TRUE(enabled(shell, "result.done"));
    app::Stager::setExportingReceipt(model, false);
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("result.receipt"); }));

    // Including paths asks first; Cancel closes the alert and exports nothing.
    shell.click("result.receipt");
    // The receipt button opens a choice of two entries, with and without paths; only the first
    // leads to the alert.
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("result.receipt.withPaths"); }));
    shell.click("result.receipt.withPaths");
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("privateExport.continue"); }));
    EXPECT_EQ(shell.text("privateExport.message"), text(shell, "receipt.private.warning"));
    shell.click("privateExport.cancel");
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.find("privateExport.alert") == nullptr; }));
    // The alert comes before the export starts, so cancelling it leaves no export to end, and the
    // result stays open beneath.
    EXPECT_FALSE(model.cleanup()->exportingReceipt());
    EXPECT_TRUE(model.cleanup()->showCleanupResult());
}

TEST(CleanupViewsTest, ASimulationHasNoTrashFiguresAndNoPurge) {
    ShellFixture shell;
    auto& model = *shell.model;
    Stager::setInitializing(model, false);
    // Built here rather than from finishedReport, because a simulation has neither Trash locations
    // nor measured space.
    CleanupReport report;
    report.id = Uuid::random();
    report.mode = CleanupMode::dryRun;
    report.results = {result(OperationStatus::simulated, "/h/a", 100, "operation.simulated")};
    app::Stager::setCleanupReport(model, report);
    Stager::setShowCleanupResult(model, true);
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("result.done"); }));
    EXPECT_EQ(shell.text("result.title"), text(shell, "outcome.simulated"));
    EXPECT_EQ(shell.find("result.tile")->property("symbol").toString(), "checkmark");
    // A dash stands where a change would be, since a simulation moves nothing that could be
    // measured.
    EXPECT_EQ(shell.text("result.measured"), "\u2014");
    EXPECT_EQ(shell.text("result.note"), text(shell, "outcome.simulated.detail"));
    EXPECT_EQ(shell.text("result.count.simulated"), "1 validated");
    // All three actions concern files in the Trash, and this report put none there.
    EXPECT_FALSE(shell.shown("result.restore"));
    EXPECT_FALSE(shell.shown("result.openTrash"));
    EXPECT_FALSE(shell.shown("result.purge"));
    EXPECT_EQ(shell.find("result.details")->property("title").toString(),
              text(shell, "ui.cleanup.details") + " (1)");
}

// The receipt's save dialog while it is shown with its window mapped, else null.
QFileDialog* receiptDialog() {
    // The cast gives null both when no such window is shown and when it is not a file dialog, so
    // callers can poll this until it is non-null.
    return qobject_cast<QFileDialog*>(testing::shownTopLevel(QStringLiteral("receipt.panel")));
}

QPushButton* saveButton(QFileDialog* dialog) {
    // Finds the buttons by the object name that Qt gives them inside its own widget dialog; a
    // native system dialog would have no such child.
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    return buttons ? buttons->button(QDialogButtonBox::Save) : nullptr;
}

// Types a file name over the suggested one and presses Save.
void typeAndSave(QFileDialog* dialog, const QString& name) {
    // A failed assertion leaves only this helper, not the calling test, which goes on to its own
    // checks.
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    // The suggested name is selected so that the typed one replaces it instead of being added to
    // it.
    field->selectAll();
    QTest::keyClicks(field, name);
    ASSERT_NE(saveButton(dialog), nullptr);
    QTest::mouseClick(saveButton(dialog), Qt::LeftButton);
}

// Reads the file back through the receipt codec and returns its paths flag, so the tests judge
// what was written and not what the model reports. Opened as binary, because the decoder needs the
// exact bytes.
bool receiptIncludesPaths(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return CleanupReceiptCodec::decodeVerified(
               std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        .includesPaths;
}

// The receipt export opens a real save dialog from both menu entries, whatever the window's size: the
// suggested name, a typed name honoured, an existing file asked about, and every way out answered.
TEST(CleanupViewsTest, TheReceiptSaveDialogHonoursATypedNameAndAsksBeforeReplacing) {
    // The same steps run in a roomy and in a small window; the trace tells which size a failure
    // belongs to.
    for (const auto& [width, height] : {std::pair{1220, 820}, std::pair{800, 600}}) {
        SCOPED_TRACE(::testing::Message() << width << "x" << height);
        // A new shell for each size, so no receipt file or model state carries over. The function
        // passed in supplies the services, here with a real exporter so that files are actually
        // written.
        ShellFixture shell("en", [] {
            app::AppServices services;
            services.receiptExporter = std::make_shared<CleanupReceiptExporter>();
            return services;
        });
        auto& model = *shell.model;
        Stager::setInitializing(model, false);
        shell.resize(width, height);
        const std::string home = shell.tree.path("home");
        const CleanupReport report = finishedReport();
        app::Stager::setCleanupReport(model, report);
        Stager::setShowCleanupResult(model, true);
        // In the small window a control can lie outside the visible part of the sheet. So this
        // waits until it exists, scrolls to it, and clicks only once it is seen.
        auto press = [&](const char* name) {
            ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.item(name) != nullptr; })) << name;
            testing::scrollIntoView(shell.item(name));
            ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.seen(name, true); })) << name;
            shell.click(name);
        };
        // An earlier export of this report left its line.
        app::Stager::setReceiptSavedOperationID(model, report.id);
        app::Stager::setReceiptSavedURL(model, FileUrl::fromPath(shell.tree.file("home/earlier.json", "{}")));
        ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("result.receiptSaved"); }));

        // With file paths: the alert, then the save dialog over the window; the earlier line goes.
        press("result.receipt");
        press("result.receipt.withPaths");
        press("privateExport.continue");
        QFileDialog* dialog = nullptr;
        // The condition also stores the dialog it finds, so the pointer is set as soon as the wait
        // succeeds. The later rounds reuse the variable in the same way.
        ASSERT_TRUE(ShellFixture::waitFor([&] { return (dialog = receiptDialog()) != nullptr; }));
        // The export counts as running from the moment the dialog opens, not only while the file
        // is written.
        EXPECT_TRUE(model.cleanup()->exportingReceipt());
        EXPECT_FALSE(shell.shown("result.receiptSaved"));
        // The dialog has to fit inside the window, even at 800x600.
        EXPECT_TRUE(shell.window->geometry().contains(dialog->geometry()));
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(saveButton(dialog)->text(), text(shell, "ui.panel.save"));
        EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(),
                  app::CleanupArea::receiptFileName(report.id));
        // Canonical paths resolve symbolic links, so a temporary folder reached by two names still
        // compares equal.
        EXPECT_EQ(QDir(dialog->directory()).canonicalPath(),
                  QDir(QString::fromStdString(home)).canonicalPath());
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("panel.message"))->text(),
                  text(shell, "receipt.private.warning"));

        // A typed name without suffix is saved as that name with ".json".
        const std::string typed = home + "/my-receipt.json";
        typeAndSave(dialog, QStringLiteral("my-receipt"));
        // Writing ends some time after the click, so the wait is on the export state, with up to
        // ten seconds allowed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.cleanup()->exportingReceipt(); }, 10000));
        EXPECT_EQ(model.error(), std::nullopt);
        // The model must name the file with its added suffix, as it exists on disk, and not the
        // name that was typed.
        EXPECT_EQ(model.cleanup()->receiptSavedURL(), FileUrl::fromPath(typed));
        EXPECT_TRUE(receiptIncludesPaths(typed));
        EXPECT_EQ(receiptDialog(), nullptr);
        ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("result.receiptSaved"); }));
        testing::scrollIntoView(shell.item("result.receiptSaved"));
        EXPECT_TRUE(shell.seen("result.receiptSaved", true));

        // The same name again, without paths: asked first; keeping the file leaves the dialog open and
        // the file as it was; replacing writes the new receipt.
        press("result.receipt");
        press("result.receipt.redacted");
        ASSERT_TRUE(ShellFixture::waitFor([&] { return (dialog = receiptDialog()) != nullptr; }));
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("panel.message"))->text(),
                  text(shell, "receipt.redacted.detail"));
        // Now typed with its suffix, which must not be added twice: the question can only appear
        // if the name matches the file written before.
        typeAndSave(dialog, QStringLiteral("my-receipt.json"));
        QMessageBox* question = nullptr;
        // The question is a child of the dialog and is looked up on every try; its visibility is
        // checked too, because a box that has been answered may still exist.
        ASSERT_TRUE(ShellFixture::waitFor([&] {
            return (question = dialog->findChild<QMessageBox*>(QStringLiteral("receipt.replace"))) !=
                       nullptr &&
                   question->isVisible();
        }));
        EXPECT_TRUE(question->text().contains("my-receipt.json"));
        QTest::mouseClick(question->findChild<QPushButton*>(QStringLiteral("receipt.replace.cancel")),
                          Qt::LeftButton);
        ASSERT_TRUE(ShellFixture::waitFor([&] { return !question->isVisible(); }));
        // The very same dialog is still open, so the user can choose another name.
        EXPECT_EQ(receiptDialog(), dialog);
        EXPECT_TRUE(model.cleanup()->exportingReceipt());
        // The first receipt was written with paths and this export is without them, so the flag
        // tells which of the two is on disk. It is still true here and turns false once the
        // replacement is confirmed.
        EXPECT_TRUE(receiptIncludesPaths(typed));
        // Save is pressed again without typing: the name stayed in the field, and the question has
        // to come back for it.
        QTest::mouseClick(saveButton(dialog), Qt::LeftButton);
        ASSERT_TRUE(ShellFixture::waitFor([&] {
            return (question = dialog->findChild<QMessageBox*>(QStringLiteral("receipt.replace"))) !=
                       nullptr &&
                   question->isVisible();
        }));
        QTest::mouseClick(question->findChild<QPushButton*>(QStringLiteral("receipt.replace.confirm")),
                          Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.cleanup()->exportingReceipt(); }, 10000));
        EXPECT_FALSE(receiptIncludesPaths(typed));
        EXPECT_EQ(model.cleanup()->receiptSavedURL(), FileUrl::fromPath(typed));

        // Escape leaves the dialog as cancelled: nothing written, no line, no error.
        press("result.receipt");
        press("result.receipt.redacted");
        ASSERT_TRUE(ShellFixture::waitFor([&] { return (dialog = receiptDialog()) != nullptr; }));
        // Sent to the dialog and not to the window, where Escape would reach the result sheet.
        QTest::keyClick(dialog, Qt::Key_Escape);
        ASSERT_TRUE(ShellFixture::waitFor(
            [&] { return !model.cleanup()->exportingReceipt() && receiptDialog() == nullptr; }));
        // The location of the receipt replaced above is not brought back: after a cancelled export
        // the model names no saved file.
        EXPECT_EQ(model.cleanup()->receiptSavedURL(), std::nullopt);
        EXPECT_EQ(model.error(), std::nullopt);
        EXPECT_FALSE(shell.shown("result.receiptSaved"));
        // The receipt button works again, so a cancelled export does not keep the model busy.
        EXPECT_TRUE(enabled(shell, "result.receipt"));
    }
}

} // namespace
} // namespace brivane::ui
