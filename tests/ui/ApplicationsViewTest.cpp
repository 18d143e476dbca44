// The applications page: the icon lookup over a fixture installation, the order of the list, and
// the page driven with real clicks.
#include "support/AppStager.h"
#include "ui/pages/applications/ApplicationsPresenter.h"

#include "support/TempTree.h"
#include "ui/PageFixture.h"
#include "ui/ToolPagesSupport.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace brivane::ui {
namespace {

using platform::FileUrl;
using testing::ToolPage;

// A Flatpak application folder whose deployment exports `entry` as its desktop file.
FileUrl flatpakApplication(test::TempTree& tree, const std::string& id, const std::string& entry) {
    tree.file("flatpak/app/" + id + "/current/active/export/share/applications/" + id + ".desktop", entry);
    return tree.url("flatpak/app/" + id);
}

std::string png(int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

TEST(ApplicationsPresenterTest, IconsResolveFromTheEntryThenTheThemesAndRefuseEscapes) {
    test::TempTree tree;
    const FileUrl app =
        flatpakApplication(tree, "org.example.Maps", "[Desktop Entry]\nName=Maps\nIcon=org.example.Maps\n");
    const std::string exported = app.path() + "/current/active/export/share/icons";
    const std::string system = tree.folder("usr-icons");
    const std::vector<std::string> roots{exported, system};

    // The exported bitmap is found; a scalable icon in the same root wins over it.
    tree.file("flatpak/app/org.example.Maps/current/active/export/share/icons/hicolor/128x128/apps/"
              "org.example.Maps.png",
              png(128));
    EXPECT_EQ(iconFile("org.example.Maps", roots), exported + "/hicolor/128x128/apps/org.example.Maps.png");
    tree.file("flatpak/app/org.example.Maps/current/active/export/share/icons/hicolor/scalable/apps/"
              "org.example.Maps.svg",
              "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'/>");
    EXPECT_EQ(iconFile("org.example.Maps", roots), exported + "/hicolor/scalable/apps/org.example.Maps.svg");
    // A theme name only found in a later root.
    tree.file("usr-icons/hicolor/48x48/apps/other.png", png(48));
    EXPECT_EQ(iconFile("other", roots), system + "/hicolor/48x48/apps/other.png");

    // Names that could walk out of the icon folders name nothing, and a folder is not an icon.
    tree.file("secret.png", png(8));
    tree.folder("usr-icons/hicolor/48x48/apps/folder.png");
    for (const std::string value : {"../../../secret", "a/b", "..", ".", "", "folder"}) {
        EXPECT_EQ(iconFile(value, roots), std::nullopt) << value;
    }
    // An absolute path is taken when it is a regular file.
    EXPECT_EQ(iconFile(tree.path("secret.png"), roots), tree.path("secret.png"));
    EXPECT_EQ(iconFile(tree.path("missing.png"), roots), std::nullopt);

    EXPECT_EQ(ApplicationAnalyzer::exportedEntryValue(app, "Icon"), "org.example.Maps");
    EXPECT_EQ(ApplicationAnalyzer::exportedEntryValue(tree.url("flatpak/app/none"), "Icon"), std::nullopt);
}

TEST(ApplicationsPresenterTest, IconFilesAreReadWithoutWaitingAndCapped) {
    test::TempTree tree;
    EXPECT_EQ(loadIcon(tree.file("icon.png", png(128)), QSize(42, 42)).size(), QSize(42, 42));
    // A FIFO named by a desktop entry must not hold the loader; neither is anything but a file read.
    const std::string fifo = tree.path("fifo.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(iconFile(fifo, {}), std::nullopt);
    EXPECT_TRUE(loadIcon(fifo, QSize(42, 42)).isNull());
    EXPECT_TRUE(loadIcon(tree.sizedFile("huge.png", largestIconFile + 1), {}).isNull());
    EXPECT_TRUE(loadIcon(tree.file("broken.png", "not an image"), {}).isNull());

    // The provider answers an application without an icon with one clear pixel.
    ApplicationIconProvider provider;
    QSize size;
    const FileUrl app = flatpakApplication(tree, "org.example.Plain", "[Desktop Entry]\nName=Plain\n");
    const QImage image =
        provider.requestImage(QUrl::toPercentEncoding(QString::fromStdString(app.path())), &size, {});
    EXPECT_EQ(size, QSize(1, 1));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

app::AppModel* listedModel(ToolPage& page,
                           std::vector<std::tuple<const char*, std::int64_t, std::int64_t>> apps) {
    std::vector<InstalledApplication> rows;
    for (const auto& [name, bytes, associated] : apps) {
        rows.push_back({FileUrl::fromPath(std::string("/var/lib/flatpak/app/") + name, true), name, name,
                        bytes, associated});
    }
    app::Stager::setApplications(page.model(), std::move(rows));
    QCoreApplication::processEvents();
    return &page.model();
}

TEST(ApplicationsViewTest, ListsLargestFirstKeepingTheModelsOrderForEqualSizes) {
    ToolPage page("apps");
    auto& shell = page.shell;
    // Before any inventory: the empty state and the inspect button.
    EXPECT_TRUE(shell.shown("apps.empty"));
    EXPECT_EQ(shell.text("apps.load"), "Inspect applications");

    listedModel(page, {{"b.Small", 10, 0}, {"c.Equal", 500, 1}, {"a.Equal", 500, 0}, {"d.Large", 900, 0}});
    EXPECT_FALSE(shell.shown("apps.empty"));
    EXPECT_EQ(shell.text("apps.load"), "Refresh");
    const char* expected[] = {"d.Large", "c.Equal", "a.Equal", "b.Small"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(shell.find(QString("apps.row.%1").arg(i))->property("name").toString(), expected[i]) << i;
    }
    // One byte of matching data has its line; none has no line.
    EXPECT_TRUE(shell.shown("apps.row.1.associated"));
    EXPECT_FALSE(shell.shown("apps.row.2.associated"));
    EXPECT_EQ(shell.text("apps.row.1.associated"), "Matching data in this scan: 1 byte");

    // An inventory that found nothing shows the empty state again.
    listedModel(page, {});
    EXPECT_TRUE(shell.shown("apps.empty"));
    EXPECT_EQ(shell.text("apps.load"), "Inspect applications");
}

TEST(ApplicationsViewTest, AnInventoryWithoutFlatpaksSaysWhereItLooked) {
    // A machine without Flatpak applications: the inventory answers with an empty list.
    testing::ShellFixture shell("en", [] {
        app::AppServices services;
        services.insights = std::make_shared<testing::FakeInsights>();
        services.workspace = std::make_shared<testing::RecordingWorkspace>();
        return services;
    });
    auto& model = *shell.model;
    app::Stager::setInitializing(model, false);
    shell.window->resize(1220, 820);
    app::Stager::setPageProperty(model, "apps");
    QCoreApplication::processEvents();
    ASSERT_TRUE(shell.waitFor([&] { return shell.shown("apps.empty"); }));
    EXPECT_EQ(shell.find("apps.empty.state")->property("subtitle").toString(), model.t("apps.detail"));

    shell.click("apps.load");
    ASSERT_TRUE(shell.waitFor(
        [&] { return model.insight()->applicationsInspected() && !model.insight()->loadingApplications(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(shell.shown("apps.empty"));
    EXPECT_EQ(shell.find("apps.empty.state")->property("subtitle").toString(),
              "No Flatpak applications were found in /var/lib/flatpak/app or ~/.local/share/flatpak/app.");
    EXPECT_EQ(shell.text("apps.load"), "Inspect applications");
}

TEST(ApplicationsViewTest, BusyDisablesTheInventoryAndIssuesOpenTheirSheet) {
    ToolPage page("apps");
    auto& shell = page.shell;
    auto& model = page.model();
    EXPECT_TRUE(shell.item("apps.load")->isEnabled());
    app::Stager::setChoosingFolders(model, true); // busy, with no inventory running
    QCoreApplication::processEvents();
    EXPECT_FALSE(shell.item("apps.load")->isEnabled());
    app::Stager::setChoosingFolders(model, false);

    EXPECT_FALSE(shell.shown("apps.issues"));
    std::vector<ScanIssue> issues;
    for (int i = 0; i < 3; ++i) {
        issues.push_back(
            {platform::Uuid::random(), "/var/lib/flatpak/app/x" + std::to_string(i), "permission denied"});
    }
    app::Stager::setApplicationIssues(model, issues);
    app::Stager::setApplicationInventoryLimited(model, true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shell.shown("apps.partial"));
    EXPECT_EQ(shell.text("apps.issues"), "Scan issues (3)");
    shell.click("apps.issues");
    ASSERT_TRUE(shell.waitFor([&] { return shell.shown("issues.list"); }));
    shell.key(Qt::Key_Escape);
    ASSERT_TRUE(shell.waitFor([&] { return !shell.shown("issues.list"); }));
    EXPECT_FALSE(shell.find("apps.page")->property("showIssues").toBool());
}

TEST(ApplicationsViewTest, ShowingAMissingApplicationReportsIt) {
    ToolPage page("apps");
    auto& shell = page.shell;
    test::TempTree tree;
    const std::string present = tree.folder("org.example.Here");
    app::Stager::setApplications(
        page.model(),
        {{FileUrl::fromPath(present, true), "Here", "org.example.Here", 20, 0},
         {FileUrl::fromPath(tree.path("org.example.Gone"), true), "Gone", "org.example.Gone", 10, 0}});
    QCoreApplication::processEvents();
    shell.click("apps.row.0.reveal");
    ASSERT_TRUE(shell.waitFor([&] { return page.workspace->revealed.size() == 1; }));
    EXPECT_EQ(page.workspace->revealed[0], present);
    shell.click("apps.row.1.reveal");
    ASSERT_TRUE(shell.waitFor([&] { return !page.model().errorProperty().isEmpty(); }));
    EXPECT_EQ(page.model().errorProperty(), page.model().t("file.missing"));
    EXPECT_EQ(page.model().insight()->applicationsModel()->rowCount(), 2);
}

} // namespace
} // namespace brivane::ui
