// The settings page: its option lists, and every control writing through the model.
#include "support/AppStager.h"
#include "ui/pages/settings/SettingsPresenter.h"

#include "ui/ToolPagesSupport.h"
#include "ui/ViewGeometry.h"
#include "ui/kit/DesignSystem.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

namespace brivane::ui {
namespace {

using testing::ToolPage;

// The folder dialog while it is shown with its window mapped, else null.
QFileDialog* folderDialog() {
    // The cast gives null both when no such window is up and when the window is of another type,
    // so callers can wait on the result alone.
    return qobject_cast<QFileDialog*>(testing::shownTopLevel(QStringLiteral("folders.panel")));
}

// Presses the dialog's accept button.
void acceptDialog(QFileDialog* dialog) {
    // The child names used by these helpers are those of Qt's own widget dialog; a native dialog
    // has no such children. An ASSERT in a helper leaves the helper and not the test that called
    // it.
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    QPushButton* accept = buttons->button(QDialogButtonBox::Open);
    ASSERT_NE(accept, nullptr);
    // A click on a disabled button is ignored, and the failure would otherwise surface later as a
    // wait that ran out.
    ASSERT_TRUE(accept->isEnabled());
    QTest::mouseClick(accept, Qt::LeftButton);
}

// Types a name into the dialog's name field and presses its accept button.
void typeAndAccept(QFileDialog* dialog, const QString& typed) {
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // Without this the keys would be added to whatever name the dialog had already filled in.
    name->clear();
    QTest::keyClicks(name, typed);
    acceptDialog(dialog);
}

// Clicks the first folder in the dialog's list and Control-clicks the others, as a person picks
// several folders.
void pickTogether(QFileDialog* dialog, const std::vector<std::string>& folders) {
    // The view gives positions on screen and the file model turns a path into an index. The index
    // can be used with the view because the view shows that same model.
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    auto* files = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(list, nullptr);
    ASSERT_NE(files, nullptr);
    bool first = true;
    for (const std::string& folder : folders) {
        const QModelIndex index = files->index(QString::fromStdString(folder));
        // The file model reads folders in the background, so an entry has no rectangle in the list
        // until its folder has been listed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->visualRect(index).isValid(); }, 3000)) << folder;
        // A plain click replaces the selection and a Control-click adds to it, hence the plain one
        // comes first. The click goes to the viewport because visualRect is in the viewport's
        // coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, first ? Qt::NoModifier : Qt::ControlModifier,
                          list->visualRect(index).center());
        first = false;
    }
}

// The paths keep the model's order, so comparing them with a list checks the order of the roots as
// well.
std::vector<std::string> rootPaths(const app::AppModel& model) {
    std::vector<std::string> paths;
    for (const auto& root : model.scan()->roots()) {
        paths.push_back(root.url.path());
    }
    return paths;
}

std::vector<QString> texts(const std::vector<SettingsOption>& options) {
    std::vector<QString> list;
    for (const auto& option : options) {
        list.push_back(option.text);
    }
    return list;
}

TEST(SettingsPresenterTest, OptionListsAndTheVersion) {
    ToolPage page("home"); // texts through a model reading English
    const auto large = largeFileOptions();
    ASSERT_EQ(large.size(), 5u);
    // The stored value counts megabytes of 1,048,576 bytes: 1024 of them are the 1,073,741,824
    // bytes used for the label below.
    EXPECT_EQ(large[3].value.toLongLong(), 1024);
    // The label is the file-style byte count of the megabytes, not the number of megabytes.
    EXPECT_EQ(large[3].text, byteCount(1'073'741'824, QLocale()));
    EXPECT_EQ(texts(unusedDaysOptions()),
              (std::vector<QString>{"90 days", "180 days", "365 days", "730 days"}));
    // Spanish is listed under its own name even while the texts are English, so its readers can
    // find it from any language.
    EXPECT_EQ(texts(languageOptions()),
              (std::vector<QString>{"System", QString::fromUtf8("Español"), "English"}));
    EXPECT_EQ(texts(appearanceOptions()), (std::vector<QString>{"System", "Light", "Dark"}));
    EXPECT_EQ(versionSubtitle(), QString::fromUtf8("Keldrun · ") + QString::fromLatin1(KELDRUN_VERSION));

    // Either flag refuses on its own, and so does a size of 0. Of the four cases, the one with
    // both flags false and 10 bytes is allowed.
    EXPECT_FALSE(catalogClearEnabled(false, false, 0));
    EXPECT_FALSE(catalogClearEnabled(false, true, 10));
    EXPECT_FALSE(catalogClearEnabled(true, false, 10));
    EXPECT_TRUE(catalogClearEnabled(false, false, 10));
}

// Settings are checked both in the model and in the stored defaults, since a control could change
// what the window shows without saving it, or the other way round.
TEST(SettingsViewTest, ControlsWriteThroughTheModelAndBusyDisablesOnlyWork) {
    ToolPage page("settings");
    auto& shell = page.shell;
    auto& model = page.model();

    shell.click("settings.hidden");
    EXPECT_FALSE(model.settings()->showHiddenResults());
    EXPECT_EQ(model.userDefaults().boolValue("showHiddenResults"), false);
    shell.click("settings.dryRun");
    EXPECT_TRUE(model.settings()->dryRun());
    EXPECT_EQ(model.userDefaults().boolValue("dryRun"), true);
    shell.click("settings.menuBar.switch");
    // The expected value is whatever the model now says, so the test does not rely on the switch's
    // starting position. The optional matters: a default that was not written is nullopt and
    // equals neither value.
    EXPECT_EQ(model.userDefaults().boolValue("menuBarEnabled"),
              !model.settings()->menuBarEnabled() ? std::optional(false) : std::optional(true));

    // Invoking the signal by name stands in for a choice in the list, without opening it. What is
    // tested is how the page handles the value, here 5120, which is 5 times 1024 megabytes.
    QMetaObject::invokeMethod(shell.find("settings.large.picker"), "chosen", Q_ARG(QVariant, QVariant(5120)));
    EXPECT_EQ(model.settings()->largeFileMinimumMB(), 5120);
    EXPECT_EQ(model.userDefaults().integerValue("largeFileMinimumMB"), 5120);

    // Staging puts the folder straight into the model, with no dialog. Rows are numbered from 0,
    // so a single folder is exclusion.0.
    app::Stager::setExcludedFolderPaths(model, {"/srv/media"});
    QCoreApplication::processEvents();
    shell.click("settings.exclusion.0.remove");
    ASSERT_TRUE(shell.waitFor([&] { return model.settings()->excludedFolderPaths().empty(); }));

    // Busy: the work controls refuse, the settings stay available.
    app::Stager::setExcludedFolderPaths(model, {"/srv/media"});
    // Choosing folders is the busy state used here; it is staged, so no dialog opens and nothing
    // ends it before the test does.
    app::Stager::setChoosingFolders(model, true);
    QCoreApplication::processEvents();
    for (const char* name : {"settings.exclusions.add", "settings.choose", "settings.exclusion.0.remove",
                             "settings.dryRun", "settings.cache.clear"}) {
        EXPECT_FALSE(shell.item(name)->isEnabled()) << name;
    }
    // These write a preference or open a guide and start no work on folders or the catalog, so
    // they stay usable while a choice is open.
    for (const char* name : {"settings.menuBar.switch", "settings.login.switch", "settings.hidden",
                             "settings.language.picker", "settings.appearance.picker",
                             "settings.large.picker", "settings.unused.picker", "settings.access"}) {
        EXPECT_TRUE(shell.item(name)->isEnabled()) << name;
    }
    // There is no disk-access permission to grant on Linux: no button offers privacy settings.
    EXPECT_EQ(shell.item("settings.fda"), nullptr);
    EXPECT_TRUE(shell.shown("settings.choose.cancel"));
    app::Stager::setChoosingFolders(model, false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(shell.shown("settings.choose.cancel"));

    shell.click("settings.access");
    EXPECT_TRUE(model.scan()->showAccessGuide());
    app::Stager::setShowAccessGuide(model, false);
}

TEST(SettingsViewTest, TheCatalogIsDeletedOnlyAfterConfirmation) {
    ToolPage page("settings");
    auto& shell = page.shell;
    auto& model = page.model();
    // A measurement still under way could put its own result over the size staged below, so it has
    // to end first.
    ASSERT_TRUE(shell.waitFor([&] { return !model.scan()->loadingCacheSize(); }));
    EXPECT_FALSE(shell.item("settings.cache.clear")->isEnabled()); // nothing to delete

    app::Stager::setCacheBytes(model, 4'000'000);
    // The size is already above 0 here, so the disabled button shows that measuring is enough to
    // refuse the click.
    app::Stager::setLoadingCacheSize(model, true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shell.shown("settings.cache.measuring"));
    EXPECT_FALSE(shell.item("settings.cache.clear")->isEnabled());
    app::Stager::setLoadingCacheSize(model, false);
    QCoreApplication::processEvents();
    // The text uses decimal units: 4,000,000 divided by 1,000,000 is 4, where units of 1,048,576
    // bytes would give about 3.8.
    EXPECT_EQ(shell.text("settings.cache.size"), "4 MB");

    // Cancelling the question deletes nothing.
    shell.click("settings.cache.clear");
    ASSERT_TRUE(shell.waitFor([&] { return shell.shown("settings.clear.cancel"); }));
    // The pointer turns null once the sheet is destroyed. The test waits for that after
    // cancelling, so that the second question it looks up is a new sheet and not the one on its
    // way out.
    QPointer<QObject> question = shell.find("settings.clear.confirm");
    shell.click("settings.clear.cancel");
    ASSERT_TRUE(shell.waitFor([&] { return question.isNull(); }));
    // The page's clearIndex has to be false again after either answer; it is checked here and once
    // more after the deletion.
    EXPECT_FALSE(shell.find("settings.page")->property("clearIndex").toBool());
    EXPECT_FALSE(model.scan()->clearingCache());
    EXPECT_EQ(model.scan()->cacheBytesProperty(), 4'000'000);

    // Confirming deletes: the catalog is measured again, empty.
    shell.click("settings.cache.clear");
    // The sheet's object can be found before it has finished opening. Waiting for opened means
    // that the delete button is in place when the click lands.
    ASSERT_TRUE(shell.waitFor([&] {
        QObject* sheet = shell.find("settings.clear.confirm");
        return sheet != nullptr && sheet->property("opened").toBool();
    }));
    shell.click("settings.clear.confirm.delete");
    // Both conditions are needed: the size alone could read 0 while the deletion is still marked
    // as running.
    ASSERT_TRUE(shell.waitFor(
        [&] { return model.scan()->cacheBytesProperty() == 0 && !model.scan()->clearingCache(); }));
    EXPECT_FALSE(shell.find("settings.page")->property("clearIndex").toBool());
    EXPECT_TRUE(shell.shown("settings.cache.clear"));
}

TEST(SettingsViewTest, ChoosingALanguageSwitchesTheWholeWindow) {
    ToolPage page("settings");
    auto& shell = page.shell;
    auto& model = page.model();
    EXPECT_EQ(shell.text("shell.header.page"), "Settings");
    // Taken before the switch, so the test can tell the rebuilt page from the old one, which has
    // the same name.
    QPointer<QObject> before = shell.find("settings.page");
    QMetaObject::invokeMethod(shell.find("settings.language.picker"), "chosen",
                              Q_ARG(QVariant, QVariant("es")));
    EXPECT_EQ(model.settings()->languageProperty(), "es");
    EXPECT_EQ(model.userDefaults().stringValue("language"), "es");
    // The old page must be gone and a new one present. Either half alone could hold partway
    // through the rebuild, and the lookups below would then hit the wrong page or none.
    ASSERT_TRUE(shell.waitFor([&] { return before.isNull() && shell.find("settings.page") != nullptr; }));
    EXPECT_EQ(shell.text("shell.header.page"), "Ajustes");
    EXPECT_EQ(shell.find("settings.language.picker")->property("currentChoice").toString(), "es");
    // Comparing with the model's own text would also hold if nothing had been translated. The next
    // line rules that out by requiring the text to differ from the English one.
    EXPECT_EQ(shell.text("settings.cache.clear"), model.t("cache.index.clear"));
    EXPECT_NE(model.t("cache.index.clear"), "Delete scan catalog…");
}

// "Choose folders" and "Exclude folder…" open a folder dialog over the window, whatever its size; it
// takes several folders, shows hidden ones, and every way out of it answers the model, so the page's
// work buttons come back.
TEST(SettingsViewTest, TheFolderButtonsOpenADialogThatAnswersTheModelEveryWayOut) {
    // Each size starts from a new page and a new folder tree, so the roots and exclusions of the
    // first round cannot satisfy the checks of the second.
    for (const auto& [width, height] : {std::pair{1220, 820}, std::pair{800, 600}}) {
        SCOPED_TRACE(::testing::Message() << width << "x" << height);
        ToolPage page("settings");
        auto& shell = page.shell;
        auto& model = page.model();
        shell.resize(width, height);
        // The two folders to pick are siblings in Downloads, where the dialog is expected to open,
        // so both are in its list. The excluded one lies elsewhere, and its leading dot is what
        // makes it hidden on Linux.
        const std::string a = shell.tree.folder("home/Downloads/a");
        const std::string b = shell.tree.folder("home/Downloads/b");
        const std::string hidden = shell.tree.folder("home/.hidden");

        // Choose folders: the dialog is up over the window, in Downloads, with the model's prompt.
        // A person scrolls the page to a button before pressing it.
        auto press = [&](const char* name) {
            testing::scrollIntoView(shell.item(name));
            // The button must be wholly in view, since the click is sent to its centre within the
            // window and would miss a button scrolled out of sight.
            ASSERT_TRUE(shell.seen(name, true)) << name;
            shell.click(name);
        };
        press("settings.choose");
        QFileDialog* dialog = nullptr;
        // The condition also stores the pointer, so the dialog that ended the wait is the one used
        // afterwards.
        ASSERT_TRUE(shell.waitFor([&] { return (dialog = folderDialog()) != nullptr; }));
        EXPECT_TRUE(model.scan()->choosingFolders());
        // Both are top-level windows and give their geometry in screen coordinates, so the two
        // rectangles compare directly.
        EXPECT_TRUE(shell.window->geometry().contains(dialog->geometry()));
        // Canonical paths resolve the trailing dots and any symbolic link on the way to the
        // temporary folder; the plain strings could differ for the same folder.
        EXPECT_EQ(QDir(dialog->directory()).canonicalPath(),
                  QDir(QString::fromStdString(a + "/..")).canonicalPath());
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog->filter().testFlag(QDir::Hidden));
        EXPECT_EQ(dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                      ->button(QDialogButtonBox::Open)
                      ->text(),
                  model.t("choose"));
        // Two folders picked at once become two roots; the dialog closes and the buttons work again.
        pickTogether(dialog, {a, b});
        acceptDialog(dialog);
        // The model's flag is the signal that the answer has arrived; the roots are read after it.
        ASSERT_TRUE(shell.waitFor([&] { return !model.scan()->choosingFolders(); }));
        EXPECT_EQ(rootPaths(model), (std::vector<std::string>{a, b}));
        EXPECT_EQ(folderDialog(), nullptr);
        EXPECT_TRUE(shell.item("settings.choose")->isEnabled());

        // Exclude folder…: Escape dismisses it as cancelled; then a hidden folder is excluded.
        press("settings.exclusions.add");
        ASSERT_TRUE(shell.waitFor([&] { return (dialog = folderDialog()) != nullptr; }));
        QTest::keyClick(dialog, Qt::Key_Escape);
        // The dialog has to be gone as well as answered. Otherwise the next wait for a dialog
        // could return this one while it is closing.
        ASSERT_TRUE(
            shell.waitFor([&] { return !model.scan()->choosingFolders() && folderDialog() == nullptr; }));
        EXPECT_TRUE(model.settings()->excludedFolderPaths().empty());
        EXPECT_TRUE(shell.item("settings.exclusions.add")->isEnabled());
        press("settings.exclusions.add");
        ASSERT_TRUE(shell.waitFor([&] { return (dialog = folderDialog()) != nullptr; }));
        // The hidden folder is not in the folder the dialog opens at, so its full path is typed
        // instead of being picked from the list.
        typeAndAccept(dialog, QString::fromStdString(hidden));
        ASSERT_TRUE(shell.waitFor([&] { return !model.scan()->choosingFolders(); }));
        EXPECT_EQ(model.settings()->excludedFolderPaths(), (std::vector<std::string>{hidden}));

        // The window's close button of the dialog, the model's own cancel, and a rebuild of the
        // window's content (a language switch) each end the choice too.
        press("settings.choose");
        ASSERT_TRUE(shell.waitFor([&] { return (dialog = folderDialog()) != nullptr; }));
        dialog->close();
        ASSERT_TRUE(
            shell.waitFor([&] { return !model.scan()->choosingFolders() && folderDialog() == nullptr; }));
        press("settings.choose");
        ASSERT_TRUE(shell.waitFor([&] { return (dialog = folderDialog()) != nullptr; }));
        // Here the model ends the choice and the dialog has to follow, the reverse of the ways out
        // tried before.
        model.scan()->cancelFolderChoice();
        ASSERT_TRUE(
            shell.waitFor([&] { return !model.scan()->choosingFolders() && folderDialog() == nullptr; }));
        press("settings.choose");
        // The pointer is not kept this time: the rebuild takes the dialog away and nothing uses it
        // afterwards.
        ASSERT_TRUE(shell.waitFor([&] { return folderDialog() != nullptr; }));
        app::Stager::setLanguageProperty(model, QStringLiteral("es"));
        ASSERT_TRUE(
            shell.waitFor([&] { return !model.scan()->choosingFolders() && folderDialog() == nullptr; }));
        // Three choices were abandoned since the roots were set. None of them may have cleared or
        // changed the two folders.
        EXPECT_EQ(rootPaths(model), (std::vector<std::string>{a, b}));
    }
}

// The settings page at the size the window opens at.
struct SettingsWindow {
    ToolPage page;
    explicit SettingsWindow(const std::string& language = "en") : page("settings", language) {
        page.shell.window->resize(1220, 820);
        // The resize reaches the page's layout through later events. Without the pause a test
        // could measure rectangles that belong to the old size.
        QTest::qWait(50);
    }
};

TEST(SettingsViewTest, TheSwitchesShowOnInTheAccentColourInsideTheirCard) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        SettingsWindow w;
        auto& shell = w.page.shell;
        auto& model = w.page.model();
        app::Stager::setAppearanceProperty(model, dark ? "dark" : "light");
        // The tray switch is turned on and the login switch left off, so one page shows both
        // states for comparison.
        app::Stager::setMenuBarEnabled(model, true);
        ASSERT_TRUE(shell.waitFor([&] { return shell.seen("settings.menuBar.switch.track", true); }));
        const QColor surface = paletteColor(PaletteColor::surface, dark);
        QQuickItem* on = shell.item("settings.menuBar.switch.track");
        QQuickItem* off = shell.item("settings.login.switch.track");
        ASSERT_NE(off, nullptr);
        // Once the recolouring for the appearance has run.
        EXPECT_TRUE(shell.waitFor(
            [&] { return on->property("color").value<QColor>() == paletteColor(PaletteColor::teal, dark); }));
        const QColor onColour = on->property("color").value<QColor>();
        // Taken from the login switch and used again at the end, where the tray switch must turn
        // to this same grey.
        const QColor offColour = off->property("color").value<QColor>();
        // On is the accent colour, never the grey of an unavailable control; off is a grey that still
        // stands out from the card; the two differ at a glance.
        EXPECT_EQ(onColour, paletteColor(PaletteColor::teal, dark));
        EXPECT_GE(contrastRatio(onColour, surface), 3.0);
        EXPECT_GE(contrastRatio(offColour, surface), 3.0);
        EXPECT_NE(onColour, offColour);
        // The knob sits at the end when on and at the start when off.
        const QRectF onKnob = testing::sceneRect(shell.item("settings.menuBar.switch.knob"));
        const QRectF offKnob = testing::sceneRect(shell.item("settings.login.switch.knob"));
        EXPECT_GT(onKnob.center().x(), testing::sceneRect(on).center().x());
        EXPECT_LT(offKnob.center().x(), testing::sceneRect(off).center().x());
        // Each switch lies inside its row, beside its label, not beyond the card's edge.
        for (const char* name : {"settings.menuBar", "settings.login"}) {
            const QRectF row = testing::sceneRect(shell.item(QString::fromLatin1(name)));
            const QRectF track = testing::sceneRect(shell.item(QString::fromLatin1(name) + ".switch.track"));
            const QRectF label = testing::sceneRect(shell.item(QString::fromLatin1(name) + ".label"));
            // Half a pixel is allowed for layouts that end on a fraction. The next three lines ask
            // for the track to start after the label's right edge and for their vertical spans to
            // overlap. With a label from 100 to 120, a track from 96 to 124 passes and one
            // starting at 126 fails, as it would be below the label.
            EXPECT_LE(track.right(), row.right() + 0.5) << name;
            EXPECT_GT(track.left(), label.right()) << name;
            EXPECT_LT(track.top(), label.bottom()) << name;
            EXPECT_GT(track.bottom(), label.top()) << name;
        }
        // A click turns the switch off through the model.
        shell.click("settings.menuBar.switch");
        EXPECT_FALSE(model.settings()->menuBarEnabled());
        // The colour is awaited because it may take a moment to reach the grey after the model has
        // changed.
        EXPECT_TRUE(shell.waitFor([&] {
            return shell.item("settings.menuBar.switch.track")->property("color").value<QColor>() ==
                   offColour;
        }));
    }
}

TEST(SettingsViewTest, ALanguageSwitchKeepsThePlaceOnThePageAndTheSwitchBesideItsLabel) {
    SettingsWindow w;
    auto& shell = w.page.shell;
    auto& model = w.page.model();
    QQuickItem* page = shell.item("settings.page");
    ASSERT_NE(page, nullptr);
    QQuickItem* flickable = testing::flickableOf(page);
    ASSERT_NE(flickable, nullptr);
    // The offset is set directly and brings the language picker into view, well away from the top
    // where a new page would otherwise start.
    flickable->setProperty("contentY", 420.0);
    QTest::qWait(30);
    ASSERT_TRUE(shell.seen("settings.language.picker"));

    QPointer<QObject> before = shell.find("settings.page");
    QMetaObject::invokeMethod(shell.find("settings.language.picker"), "chosen",
                              Q_ARG(QVariant, QVariant("es")));
    ASSERT_TRUE(shell.waitFor([&] { return before.isNull() && shell.find("settings.page") != nullptr; }));
    // The rebuilt page opens where the reader was, with the language picker still in view.
    EXPECT_TRUE(shell.waitFor([&] { return testing::scrolled(shell.item("settings.page")) > 419.0; }))
        << testing::scrolled(shell.item("settings.page"));
    EXPECT_TRUE(shell.seen("settings.language.picker", true));

    // Back at the top, the tray switch sits beside its label, not below it.
    testing::flickableOf(shell.item("settings.page"))->setProperty("contentY", 0.0);
    ASSERT_TRUE(shell.waitFor([&] { return shell.seen("settings.menuBar.switch.track", true); }));
    QTest::qWait(30);
    const QRectF label = testing::sceneRect(shell.item("settings.menuBar.label"));
    const QRectF track = testing::sceneRect(shell.item("settings.menuBar.switch.track"));
    // The same test for side by side as in the switch test above, now with Spanish labels, whose
    // widths differ from the English ones.
    EXPECT_GT(track.left(), label.right());
    EXPECT_LT(track.top(), label.bottom());
    EXPECT_GT(track.bottom(), label.top());
    EXPECT_EQ(model.settings()->languageProperty(), "es");
}

TEST(SettingsViewTest, AnOpenPickerShowsItsCurrentEntryReadably) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        SettingsWindow w;
        auto& shell = w.page.shell;
        auto& model = w.page.model();
        // The appearance decides both the palette the colours come from and which entry is the
        // current one, so the two rounds also open the picker at different entries.
        app::Stager::setAppearanceProperty(model, dark ? "dark" : "light");
        QQuickItem* flickable = testing::flickableOf(shell.item("settings.page"));
        flickable->setProperty("contentY", 420.0);
        ASSERT_TRUE(shell.waitFor([&] { return shell.seen("settings.appearance.picker", true); }));
        QTest::qWait(30);
        shell.click("settings.appearance.picker");
        // The entries are named by position, so the current index leads to the item to inspect. An
        // index of -1 means no current entry, which the assertion rejects before it becomes part
        // of a name.
        const int current = shell.find("settings.appearance.picker")->property("currentIndex").toInt();
        ASSERT_GE(current, 0);
        const QString name = QStringLiteral("settings.appearance.picker.entry.%1").arg(current);
        ASSERT_TRUE(shell.waitFor([&] { return shell.seen(name, true); }));
        QQuickItem* entry = shell.item(name);
        // The entry's text and its highlight are separate items, the control's contentItem and
        // background, so each colour is read from its own item.
        const QColor text =
            entry->property("contentItem").value<QQuickItem*>()->property("color").value<QColor>();
        const QColor tint =
            entry->property("background").value<QQuickItem*>()->property("color").value<QColor>();
        QQuickItem* list = entry->parentItem();
        while (list != nullptr && !list->property("background").isValid()) {
            list = list->parentItem();
        }
        const QColor card = paletteColor(PaletteColor::surface, dark);
        // Confirms that the index led to the entry for the staged appearance before its colours
        // are judged.
        EXPECT_EQ(shell.text(name), model.t(dark ? "dark" : "light"));
        // The tint may be translucent, so it is laid over the card's colour before measuring.
        // Black at a tenth of full opacity over white is a light grey, and a ratio taken against
        // plain black would be meaningless. Text is held to 4.5, more than the 3.0 asked of the
        // switches.
        EXPECT_GE(contrastRatio(text, composited(tint, card)), 4.5)
            << text.name(QColor::HexArgb).toStdString() << " on " << tint.name(QColor::HexArgb).toStdString();
        // The weight marks the current entry as well, so it does not rest on colour alone.
        EXPECT_EQ(
            entry->property("contentItem").value<QQuickItem*>()->property("font").value<QFont>().weight(),
            QFont::DemiBold);
        // Closes the open list before the window is destroyed at the end of the round.
        shell.key(Qt::Key_Escape);
    }
}

} // namespace
} // namespace brivane::ui
