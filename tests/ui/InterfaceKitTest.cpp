// The reusable pieces of the kit, drawn offscreen and driven with real clicks and keys.
#include "ui/QmlTestSupport.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>

#include <gtest/gtest.h>

namespace brivane::ui {
namespace {

using testing::QmlWindow;

// Two sheets open at once, the upper one last and so on top, and each key press is checked against
// the counters of both. A key that reached the wrong sheet would show up as a count on the other
// one.
TEST(InterfaceKitTest, StackedSheetsAnswerReturnAndEscapeOnlyOnTop) {
    QmlWindow view(R"(
        import Keldrun
        import QtQuick
        import QtQuick.Controls
        ApplicationWindow {
            width: 900; height: 700
            property int lowerDefaults: 0
            property int upperDefaults: 0
            property int upperCancels: 0
            property bool upperConfirmEnabled: true
            Sheet {
                id: lower; objectName: "lower"; hasDefault: true
                onDefaultAction: lowerDefaults++
                Text { text: "lower" }
            }
            Sheet {
                id: upper; objectName: "upper"; hasDefault: true; hasCancel: true
                defaultEnabled: upperConfirmEnabled
                onDefaultAction: upperDefaults++
                onCancelAction: { upperCancels++; close() }
                Text { text: "upper" }
            }
            Component.onCompleted: { lower.open(); upper.open() }
        })");
    QObject* root = view.root();
    QObject* lower = view.find("lower");
    QObject* upper = view.find("upper");
    // Keys are sent only once both sheets report themselves open, since a key sent earlier could
    // find neither of them ready to take it.
    ASSERT_TRUE(view.waitFor(
        [&] { return upper->property("opened").toBool() && lower->property("opened").toBool(); }));

    // A disabled confirm is not pressed by Return, and the sheet below does not take the key instead.
    root->setProperty("upperConfirmEnabled", false);
    view.key(Qt::Key_Return);
    EXPECT_EQ(root->property("upperDefaults").toInt(), 0);
    EXPECT_EQ(root->property("lowerDefaults").toInt(), 0);

    // The same key now counts, which shows that the zeros above came from the disabled confirm and
    // not from a key that never arrived. The handler only counts and does not close, so the upper
    // sheet is still on top for the Escape that follows.
    root->setProperty("upperConfirmEnabled", true);
    view.key(Qt::Key_Return);
    EXPECT_EQ(root->property("upperDefaults").toInt(), 1);
    EXPECT_EQ(root->property("lowerDefaults").toInt(), 0);

    // One Escape gives one cancel. The handler itself calls close(), and the lower sheet has to
    // stay open: a single press must not go through both.
    view.key(Qt::Key_Escape);
    EXPECT_EQ(root->property("upperCancels").toInt(), 1);
    // The keys below are meant for the lower sheet, so the test stops here unless the upper one
    // has really left the screen.
    ASSERT_TRUE(view.waitFor([&] { return !upper->property("visible").toBool(); }));
    EXPECT_TRUE(lower->property("opened").toBool());

    // Now the lower sheet is on top: Return is its own, and Escape closes it though it has no cancel.
    view.key(Qt::Key_Return);
    EXPECT_EQ(root->property("lowerDefaults").toInt(), 1);
    // Still 1 from the earlier press: a closed sheet no longer takes Return.
    EXPECT_EQ(root->property("upperDefaults").toInt(), 1);
    view.key(Qt::Key_Escape);
    EXPECT_TRUE(view.waitFor([&] { return !lower->property("visible").toBool(); }));
}

// The presenter is driven from both sides: the owner's flag opens and closes the sheet, and a
// close that starts in the sheet comes back through onClosed, where the owner lowers its flag. The
// counter inside the sheet tells a new instance from a reused one.
TEST(InterfaceKitTest, APresentedSheetStartsFreshEachTime) {
    QmlWindow view(R"(
        import Keldrun
        import QtQuick
        import QtQuick.Controls
        ApplicationWindow {
            id: win
            width: 900; height: 700
            property bool shown: false
            property int closings: 0
            SheetPresenter {
                shown: win.shown
                onClosed: { win.closings++; win.shown = false }
                sourceComponent: Component {
                    Sheet {
                        objectName: "fresh"
                        id: fresh
                        property int presses: 0
                        SecondaryButton { objectName: "fresh.press"; text: "Press"; onClicked: fresh.presses++ }
                    }
                }
            }
        })");
    QObject* root = view.root();
    root->setProperty("shown", true);
    ASSERT_TRUE(view.waitFor([&] { return view.shown("fresh.press"); }));
    // Two clicks leave a state of 2 behind, which a sheet that was only hidden and shown again
    // would still carry.
    view.click("fresh.press");
    view.click("fresh.press");
    EXPECT_EQ(view.find("fresh")->property("presses").toInt(), 2);

    view.key(Qt::Key_Escape);
    // Escape reaches the owner through onClosed, which counts the closing and lowers the flag.
    // With the flag still true, setting it to true below would be no change and open nothing.
    ASSERT_TRUE(view.waitFor([&] { return root->property("closings").toInt() == 1; }));
    EXPECT_FALSE(root->property("shown").toBool());
    // Waits until the old sheet can no longer be found by name. Otherwise the lookups after the
    // second opening could answer with the old one and its 2 presses.
    ASSERT_TRUE(view.waitFor([&] { return view.find("fresh") == nullptr; }));

    root->setProperty("shown", true);
    ASSERT_TRUE(view.waitFor([&] { return view.shown("fresh.press"); }));
    EXPECT_EQ(view.find("fresh")->property("presses").toInt(), 0);

    // The owner's flag turning false closes the open sheet too, which then goes away.
    root->setProperty("shown", false);
    // onClosed runs for this close as well, taking the count from 1 to 2. Its handler sets a flag
    // that is already false, so no further change follows from it.
    ASSERT_TRUE(view.waitFor([&] { return root->property("closings").toInt() == 2; }));
    EXPECT_TRUE(view.waitFor([&] { return view.find("fresh") == nullptr; }));
}

// The button's enabled state is bound to the owner's busy flag, so the same button is tried in
// both states by changing that flag alone.
TEST(InterfaceKitTest, ADisabledPrimaryButtonRefusesClicksAndFades) {
    QmlWindow view(R"(
        import Keldrun
        import QtQuick
        import QtQuick.Controls
        ApplicationWindow {
            width: 400; height: 300
            property int clicks: 0
            property bool busy: true
            PrimaryButton { objectName: "go"; text: "Go"; enabled: !busy; onClicked: clicks++ }
        })");
    QObject* root = view.root();
    QQuickItem* button = view.item("go");
    ASSERT_NE(button, nullptr);
    view.click("go");
    EXPECT_EQ(root->property("clicks").toInt(), 0);
    EXPECT_DOUBLE_EQ(button->property("fillOpacity").toDouble(), 0.3);
    // A refused click leaves the size alone too: the scale stays at 1.0.
    EXPECT_DOUBLE_EQ(button->scale(), 1.0);

    // The binding turns the button on again, and the count going from 0 to 1 proves that the click
    // helper does reach it.
    root->setProperty("busy", false);
    view.click("go");
    EXPECT_EQ(root->property("clicks").toInt(), 1);
    EXPECT_DOUBLE_EQ(button->property("fillOpacity").toDouble(), 1.0);
}

// Each panel is checked first with the values it was created with, then after the window's
// properties change, so that both the starting state and the bindings are covered.
TEST(InterfaceKitTest, PanelsFollowTheirInputs) {
    QmlWindow view(R"(
        import Keldrun
        import QtQuick
        import QtQuick.Controls
        import QtQuick.Layouts
        ApplicationWindow {
            id: win
            width: 1000; height: 900
            property int rows: 3
            property int completed: 0
            property int total: 0
            ColumnLayout {
                anchors.fill: parent
                LoadingPanel { objectName: "panel"; title: "Loading"; detail: ""; rows: win.rows; Layout.fillWidth: true }
                OperationProgressView { objectName: "op"; title: "Work"; completed: win.completed; total: win.total; Layout.fillWidth: true }
                SymbolTile { objectName: "tile"; symbol: "eye"; size: 64 }
            }
        })");
    QObject* root = view.root();
    // The detail text is empty, so its line is not shown.
    EXPECT_FALSE(view.shown("loading.detail"));
    // These names are looked up before anything else because the checks below use the items
    // without testing them for null. The streamed name tells which one was missing.
    for (const char* name : {"loading.row.0.first", "loading.row.1.first", "loading.row.2.first",
                             "progress.bar", "tile", "tile.symbol"}) {
        ASSERT_NE(view.item(name), nullptr) << name;
    }
    // The widths of the first bars alternate by row: 260, 190, then 260 again.
    EXPECT_EQ(view.item("loading.row.0.first")->width(), 260);
    EXPECT_EQ(view.item("loading.row.1.first")->width(), 190);
    EXPECT_EQ(view.item("loading.row.2.first")->width(), 260);
    // With no rows the whole skeleton goes away, not only its bars.
    root->setProperty("rows", 0);
    EXPECT_TRUE(view.waitFor([&] { return !view.shown("loading.skeleton"); }));

    EXPECT_EQ(view.text("progress.counts"), "0 / 0");
    // With a total of 0 the position is 0, not the undefined result of 0 / 0.
    EXPECT_DOUBLE_EQ(view.find("progress.bar")->property("position").toDouble(), 0.0);
    // The two values arrive one after the other, so for a moment the panel holds 3 of 0. The
    // checks wait until both are set: 3 / 10 gives 0.3.
    root->setProperty("completed", 3);
    root->setProperty("total", 10);
    EXPECT_EQ(view.text("progress.counts"), "3 / 10");
    EXPECT_NEAR(view.find("progress.bar")->property("position").toDouble(), 0.3, 1e-9);

    QQuickItem* tile = view.item("tile");
    // Both measures follow from the tile's size of 64: 64 x 0.28 = 17.92 for the corner radius and
    // 64 x 0.43 = 27.52 for the symbol. Changing either proportion in the tile means changing the
    // number here.
    EXPECT_NEAR(tile->property("radius").toDouble(), 17.92, 1e-9);
    EXPECT_NEAR(view.item("tile.symbol")->property("size").toDouble(), 27.52, 1e-9);
}

} // namespace
} // namespace brivane::ui

