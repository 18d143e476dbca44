/*
 * Stages a model's state through a fixture that owns a window, then checks what the window shows
 * and what clicks and keys write back into the model. The first test needs no window and checks
 * the plain functions that choose the page content, header status and result sheet. The fixture's
 * model starts out initializing, which counts as busy, so tests that need enabled commands or an
 * idle header turn that off first. Content is built, replaced and removed while events run, so
 * such changes are polled with a wait, while simple property changes are read at once. The later
 * tests work on a 1220 by 820 window and measure contrast ratios and scene rectangles.
 */
#include "support/AppStager.h"
#include "ui/shell/ShellPresenter.h"

#include "core/records/BrivaneError.h"
#include "ui/ShellFixture.h"

#include <gtest/gtest.h>

namespace brivane::ui {
namespace {

using testing::ShellFixture;

TEST(ContentViewTest, PageKindsAndHeaderChoice) {
    using app::AppPage;
    // Pages with the same key share one view: a move from smart to large keeps the built view,
    // while a move to home replaces it.
    EXPECT_EQ(pageContentKey(AppPage::smart), "results");
    EXPECT_EQ(pageContentKey(AppPage::large), "results");
    EXPECT_EQ(pageContentKey(AppPage::duplicates), "results");
    EXPECT_EQ(pageContentKey(AppPage::home), "home");
    EXPECT_EQ(pageContentKey(AppPage::settings), "settings");

    // Activity wins when both conditions hold, so stale capacity is reported only while nothing is
    // running.
    EXPECT_EQ(headerStatus(true, true), HeaderStatus::activity);
    EXPECT_EQ(headerStatus(false, true), HeaderStatus::staleCapacity);
    EXPECT_EQ(headerStatus(false, false), HeaderStatus::ready);

    // Both arguments must be true; neither one alone presents the result.
    EXPECT_FALSE(presentsCleanupResult(true, false));
    EXPECT_TRUE(presentsCleanupResult(true, true));
    EXPECT_FALSE(presentsCleanupResult(false, true));
}

TEST(ContentViewTest, SidebarRowsNavigateAndResultPagesShareOneView) {
    ShellFixture shell;
    auto& model = *shell.model;
    // Row names derive from the page ids, so the id "smart" must have a visible row called
    // "shell.row.smart".
    for (const QString& page : model.pages()) {
        EXPECT_TRUE(shell.shown("shell.row." + page)) << page.toStdString();
    }

    // Reads the property afresh on each call, so after a navigation it gives the view that is
    // current then, not the one seen earlier.
    auto pageItem = [&] { return shell.item("shell.page")->property("item").value<QObject*>(); };
    shell.click("shell.row.smart");
    EXPECT_EQ(model.pageProperty(), "smart");
    QObject* results = pageItem();
    ASSERT_NE(results, nullptr);
    // The raw pointer serves for comparing identity; this guarded one turns null when the view is
    // destroyed, which tells deletion apart from mere hiding.
    QPointer<QObject> watched(results);

    shell.click("shell.row.large");
    EXPECT_EQ(model.pageProperty(), "large");
    shell.click("shell.row.duplicates");
    // The same address after two page changes shows that the view was reused, not built again with
    // equal content.
    EXPECT_EQ(pageItem(), results); // one results view among the three result pages
    EXPECT_EQ(shell.text("shell.header.page"), QString("Duplicates"));

    shell.click("shell.row.home");
    EXPECT_EQ(model.pageProperty(), "home");
    ASSERT_TRUE(ShellFixture::waitFor([&] { return watched.isNull(); })); // another kind rebuilds it
    shell.click("shell.row.settings");
    EXPECT_EQ(model.pageProperty(), "settings");
}

TEST(ContentViewTest, HeaderShowsActivityThenStaleCapacityThenReady) {
    ShellFixture shell;
    auto& model = *shell.model;
    auto* status = shell.find("shell.header.status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->property("kind").toString(), "activity"); // the model starts initializing
    EXPECT_EQ(status->property("text").toString(), QString::fromStdString(model.text("ui.loading.start")));

    // Activity outranks a stale capacity, so initializing has to end before the error can show in
    // the header.
    app::Stager::setInitializing(model, false);
    app::Stager::setMetricsError(model, std::string("Input/output error"));
    EXPECT_EQ(status->property("kind").toString(), "stale");
    EXPECT_TRUE(shell.shown("shell.header.stale"));
    // The reason, shown on hover, is the core's message in the window's language.
    app::Stager::setLanguageProperty(model, "es");
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("shell.header.stale"); }));
    // Set after the switch to Spanish, and built from an error code instead of free text, so the
    // message has a known sentence to show in that language.
    app::Stager::setMetricsError(model,
                                 systemErrorDescription(std::error_code(EIO, std::generic_category())));
    // The expected reason is the translated sentence followed by the system's own message in
    // parentheses. That message is taken from the same error code because its wording differs
    // between platforms.
    EXPECT_EQ(shell.find("shell.header.stale")->property("reason").toString(),
              QString::fromUtf8("El disco no pudo leer ni escribir los datos. (") +
                  QString::fromStdString(std::error_code(EIO, std::generic_category()).message()) + ")");
    app::Stager::setLanguageProperty(model, "en");
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("shell.header.stale"); }));

    // The capacity error is still set here, so this is the case where both conditions hold and
    // activity must win. Pausing keeps the activity status but shows the paused mark in place of
    // the spinner.
    app::Stager::setScanning(model, true);
    app::Stager::setPaused(model, true);
    EXPECT_EQ(status->property("kind").toString(), "activity");
    EXPECT_TRUE(shell.shown("shell.header.paused"));
    EXPECT_FALSE(shell.shown("shell.header.spinner"));

    app::Stager::setScanning(model, false);
    app::Stager::setPaused(model, false);
    // With scanning over, the remaining error would still give the stale status; clearing it
    // leaves neither condition, which is the ready case.
    app::Stager::setMetricsError(model, std::nullopt);
    EXPECT_EQ(status->property("kind").toString(), "ready");
    EXPECT_TRUE(shell.shown("shell.header.ready"));
}

