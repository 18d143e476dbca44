// The settings page: its option lists, and every control writing through the model.
#include "ui/SettingsPresenter.h"

#include "ui/DesignSystem.h"
#include "ui/ToolPagesSupport.h"

#include <QPointer>

#include <gtest/gtest.h>

namespace brivane::ui {
namespace {

using testing::ToolPage;

std::vector<QString> texts(const std::vector<SettingsOption>& options) {
    std::vector<QString> list;
    for (const auto& option : options) {
        list.push_back(option.text);
    }
    return list;
}

TEST(SettingsPresenterTest, OptionListsAndTheVersion) {
    ToolPage page("home");  // texts through a model reading English
    const auto large = largeFileOptions();
    ASSERT_EQ(large.size(), 5u);
    EXPECT_EQ(large[3].value.toLongLong(), 1024);
    // The label is the file-style byte count of the megabytes, not the number of megabytes.
    EXPECT_EQ(large[3].text, byteCount(1'073'741'824, QLocale()));
    EXPECT_EQ(texts(unusedDaysOptions()), (std::vector<QString>{"90 days", "180 days", "365 days", "730 days"}));
    EXPECT_EQ(texts(languageOptions()), (std::vector<QString>{"System", QString::fromUtf8("Español"), "English"}));
    EXPECT_EQ(texts(appearanceOptions()), (std::vector<QString>{"System", "Light", "Dark"}));
    EXPECT_EQ(versionSubtitle(), QString::fromUtf8("Keldrun · ") + QString::fromLatin1(KELDRUN_VERSION));

    EXPECT_FALSE(catalogClearEnabled(false, false, 0));
    EXPECT_FALSE(catalogClearEnabled(false, true, 10));
    EXPECT_FALSE(catalogClearEnabled(true, false, 10));
    EXPECT_TRUE(catalogClearEnabled(false, false, 10));
}

TEST(SettingsViewTest, ControlsWriteThroughTheModelAndBusyDisablesOnlyWork) {
    ToolPage page("settings");
    auto& shell = page.shell;
    auto& model = page.model();

    shell.click("settings.hidden");
    EXPECT_FALSE(model.showHiddenResults());
    EXPECT_EQ(model.userDefaults().boolValue("showHiddenResults"), false);
    shell.click("settings.dryRun");
    EXPECT_TRUE(model.dryRun());
    EXPECT_EQ(model.userDefaults().boolValue("dryRun"), true);
    shell.click("settings.menuBar.switch");
    EXPECT_EQ(model.userDefaults().boolValue("menuBarEnabled"), !model.menuBarEnabled() ? std::optional(false) : std::optional(true));

    QMetaObject::invokeMethod(shell.find("settings.large.picker"), "chosen", Q_ARG(QVariant, QVariant(5120)));
    EXPECT_EQ(model.largeFileMinimumMB(), 5120);
    EXPECT_EQ(model.userDefaults().integerValue("largeFileMinimumMB"), 5120);

    model.setExcludedFolderPaths({"/srv/media"});
    QCoreApplication::processEvents();
    shell.click("settings.exclusion.0.remove");
    ASSERT_TRUE(shell.waitFor([&] { return model.excludedFolderPaths().empty(); }));

    // Busy: the work controls refuse, the settings stay available.
    model.setExcludedFolderPaths({"/srv/media"});
    model.setChoosingFolders(true);
    QCoreApplication::processEvents();
    for (const char* name : {"settings.exclusions.add", "settings.choose", "settings.exclusion.0.remove", "settings.dryRun",
                             "settings.cache.clear"}) {
        EXPECT_FALSE(shell.item(name)->isEnabled()) << name;
    }
    for (const char* name : {"settings.menuBar.switch", "settings.login.switch", "settings.hidden", "settings.language.picker",
                             "settings.appearance.picker", "settings.large.picker", "settings.unused.picker",
                             "settings.access", "settings.fda"}) {
        EXPECT_TRUE(shell.item(name)->isEnabled()) << name;
    }
    EXPECT_TRUE(shell.shown("settings.choose.cancel"));
    model.setChoosingFolders(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(shell.shown("settings.choose.cancel"));

    shell.click("settings.access");
    EXPECT_TRUE(model.showAccessGuide());
    model.setShowAccessGuide(false);
}

TEST(SettingsViewTest, TheCatalogIsDeletedOnlyAfterConfirmation) {
    ToolPage page("settings");
    auto& shell = page.shell;
    auto& model = page.model();
    ASSERT_TRUE(shell.waitFor([&] { return !model.loadingCacheSize(); }));
    EXPECT_FALSE(shell.item("settings.cache.clear")->isEnabled());  // nothing to delete

    model.setCacheBytes(4'000'000);
    model.setLoadingCacheSize(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shell.shown("settings.cache.measuring"));
    EXPECT_FALSE(shell.item("settings.cache.clear")->isEnabled());
    model.setLoadingCacheSize(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(shell.text("settings.cache.size"), "4 MB");

    // Cancelling the question deletes nothing.
    shell.click("settings.cache.clear");
    ASSERT_TRUE(shell.waitFor([&] { return shell.shown("settings.clear.cancel"); }));
    QPointer<QObject> question = shell.find("settings.clear.confirm");
    shell.click("settings.clear.cancel");
    ASSERT_TRUE(shell.waitFor([&] { return question.isNull(); }));
    EXPECT_FALSE(shell.find("settings.page")->property("clearIndex").toBool());
    EXPECT_FALSE(model.clearingCache());
    EXPECT_EQ(model.cacheBytesProperty(), 4'000'000);

    // Confirming deletes: the catalog is measured again, empty.
    shell.click("settings.cache.clear");
    ASSERT_TRUE(shell.waitFor([&] {
        QObject* sheet = shell.find("settings.clear.confirm");
        return sheet != nullptr && sheet->property("opened").toBool();
    }));
    shell.click("settings.clear.confirm.delete");
    ASSERT_TRUE(shell.waitFor([&] { return model.cacheBytesProperty() == 0 && !model.clearingCache(); }));
    EXPECT_FALSE(shell.find("settings.page")->property("clearIndex").toBool());
    EXPECT_TRUE(shell.shown("settings.cache.clear"));
}

TEST(SettingsViewTest, ChoosingALanguageSwitchesTheWholeWindow) {
    ToolPage page("settings");
    auto& shell = page.shell;
    auto& model = page.model();
    EXPECT_EQ(shell.text("shell.header.page"), "Settings");
    QPointer<QObject> before = shell.find("settings.page");
    QMetaObject::invokeMethod(shell.find("settings.language.picker"), "chosen", Q_ARG(QVariant, QVariant("es")));
    EXPECT_EQ(model.languageProperty(), "es");
    EXPECT_EQ(model.userDefaults().stringValue("language"), "es");
    ASSERT_TRUE(shell.waitFor([&] { return before.isNull() && shell.find("settings.page") != nullptr; }));
    EXPECT_EQ(shell.text("shell.header.page"), "Ajustes");
    EXPECT_EQ(shell.find("settings.language.picker")->property("currentChoice").toString(), "es");
    EXPECT_EQ(shell.text("settings.cache.clear"), model.t("cache.index.clear"));
    EXPECT_NE(model.t("cache.index.clear"), "Delete scan catalog…");
}

} // namespace
} // namespace brivane::ui
