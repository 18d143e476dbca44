// The simulator runtime card and sheet: the texts of a row and the total, then the views over a real
// model, whose reload always fails on Linux, where the developer tools do not exist.
#include "support/AppStager.h"
#include "ui/ModelViewFixture.h"
#include "ui/kit/DesignSystem.h"
#include "ui/sheets/SimulatorRuntimePresenter.h"

#include <gtest/gtest.h>

#include <limits>

namespace brivane::ui {
namespace {

using testing::ViewFixture;

TEST(SimulatorRuntimeRules, RowTextsAndTheTotalOfTheReportedBytes) {
    const SimulatorRuntimeStorage ios{"A", "18.2", "22C150", "iOS", 1'004'000'000};
    EXPECT_EQ(runtimeTitle(ios), QString::fromUtf8("iOS \u00B7 18.2"));
    EXPECT_EQ(runtimeBuildLine(ios), "Build 22C150");
    // Three rows that each read "1 GB" add up to 3.01 GB: the bytes are summed, not the texts.
    const std::vector<SimulatorRuntimeStorage> three{ios, ios, ios};
    EXPECT_EQ(runtimeTotalBytes(three), 3'012'000'000);
    EXPECT_EQ(byteCount(runtimeTotalBytes(three), QLocale(QLocale::English, QLocale::UnitedStates)),
              "3.01 GB");
    EXPECT_EQ(runtimeTotalBytes({}), 0);
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(runtimeTotalBytes({{"a", "1", "b", "p", most}, {"b", "1", "b", "p", most}}), most);
}

TEST(SimulatorRuntimeManagerView, TheCardOpensTheSheetAndAFailedReloadKeepsTheRows) {
    ViewFixture f;
    f.show("SimulatorRuntimeSummary { id: card; width: 900; model: root.model }\n"
           "property bool closed: false\n"
           "property var sheet: null\n"
           "Component { id: sheetComponent; SimulatorRuntimeManagerView { model: root.model;"
           " onDismissed: root.closed = true } }\n"
           "Connections { target: root.model.insight; function onShowRuntimeManagerChanged() {"
           " if (root.model.insight.showRuntimeManager) { root.sheet = "
           "sheetComponent.createObject(root.contentItem); root.sheet.open() } } }");
    auto& w = *f.window;
    // No runtime: the card takes no space.
    EXPECT_FALSE(w.shown("runtimes.card"));
    EXPECT_EQ(w.item("runtimes.card")->isVisible(), false);
    // Not even a parent that sizes it by its implicit height leaves a gap for it.
    EXPECT_EQ(w.item("runtimes.card")->implicitHeight(), 0);

    app::Stager::setSimulatorRuntimes(*f.model, {{"A", "18.2", "22C150", "iOS", 1'004'000'000},
                                                 {"B", "11.2", "22S99", "watchOS", 1'004'000'000}});
    ASSERT_TRUE(w.waitFor([&] { return w.shown("runtimes.card"); }));
    EXPECT_EQ(w.text("runtimes.card.total"), "2.01 GB");
    w.click("runtimes.card.manage");
    ASSERT_TRUE(f.model->insight()->showRuntimeManager());
    ASSERT_TRUE(w.waitFor([&] { return w.shown("runtimes.row.1"); }));
    EXPECT_EQ(w.text("runtimes.row.0.title"), QString::fromUtf8("iOS \u00B7 18.2"));
    EXPECT_EQ(w.text("runtimes.row.1.build"), "Build 22S99");
    EXPECT_FALSE(w.shown("runtimes.error"));
    EXPECT_FALSE(w.shown("runtimes.loading"));

    // A reload: the indicator shows and retry refuses; done and open stay enabled.
    app::Stager::setLoadingRuntimes(*f.model, true);
    EXPECT_TRUE(w.shown("runtimes.loading"));
    EXPECT_FALSE(f.enabled("runtimes.retry"));
    EXPECT_TRUE(f.enabled("runtimes.done"));
    EXPECT_TRUE(f.enabled("runtimes.open"));
    app::Stager::setLoadingRuntimes(*f.model, false);

    // Retry asks the model, whose inventory fails here: the notice shows above the rows that stay.
    w.click("runtimes.retry");
    ASSERT_TRUE(
        w.waitFor([&] { return w.shown("runtimes.error") && !f.model->insight()->loadingRuntimes(); }));
    EXPECT_EQ(w.find("runtimes.error")->property("text").toString(), f.model->t("ui.runtime.unavailable"));
    EXPECT_TRUE(w.shown("runtimes.row.1"));
    // Open Xcode reports through the window's alert and leaves the sheet open.
    w.click("runtimes.open");
    EXPECT_EQ(f.model->error(), f.model->text("ui.runtime.unavailable"));
    EXPECT_FALSE(w.root()->property("closed").toBool());

    // A successful reload with no runtime: no rows, no notice, and no card behind the sheet.
    app::Stager::setSimulatorRuntimes(*f.model, {});
    app::Stager::setRuntimeInventoryError(*f.model, std::nullopt);
    EXPECT_TRUE(w.waitFor([&] { return !w.shown("runtimes.row.0") && !w.shown("runtimes.error"); }));
    EXPECT_FALSE(w.item("runtimes.card")->isVisible());
    w.key(Qt::Key_Escape);
    EXPECT_TRUE(w.waitFor([&] { return w.root()->property("closed").toBool(); }));
}

} // namespace
} // namespace brivane::ui