TEST(ContentViewTest, TheAlertClearsTheErrorHoweverItIsClosed) {
    ShellFixture shell;
    auto& model = *shell.model;
    // This text is a key the model can look up, so the alert must show the looked-up message and
    // not the key itself.
    app::Stager::setError(model, std::string("file.missing"));
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("shell.alert.ok"); }));
    EXPECT_EQ(shell.text("shell.alert.message"), QString::fromStdString(model.text("file.missing")));
    shell.click("shell.alert.ok");
    // Closing the alert has to write back to the model; if the error stayed set, the model and the
    // window would disagree about whether an alert is open.
    EXPECT_TRUE(ShellFixture::waitFor([&] { return !model.error().has_value(); }));

    // A text that is no key shows unchanged; Escape closes it as well.
    app::Stager::setError(model, std::string("Disk quota exceeded"));
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("shell.alert.ok"); }));
    EXPECT_EQ(shell.text("shell.alert.message"), QString("Disk quota exceeded"));
    shell.key(Qt::Key_Escape);
    EXPECT_TRUE(ShellFixture::waitFor([&] { return !model.error().has_value(); }));

    // The model clearing its error takes the alert away too, and a later error brings it back.
    app::Stager::setError(model, std::string("file.missing"));
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.shown("shell.alert.ok"); }));
    app::Stager::setError(model, std::nullopt);
    // Here the alert must be gone from the window altogether, not just hidden, so the lookup
    // itself has to fail.
    EXPECT_TRUE(ShellFixture::waitFor([&] { return shell.find("shell.alert") == nullptr; }));
    app::Stager::setError(model, std::string("Disk quota exceeded"));
    EXPECT_TRUE(ShellFixture::waitFor([&] { return shell.shown("shell.alert.ok"); }));
}

