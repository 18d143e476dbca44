// The screenshot tool renders every page in both languages and both appearances; each picture must
// show something, with the ten rows of the sidebar.
#include "support/TempTree.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// A picture is blank when it is one colour, or nearly: a rendered page has text, icons and cards.
bool blank(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            colours.insert(image.pixel(x, y));
            if (colours.size() > 24) {
                return false;
            }
        }
    }
    return true;
}

TEST(ScreenshotsTest, EveryPageIsDrawnInBothLanguagesAndAppearances) {
#ifndef KELDRUN_SCREENSHOTS
    GTEST_SKIP() << "the benchmark programs are not built";
#else
    brivane::test::TempTree tree;
    const QString folder = QString::fromStdString(tree.folder("shots"));
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    tool.setProcessEnvironment(environment);
    tool.start(KELDRUN_SCREENSHOTS, {folder});
    // The tool draws every page and sheet several times over; a loaded machine may need minutes.
    ASSERT_TRUE(tool.waitForFinished(240000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();

    QFile manifest(folder + "/manifest.json");
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    const QJsonArray shots = QJsonDocument::fromJson(manifest.readAll()).object().value("shots").toArray();
    QSet<QString> combinations;
    for (const auto& value : shots) {
        const QJsonObject shot = value.toObject();
        const QString file = shot.value("file").toString();
        const QImage image(folder + "/" + file);
        ASSERT_FALSE(image.isNull()) << file.toStdString();
        EXPECT_FALSE(blank(image)) << file.toStdString();
        if (shot.value("kind").toString() != "page") {
            continue;
        }
        combinations.insert(shot.value("language").toString() + "-" + shot.value("appearance").toString() +
                            "-" + shot.value("page").toString());
        EXPECT_EQ(shot.value("sidebarRows").toInt(), 10) << file.toStdString();
        EXPECT_GE(image.width(), 1000) << file.toStdString();
    }
    EXPECT_EQ(combinations.size(), 2 * 2 * 10);
    // Light and dark differ: the same page is not drawn twice in one appearance.
    EXPECT_NE(QImage(folder + "/en-light-home.png"), QImage(folder + "/en-dark-home.png"));
    EXPECT_NE(QImage(folder + "/en-light-home.png"), QImage(folder + "/es-light-home.png"));
#endif
}

} // namespace