namespace brivane::ui {
namespace {

// When two imports name the same type the first one wins, so a kit type that shares its name with one
// of QtQuick's would silently become QtQuick's in a file that imports Keldrun second. Every file of the
// module imports it first.
TEST(InterfaceKitTest, EveryViewImportsTheKitFirst) {
    // The QML is read from the Qt resources built into the program, so a new view is covered as
    // soon as it is part of the module.
    QDir module(QStringLiteral(":/Keldrun"));
    const auto files = module.entryList({QStringLiteral("*.qml")}, QDir::Files);
    // An empty listing would let the loop below pass without checking anything.
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        QFile file(module.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QString text = QString::fromUtf8(file.readAll());
        const auto firstImport = text.indexOf(QStringLiteral("import "));
        // The kit's import must stand where the first import of the file stands. The newline is
        // part of the search, so a longer name that begins the same way does not count.
        EXPECT_EQ(text.indexOf(QStringLiteral("import Keldrun\n")), firstImport) << name.toStdString();
    }
}

} // namespace
} // namespace brivane::ui

#include "ui/kit/DesignSystem.h"
#include "ui/kit/KeldrunMark.h"

namespace brivane::ui {
namespace {

// The mark in its sidebar frame: a transparent margin, the ink tile, the light letter and the coral
// point, the same in either appearance (it takes no appearance at all).
TEST(InterfaceKitTest, TheMarkHasItsTileLetterAndPoint) {
    const QImage mark = keldrunMarkImage(380);
    // Points are given as fractions of the side and cut down to whole pixels: 0.285 x 380 = 108.3
    // reads column 108, and 0.5 reads row 190.
    const auto at = [&](double x, double y) { return mark.pixelColor(int(x * 380), int(y * 380)); };
    EXPECT_EQ(at(0.005, 0.005).alpha(), 0);                                       // outside the inset tile
    EXPECT_EQ(at(0.12, 0.5).rgb(), paletteColor(PaletteColor::ink, false).rgb()); // tile, left of the letter
    EXPECT_EQ(at(0.285, 0.5).rgb(), QColor::fromRgbF(0.953f, 0.965f, 0.988f).rgb()); // the stem
    EXPECT_EQ(at(0.72, 0.30).rgb(), paletteColor(PaletteColor::coral, false).rgb()); // the point
    EXPECT_EQ(at(0.85, 0.5).rgb(), paletteColor(PaletteColor::ink, false).rgb());    // right of the letter
}

// Covers two ways of holding state: the disclosure keeps its own open state, while the picker only
// reports a choice and shows whatever value its owner holds.
TEST(InterfaceKitTest, DisclosureAndSegmentsAnswerClicks) {
    QmlWindow view(R"(
        import Keldrun
        import QtQuick
        import QtQuick.Controls
        import QtQuick.Layouts
        ApplicationWindow {
            width: 600; height: 400
            property var chosen: "en"
            ColumnLayout {
                anchors.fill: parent
                Disclosure {
                    objectName: "details"; title: "Details"; Layout.fillWidth: true
                    Text { objectName: "details.body"; text: "Inside" }
                }
                SegmentedPicker {
                    objectName: "language"
                    options: [{ value: "es", text: "Español" }, { value: "en", text: "English" }]
                    currentValue: chosen
                    onActivated: (value) => chosen = value
                }
                // An owner that keeps its value.
                SegmentedPicker {
                    objectName: "fixed"
                    options: [{ value: "es", text: "Español" }, { value: "en", text: "English" }]
                    currentValue: "en"
                }
            }
        })");
    EXPECT_FALSE(view.shown("details.body"));
    // The first click opens the body and the second hides it again, so the toggle works in both
    // directions.
    view.click("details.toggle");
    EXPECT_TRUE(view.shown("details.body"));
    view.click("details.toggle");
    EXPECT_FALSE(view.shown("details.body"));

    // The owner stores the choice and the picker follows it.
    view.click("language.0");
    // The click on index 0 travels in a circle: the picker emits activated with "es", the owner
    // stores it in chosen, and the binding brings it back as currentValue, which decides the
    // selected segment.
    EXPECT_EQ(view.root()->property("chosen").toString(), "es");
    EXPECT_EQ(view.find("language")->property("currentValue").toString(), "es");
    EXPECT_TRUE(view.find("language.0")->property("selected").toBool());
    EXPECT_FALSE(view.find("language.1")->property("selected").toBool());
    // A choice the owner does not take leaves the owner's value shown.
    view.click("fixed.0");
    // No handler is attached here, so nothing changes the value. A picker that wrote currentValue
    // itself on a click would show "es" and fail.
    EXPECT_EQ(view.find("fixed")->property("currentValue").toString(), "en");
    EXPECT_FALSE(view.find("fixed.0")->property("selected").toBool());
    EXPECT_TRUE(view.find("fixed.1")->property("selected").toBool());
}

} // namespace
} // namespace brivane::ui