TEST(ContentViewTest, TheCleanupResultSheetNeedsAReport) {
    ShellFixture shell;
    auto& model = *shell.model;
    app::Stager::setShowCleanupResult(model, true);
    // Handles pending events before the negative check; without this the sheet could be missing
    // merely because its opening was still queued.
    QCoreApplication::processEvents();
    EXPECT_EQ(shell.find("result.sheet"), nullptr);

    // A default-constructed report is enough: what counts is that one is present, not what it
    // contains.
    app::Stager::setCleanupReport(model, CleanupReport{});
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.find("result.sheet") != nullptr; }));
    shell.key(Qt::Key_Escape);
    // Escape must also reset the flag in the model, because the flag is what asks for the sheet.
    EXPECT_TRUE(ShellFixture::waitFor([&] { return !model.cleanup()->showCleanupResult(); }));

    app::Stager::setShowAccessGuide(model, true);
    ASSERT_TRUE(ShellFixture::waitFor([&] { return shell.find("access.sheet") != nullptr; }));
    shell.key(Qt::Key_Escape);
    EXPECT_TRUE(ShellFixture::waitFor([&] { return !model.scan()->showAccessGuide(); }));
}

TEST(ContentViewTest, CommandsFollowBusyButSettingsAlwaysWorks) {
    ShellFixture shell;
    auto& model = *shell.model;
    // Guards the precondition: the disabled commands below mean something only while the model is
    // busy.
    ASSERT_TRUE(model.busy());
    EXPECT_FALSE(shell.find("menu.analyze")->property("enabled").toBool());
    EXPECT_FALSE(shell.find("menu.choose")->property("enabled").toBool());

    // Pressed while the model is still busy, so this has to come before initializing is turned
    // off.
    shell.key(Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(model.pageProperty(), "settings");

    app::Stager::setInitializing(model, false);
    EXPECT_TRUE(shell.find("menu.analyze")->property("enabled").toBool());
    EXPECT_TRUE(shell.find("menu.choose")->property("enabled").toBool());
}

TEST(ContentViewTest, ALanguageChangeRebuildsTheContentAndKeepsThePage) {
    ShellFixture shell;
    auto& model = *shell.model;
    app::Stager::setLanguageProperty(model, "en");
    QTest::qWait(50); // the content is built again for the new setting and laid out
    shell.click("shell.row.large");
    // Guards the root of the built content, so its turning null proves that the language change
    // destroyed the old content instead of updating its texts in place.
    QPointer<QObject> before(shell.item("window.content")->property("item").value<QObject*>());
    ASSERT_FALSE(before.isNull());
    EXPECT_EQ(shell.text("shell.header.page"), QString("Large files"));

    app::Stager::setLanguageProperty(model, "es");
    ASSERT_TRUE(ShellFixture::waitFor([&] { return before.isNull(); }));
    EXPECT_EQ(model.pageProperty(), "large");
    // Comparing with the model's text alone would also pass if the lookup still returned English,
    // so the next check rules out the English name.
    EXPECT_EQ(shell.text("shell.header.page"), QString::fromStdString(model.text("large")));
    EXPECT_NE(shell.text("shell.header.page"), QString("Large files"));
}

} // namespace
} // namespace brivane::ui

#include "ui/kit/DesignSystem.h"

namespace brivane::ui {
namespace {

// Both schemes are forced in turn, so a window that ignored the setting and kept one scheme would
// fail at one of the two waits, whichever scheme it started with.
TEST(ContentViewTest, TheAppearanceSettingForcesItsScheme) {
    testing::ShellFixture shell;
    auto& model = *shell.model;
    app::Stager::setAppearanceProperty(model, "dark");
    EXPECT_TRUE(testing::ShellFixture::waitFor(
        [&] { return shell.window->color() == paletteColor(PaletteColor::canvas, true); }));
    app::Stager::setAppearanceProperty(model, "light");
    EXPECT_TRUE(testing::ShellFixture::waitFor(
        [&] { return shell.window->color() == paletteColor(PaletteColor::canvas, false); }));
}

} // namespace
} // namespace brivane::ui

