// The whole cleanup road in the real window over real core services on a fixture home: the
// confirmation with its acknowledgement, the executor moving files into the fixture's Trash, the result
// sheet, the purge sheet over it, and a receipt written through the save panel and verified.
#include "app/CleanupModelFixture.h"
#include "core/cleanup/CleanupReceipt.h"
#include "ui/kit/DesignSystemTypes.h"
#include "ui/shell/BrivaneApp.h"

#include "support/AppStager.h"
#include "ui/QmlTestSupport.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using brivane::app::Stager;

namespace brivane::ui {
namespace {

struct CleanupRoad : test::CleanupModelFixture, ::testing::Test {
    std::unique_ptr<app::AppModel> model = CleanupModelFixture::model();
    std::unique_ptr<QQmlApplicationEngine> engine = std::make_unique<QQmlApplicationEngine>();
    QQuickWindow* window = nullptr;

    void SetUp() override {
        window = loadMainWindow(*engine, *model);
        ASSERT_NE(window, nullptr);
        window->resize(1280, 900);
        window->show();
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    void TearDown() override {
        engine.reset();
        Texts::setSource(nullptr);
        model.reset();
    }

    QObject* find(const QString& name) const { return findObjectNamed(window->contentItem(), name); }
    bool shown(const QString& name) const {
        auto* item = qobject_cast<QQuickItem*>(find(name));
        return item != nullptr && item->isVisible() && item->width() > 0 && item->height() > 0;
    }
    bool enabled(const QString& name) const {
        QObject* found = find(name);
        return found != nullptr && found->property("enabled").toBool();
    }
    QString text(const QString& name) const {
        QObject* found = find(name);
        return found == nullptr ? QString() : found->property("text").toString();
    }
    void click(const QString& name) {
        auto* target = qobject_cast<QQuickItem*>(find(name));
        ASSERT_NE(target, nullptr) << name.toStdString();
        testing::clickAtCentre(window, target);
    }
    void key(int key) {
        QTest::keyClick(window, static_cast<Qt::Key>(key));
        QCoreApplication::processEvents();
    }
    QString t(std::string_view key) const { return QString::fromStdString(model->text(key)); }
};

TEST_F(CleanupRoad, ConfirmTrashPurgeAndExportAReceipt) {
    // Two regenerable caches and a download, which may go to the Trash but is never purged from it; a
    // fourth file stays unselected. The scan covered both folders.
    FileRecord download = analysed(file("home/Downloads/old-installer.zip", std::string(4000, 'z')));
    download.root = platform::FileUrl::fromPath(home + "/Downloads", true);
    const std::vector<FileRecord> files{cacheFile("a.bin", std::string(3000, 'a')),
                                        cacheFile("b.bin", std::string(2000, 'b')), download,
                                        cacheFile("keep.bin", "keep")};
    ASSERT_NE(files[2].risk, RiskLevel::protected_);
    ScanReport scan = scanOf(files);
    scan.roots.push_back(ScanRoot::make(download.root));
    Stager::setReport(*model, scan);
    model->navigate(QStringLiteral("large"));
    for (int i = 0; i < 3; ++i) {
        model->results()->toggleSelection(files[static_cast<std::size_t>(i)]);
    }
    ASSERT_EQ(model->results()->selectedFiles().size(), 3u);

    // The selection bar's clean action opens the confirmation, which waits for the acknowledgement.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shown("results.selection.free") && enabled("results.selection.free"); }, 5000));
    click("results.selection.free");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("confirm.run"); }));
    EXPECT_TRUE(text("confirm.summary").startsWith("3 files"));
    click("confirm.run");
    EXPECT_FALSE(model->cleanup()->cleaning());
    EXPECT_TRUE(find("confirm.sheet") != nullptr);
    click("confirm.ack");
    click("confirm.run");

    // The three files go to the Trash and the result lists them.
    ASSERT_TRUE(test::waitUntil([&] { return model->cleanup()->showCleanupResult() && !model->busy(); }));
    EXPECT_EQ(trashEntries(), (std::vector<std::string>{"a.bin", "b.bin", "old-installer.zip"}));
    EXPECT_TRUE(test::exists(files[3].url.path()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("result.done"); }));
    EXPECT_EQ(text("result.title"), t("outcome.trashed"));
    EXPECT_EQ(text("result.count.trashed"), "3 in Trash");
    click("result.details.toggle");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("result.row.2"); }));
    EXPECT_EQ(find("result.row.3"), nullptr);
    EXPECT_TRUE(shown("result.row.0.showTrash"));

    // The purge sheet lists the two caches; Return there neither purges nor closes the result.
    ASSERT_TRUE(shown("result.purge"));
    click("result.purge");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("purge.confirm"); }));
    EXPECT_TRUE(text("purge.summary").startsWith("2 files"));
    EXPECT_EQ(find("purge.item.2"), nullptr);
    click("purge.ack");
    key(Qt::Key_Return);
    EXPECT_TRUE(shown("purge.confirm"));
    EXPECT_TRUE(model->cleanup()->showCleanupResult());
    EXPECT_FALSE(model->cleanup()->purging());
    click("purge.confirm");
    ASSERT_TRUE(test::waitUntil([&] {
        return !model->busy() && model->cleanup()->cleanupReport() &&
               !model->cleanup()->canPurgeCurrentReport();
    }));
    EXPECT_EQ(trashEntries(), (std::vector<std::string>{"old-installer.zip"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("result.count.purged"); }));
    EXPECT_EQ(text("result.count.purged"), "2 permanently removed");
    EXPECT_EQ(text("result.count.trashed"), "1 in Trash");
    EXPECT_FALSE(shown("result.purge"));
    EXPECT_TRUE(model->cleanup()->showCleanupResult());

    // The receipt without paths, through the save panel: it suggests the receipt's name at home.
    const CleanupReport report = *model->cleanup()->cleanupReport();
    click("result.receipt");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("result.receipt.redacted"); }));
    click("result.receipt.redacted");
    ASSERT_TRUE(model->cleanup()->exportingReceipt());
    auto* panel = qobject_cast<QFileDialog*>(testing::shownTopLevel(QStringLiteral("receipt.panel")));
    ASSERT_NE(panel, nullptr);
    ASSERT_FALSE(panel->selectedFiles().isEmpty());
    const QUrl suggested = QUrl::fromLocalFile(panel->selectedFiles().first());
    EXPECT_EQ(suggested, QUrl::fromLocalFile(QString::fromStdString(home) + "/" +
                                             app::CleanupArea::receiptFileName(report.id)));
    EXPECT_EQ(panel->nameFilters(), QStringList{"JSON (*.json)"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("result.receiptSaving"); }));
    // The user keeps the suggested file and saves.
    auto* buttons = panel->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Save), Qt::LeftButton);
    const std::string destination = suggested.toLocalFile().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return !model->cleanup()->exportingReceipt(); }));
    EXPECT_EQ(model->error(), std::nullopt);
    const std::string bytes = test::readText(destination);
    const CleanupReceipt receipt = CleanupReceiptCodec::decodeVerified(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(receipt.operationID, report.id);
    EXPECT_FALSE(receipt.includesPaths);
    EXPECT_EQ(receipt.items.size(), 3u);
    EXPECT_EQ(model->cleanup()->receiptSavedURL(), platform::FileUrl::fromPath(destination));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("result.receiptSaved"); }));

    // Return now belongs to the result's Done.
    key(Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->cleanup()->showCleanupResult(); }));
}

} // namespace
} // namespace brivane::ui
