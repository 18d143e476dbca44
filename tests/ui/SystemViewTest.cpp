// The system page: its cards and the capacity figure as the model's metrics arrive.
#include "support/AppStager.h"
#include "ui/pages/system/SystemPresenter.h"

#include "ui/ToolPagesSupport.h"

#include <gtest/gtest.h>

namespace brivane::ui {
namespace {

using testing::ToolPage;

TEST(SystemPresenterTest, OneCardPerExplanationAndOnlyTheProtectedOneIsNotTeal) {
    const auto cards = explanationCards();
    const ExplanationCard expected[] = {
        {"system.accessible", "folder.badge.gearshape", "teal"},
        {"system.official", "arrow.up.forward.app", "teal"},
        {"system.protected", "lock.shield", "secondary"},
        {"system.purgeable", "arrow.triangle.2.circlepath", "teal"},
        {"system.unknown", "questionmark.folder", "teal"},
    };
    ASSERT_EQ(cards.size(), std::size(expected));
    for (std::size_t i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(cards[i], expected[i]) << i;
    }
    EXPECT_EQ(capacityText(std::nullopt), QString::fromUtf8("\u2014"));
}

TEST(SystemViewTest, CapacityIsADashUntilTheMetricsExist) {
    ToolPage page("system");
    auto& shell = page.shell;
    auto& model = page.model();
    EXPECT_EQ(shell.text("system.capacity"), QString::fromUtf8("\u2014"));
    // Total and available are known, the figure for important usage is not (never on Linux): the
    // headline is the space available to the user, the home page's figure.
    app::Stager::setMetrics(model, StorageMetrics{500'000'000'000, 120'000'000'000, std::nullopt});
    QCoreApplication::processEvents();
    EXPECT_EQ(shell.text("system.capacity"), "120 GB");
    app::Stager::setMetrics(model, StorageMetrics{500'000'000'000, 120'000'000'000, 130'500'000'000});
    QCoreApplication::processEvents();
    EXPECT_EQ(shell.text("system.capacity"), "130.5 GB");

    EXPECT_EQ(shell.find("system.card.2.tile")->property("symbol").toString(), "lock.shield");
    shell.click("system.open");
    ASSERT_TRUE(shell.waitFor([&] { return page.workspace->panes.size() == 1; }));
    EXPECT_EQ(page.workspace->panes[0], app::Workspace::SettingsPane::storage);
}

} // namespace
} // namespace brivane::ui