#include "support/AppStager.h"
#include "ui/ViewGeometry.h"

#include <QImage>
#include <QKeySequence>

using brivane::app::Stager;

namespace brivane::ui {
namespace {

// The colour an item shows: its own colour drawn over the first opaque fill among its ancestors.
QColor shownOver(const QColor& color, QQuickItem* below) {
    // The walk begins with the given item itself, then goes up through its parents. Items without
    // a colour property are passed over.
    for (QQuickItem* at = below; at != nullptr; at = at->parentItem()) {
        const QVariant fill = at->property("color");
        // Fills that let something through are skipped, not blended in, so the result is exact
        // only when no translucent fill lies between the item and the opaque one.
        if (fill.isValid() && fill.value<QColor>().alphaF() > 0.99) {
            return composited(color, fill.value<QColor>());
        }
    }
    // With no opaque fill up to the root, the colour comes back as it was given, including its
    // transparency.
    return color;
}

// In the dark appearance, at the window's size, the texts the issue measured reach 4.5:1 and the mark
// stands out from the sidebar.
TEST(ContentViewTest, InTheDarkTheMarkPlaceholderChartAndDeleteButtonStandOut) {
    testing::ShellFixture shell;
    auto& model = *shell.model;
    app::Stager::setInitializing(model, false);
    Stager::setAppearanceProperty(model, "dark");
    shell.window->resize(1220, 820);
    // The window must have turned dark before it is grabbed, or the pixels would be measured in
    // the wrong scheme.
    ASSERT_TRUE(testing::ShellFixture::waitFor(
        [&] { return shell.window->color() == paletteColor(PaletteColor::canvas, true); }));
    QTest::qWait(50);

    // The mark: its edge against the sidebar around it, as drawn.
    QQuickItem* mark = shell.item("shell.mark");
    ASSERT_NE(mark, nullptr);
    const QImage image = shell.window->grabWindow();
    // The grabbed image is in device pixels while item positions are in logical units. On a
    // display with scale 2 the image is 2440 wide for a 1220 window, so the ratio is 2 and x = 10
    // is read at pixel 20.
    const double ratio = image.width() / static_cast<double>(shell.window->width());
    const QRectF at = testing::sceneRect(mark);
    const auto pixel = [&](double x, double y) {
        return QColor(image.pixel(int(x * ratio), int(y * ratio)));
    };
    // Both samples lie on the mark's vertical middle: one 2.8 units inside its left edge, the
    // other 4 units outside it, on the sidebar.
    const QColor edge = pixel(at.left() + 2.8, at.center().y());
    const QColor sidebar = pixel(at.left() - 4, at.center().y());
    EXPECT_GE(contrastRatio(edge, sidebar), 3.0)
        << edge.name().toStdString() << " on " << sidebar.name().toStdString();

    // The search field's placeholder on the field.
    ScanReport report;
    // Only an id and a date are filled in; the search field shows on the large page even though
    // the report lists nothing.
    report.id = platform::Uuid::random();
    report.date = platform::Date::now();
    Stager::setReport(model, report);
    model.navigate("large");
    ASSERT_TRUE(testing::ShellFixture::waitFor([&] { return shell.shown("results.search"); }));
    QQuickItem* search = shell.item("results.search");
    const QColor placeholder = search->property("placeholderTextColor").value<QColor>();
    // A fully transparent colour adds nothing to the fill beneath it, so this gives the backdrop
    // itself, searched from the search item's parent upwards.
    const QColor field = shownOver(QColor(Qt::transparent), search->parentItem());
    EXPECT_GE(contrastRatio(placeholder, field), 4.5) << placeholder.name(QColor::HexArgb).toStdString();

    // The chart's axis labels, opaque, on the card.
    ScanSummary summary;
    summary.files = 10;
    summary.logicalBytes = 5'000'000'000;
    // Two scans with equal totals, the newer first and the other 86,400 seconds, one day, earlier.
    Stager::setHistory(model,
                       {{platform::Uuid::random(), platform::Date::now(), "scan", summary, std::nullopt},
                        {platform::Uuid::random(), platform::Date::now().addingSeconds(-86400), "scan",
                         summary, std::nullopt}});
    Stager::setPageProperty(model, "history");
    ASSERT_TRUE(testing::ShellFixture::waitFor([&] { return shell.shown("history.chart"); }));
    QObject* chart = shell.find("history.chart.view");
    ASSERT_NE(chart, nullptr);
    for (const char* axis : {"dateAxis", "byteAxis"}) {
        QObject* found = chart->property(axis).value<QObject*>();
        ASSERT_NE(found, nullptr) << axis;
        const QColor labels = found->property("labelsColor").value<QColor>();
        // A translucent label would look fainter than its stored colour, so opacity is checked
        // before that colour is used for the contrast ratio.
        EXPECT_GT(labels.alphaF(), 0.99) << axis;
        EXPECT_GE(contrastRatio(labels, paletteColor(PaletteColor::surface, true)), 4.5) << axis;
    }

    // The delete button of the catalog's confirmation.
    app::Stager::setCacheBytes(model, 1'000'000);
    Stager::setPageProperty(model, "settings");
    ASSERT_TRUE(testing::ShellFixture::waitFor([&] { return shell.shown("settings.cache.clear"); }));
    QQuickItem* clear = shell.item("settings.cache.clear");
    // The signal is emitted directly below, which bypasses the enabled state, so this check is
    // what shows that a user could press the button too.
    ASSERT_TRUE(clear->isEnabled());
    QMetaObject::invokeMethod(clear, "clicked");
    ASSERT_TRUE(testing::ShellFixture::waitFor([&] { return shell.shown("settings.clear.confirm.delete"); }));
    QQuickItem* button = shell.item("settings.clear.confirm.delete");
    // The label and the fill are separate items of the control, so each colour is read from its
    // own part and the two are compared with each other.
    const QColor text =
        button->property("contentItem").value<QQuickItem*>()->property("color").value<QColor>();
    const QColor fill =
        button->property("background").value<QQuickItem*>()->property("color").value<QColor>();
    EXPECT_GE(contrastRatio(text, fill), 4.5)
        << text.name().toStdString() << " on " << fill.name().toStdString();
}

// The "Keldrun" menu, opened with the mouse at the window's size: every command with room on its left
// and its shortcut beside it.
TEST(ContentViewTest, TheMenuListsItsShortcutsWithRoomOnTheLeft) {
    testing::ShellFixture shell;
    app::Stager::setInitializing(*shell.model, false);
    shell.window->resize(1220, 820);
    QObject* bar = shell.find("menu.bar");
    ASSERT_NE(bar, nullptr);
    auto* menuButton = qobject_cast<QQuickItem*>(bar->property("contentItem").value<QQuickItem*>());
    ASSERT_NE(menuButton, nullptr);
    // The bar's first entry is the "Keldrun" menu.
    QQuickItem* entry = nullptr;
    // Looks two levels deep for the text. If a child and an item inside it both carry it, the
    // outer one is kept because it is checked after the inner loop.
    for (QQuickItem* child : menuButton->childItems()) {
        for (QQuickItem* inner : child->childItems()) {
            if (inner->property("text").toString() == "Keldrun") {
                entry = inner;
            }
        }
        if (child->property("text").toString() == "Keldrun") {
            entry = child;
        }
    }
    ASSERT_NE(entry, nullptr);
    const QRectF at = testing::sceneRect(entry);
    // Opens the menu with a real click at the entry's centre, so the entry must actually lie there
    // and accept the mouse.
    QTest::mouseClick(shell.window, Qt::LeftButton, Qt::NoModifier, at.center().toPoint());
    ASSERT_TRUE(shell.waitFor([&] { return shell.seen("menu.analyze.item", true); }));
    QTest::qWait(30);
    struct Case {
        const char* name;
        QString shortcut;
    };
    // The expected shortcuts are computed in the platform's own notation, since the same sequence
    // is written differently on macOS than on Linux or Windows.
    const Case cases[] = {
        {"menu.analyze", QKeySequence("Ctrl+R").toString(QKeySequence::NativeText)},
        {"menu.choose", QKeySequence("Ctrl+O").toString(QKeySequence::NativeText)},
        {"menu.settings", QKeySequence("Ctrl+,").toString(QKeySequence::NativeText)},
        {"menu.quit", QKeySequence("Ctrl+Q").toString(QKeySequence::NativeText)},
    };
    for (const auto& c : cases) {
        const QString item = QString::fromLatin1(c.name) + ".item";
        EXPECT_TRUE(shell.seen(item, true)) << c.name;
        EXPECT_TRUE(shell.seen(item + ".shortcut", true)) << c.name;
        EXPECT_EQ(shell.text(item + ".shortcut"), c.shortcut) << c.name;
        const QRectF row = testing::sceneRect(shell.item(item));
        const QRectF text = testing::sceneRect(shell.item(item + ".text"));
        const QRectF key = testing::sceneRect(shell.item(item + ".shortcut"));
        // Measured inside the row: if it starts at x = 100, its text may start no further left
        // than 110. The right side keeps the same margin after the shortcut.
        EXPECT_GE(text.left() - row.left(), 10.0) << c.name;
        EXPECT_GE(row.right() - key.right(), 10.0) << c.name;
        EXPECT_GT(key.left(), text.left()) << c.name;
        // Dropping the five characters of "menu." turns "menu.analyze" into the text key
        // "analyze". Quit is the exception, as its text key keeps the prefix.
        EXPECT_EQ(shell.text(item + ".text"), shell.model->t(QString::fromLatin1(c.name) == "menu.quit"
                                                                 ? "menu.quit"
                                                                 : QString::fromLatin1(c.name).mid(5)));
    }
    // The menu is not part of the rebuilt content; its commands follow a language change all the same.
    Stager::setLanguageProperty(*shell.model, "es");
    EXPECT_TRUE(
        shell.waitFor([&] { return shell.text("menu.analyze.item.text") == shell.model->t("analyze"); }));
    // If the Spanish text equalled the English one, the wait above would pass without the menu
    // having changed.
    EXPECT_NE(shell.model->t("analyze"), "Analyze my computer");
    shell.key(Qt::Key_Escape);
}

TEST(ContentViewTest, SelectingALongSpanishPageNameKeepsItsRowAndTheRowsBelow) {
    testing::ShellFixture shell("es");
    app::Stager::setInitializing(*shell.model, false);
    shell.window->resize(1220, 820);
    ASSERT_TRUE(shell.waitFor([&] { return shell.seen("shell.row.smart.text", true); }));
    QTest::qWait(30);
    // Both rectangles are recorded before the selection, to be compared with the same rows
    // afterwards.
    const QRectF row = testing::sceneRect(shell.item("shell.row.smart"));
    const QRectF below = testing::sceneRect(shell.item("shell.row.large"));
    const int lines = shell.find("shell.row.smart.text")->property("lineCount").toInt();
    // The name must fit on one line to begin with; otherwise an unchanged line count after the
    // click would also accept a name that was already wrapped.
    EXPECT_EQ(lines, 1);

    shell.click("shell.row.smart");
    ASSERT_EQ(shell.model->pageProperty(), "smart");
    QTest::qWait(50);
    // Selecting the row adds a dot, which takes part in the same row as the text, so the layout is
    // compared only once the dot is showing.
    EXPECT_TRUE(shell.seen("shell.row.smart.dot", true));
    EXPECT_EQ(shell.find("shell.row.smart.text")->property("lineCount").toInt(), lines);
    // Exact equality is intended: a name wrapped onto a second line could make this row taller and
    // push the next one down, and either change fails here.
    EXPECT_EQ(testing::sceneRect(shell.item("shell.row.smart")), row);
    EXPECT_EQ(testing::sceneRect(shell.item("shell.row.large")), below);
}

} // namespace
} // namespace brivane::ui
