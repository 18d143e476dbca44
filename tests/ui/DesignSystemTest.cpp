/*
 * Checks the display helpers that the views draw on: how numbers, sizes, times and paths become
 * text, which symbol or badge stands for a value, which colours may sit on each other, and what a
 * key press does to a sheet. Inputs go straight into free functions and the results are compared
 * with literal expectations, mostly through tables walked by a loop, so no window or model is
 * built. The tests share just the constant locales and minus sign below and can run in any order.
 * A new counted word, category or symbol is picked up by loops over the program's own lists.
 */
#include "ui/kit/DesignSystem.h"

#include <QFontDatabase>
#include <QRawFont>

#include <set>

#include <gtest/gtest.h>

namespace brivane::ui {
namespace {

// Country as well as language is fixed, so digit grouping and decimal marks do not follow the
// settings of the machine running the tests.
const QLocale english(QLocale::English, QLocale::UnitedStates);
const QLocale spanish(QLocale::Spanish, QLocale::Spain);
// U+2212 is the typographic minus, a different character from the ASCII hyphen. Being a QString,
// it can be joined to a literal with + in the expectations.
const QString minus = QString(QChar(0x2212));

TEST(DesignSystemTest, ByteCountsInTheFileStyle) {
    // The locale is held by reference, so each row points at one of the file's two constants
    // instead of carrying its own copy.
    struct Case {
        std::int64_t bytes;
        const QLocale& locale;
        QString text;
    };
    // The unit is settled after rounding: 999,499 bytes is 999.499 thousand and rounds to 999 KB,
    // while 999,500 would round to 1000 and so moves up to 1 MB. Kilobytes are shown whole, so
    // 1499 gives 1 KB, and 1,234,567,890 keeps two decimals as 1.23 GB. The last row matters
    // because the lowest 64-bit value has no positive counterpart: simply negating it to get a
    // magnitude would overflow.
    const Case cases[] = {
        {0, english, "Zero KB"},
        {0, spanish, "Cero KB"},
        {1, english, "1 byte"},
        {999, english, "999 bytes"},
        {1000, english, "1 KB"},
        {1499, english, "1 KB"},
        {999'499, english, "999 KB"},
        {999'500, english, "1 MB"}, // rounds up into the next unit, never "1000 KB"
        {1'500'000, english, "1.5 MB"},
        {1'500'000, spanish, "1,5 MB"},
        {2'000'000, english, "2 MB"}, // trailing zeros dropped
        {1'234'567'890, english, "1.23 GB"},
        {1'500'000'000, english, "1.5 GB"},
        {3'000'000'000'000, english, "3 TB"},
        {-1'500'000, english, "-1.5 MB"},
        {std::numeric_limits<std::int64_t>::min(), english, "-9.22 EB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(byteCount(c.bytes, c.locale), c.text) << c.bytes;
    }
}

// Used for changes in size, so the sign is part of the text even when the figure is positive. Zero
// counts as positive and gets a plus.
TEST(DesignSystemTest, SignedFiguresUseTheMinusSign) {
    EXPECT_EQ(signedByteCount(0, english), "+Zero KB");
    EXPECT_EQ(signedByteCount(2'000'000, english), "+2 MB");
    EXPECT_EQ(signedByteCount(-2'000'000, english), minus + "2 MB");
    // byteCount writes negatives with the ASCII hyphen, so a signed text that merely passed its
    // result through would be caught here.
    EXPECT_FALSE(signedByteCount(-2'000'000, english).contains(QLatin1Char('-')));
}

// Memory is counted in powers of two, unlike the file sizes above, and keeps its one decimal even
// when that is zero: 1.0 GiB here, but 1 KB there.
TEST(DesignSystemTest, MemorySizesInGibibytes) {
    // The 64-bit type is needed for the large rows: 1024 * 1024 * gib is 2 to the power 50, far
    // beyond 32 bits.
    const std::uint64_t gib = 1ULL << 30;
    EXPECT_EQ(memoryBytes(0, english), "0.0 GiB");
    EXPECT_EQ(memoryBytes(gib, english), "1.0 GiB");
    EXPECT_EQ(memoryBytes(gib + gib / 2, english), "1.5 GiB");
    EXPECT_EQ(memoryBytes(gib + gib / 2, spanish), "1,5 GiB");
    // A size above 1024 GiB stays in GiB and grows more digits, with the locale's grouping,
    // instead of moving to a larger unit.
    EXPECT_EQ(memoryBytes(1024 * 1024 * gib, english), "1,048,576.0 GiB");
    EXPECT_EQ(memoryBytes(10'000'000 * gib, spanish), "10.000.000,0 GiB");
    EXPECT_EQ(memoryBytes(1'234'567 * gib, spanish), "1.234.567,0 GiB");
}

TEST(DesignSystemTest, IntegersElapsedTimesAndDates) {
    EXPECT_EQ(integerText(1234567, english), "1,234,567");
    EXPECT_EQ(integerText(1234567, spanish), "1.234.567");
    EXPECT_EQ(integerText(-1234567, spanish), "-1.234.567");
    EXPECT_EQ(integerText(12345, spanish), "12.345");
    EXPECT_EQ(integerText(1234, spanish), "1234"); // Spanish leaves four digits ungrouped
    EXPECT_EQ(integerText(1234, english), "1,234");
    EXPECT_EQ(integerText(0, english), "0");

    // Seconds are cut, not rounded, so 5.9 reads 0:05. 754 is 12 * 60 + 34, and 3723 is 3600 + 2 *
    // 60 + 3; once there are hours, the minutes are padded to two digits. A negative time, as
    // after a clock set back, reads as zero.
    EXPECT_EQ(elapsedText(0), "0:00");
    EXPECT_EQ(elapsedText(5.9), "0:05");
    EXPECT_EQ(elapsedText(754), "12:34");
    EXPECT_EQ(elapsedText(3723), "1:02:03");
    EXPECT_EQ(elapsedText(-8), "0:00");

    // The same moment in two locales: both carry the year and differ only in how they write it.
    const auto date = platform::Date::fromUnixSeconds(1'700'000'000);
    // Without this check an empty English text would still differ from the Spanish one, and the
    // next line would pass.
    EXPECT_FALSE(dateText(date, english).isEmpty());
    EXPECT_NE(dateText(date, english), dateText(date, spanish));
}

// Every word the views put after a count, in both languages: exactly 1 takes the singular, every other
// count (0 too) the plural, and a word that doubles as a heading or status label takes a small first
// letter after the number.
TEST(DesignSystemTest, EveryCountedWordAgreesWithItsCount) {
    // The key is the plural one, which is what callers pass for any count; countText finds the
    // singular by itself.
    struct Case {
        std::string_view key;
        const char* spanishOne;
        const char* spanishMany;
        const char* englishOne;
        const char* englishMany;
    };
    const Case cases[] = {
        {"files", "archivo", "archivos", "file", "files"},
        {"filter.matches", "archivo encontrado", "archivos coincidentes", "file found", "matching files"},
        {"selected", "seleccionado", "seleccionados", "selected", "selected"},
        {"coverage.examined", "archivo examinado", "archivos examinados", "file examined", "files examined"},
        {"coverage.denied", "ubicación sin permiso", "ubicaciones sin permiso", "location without permission",
         "locations without permission"},
        {"coverage.excluded", "enlace o ámbito omitido", "enlaces o ámbitos omitidos",
         "link or scope skipped", "links or scopes skipped"},
        {"ui.scan.examined", "entrada examinada", "entradas examinadas", "entry examined",
         "entries examined"},
        {"simulated", "validado", "validados", "validated", "validated"},
        {"trashed", "en la Papelera", "en la Papelera", "in Trash", "in Trash"},
        {"purged", "eliminado definitivamente", "eliminados definitivamente", "permanently removed",
         "permanently removed"},
        {"skipped", "omitido", "omitidos", "skipped", "skipped"},
        {"failed", "fallido", "fallidos", "failed", "failed"},
        {"security.dependencies.manifests", "manifiesto leído", "manifiestos leídos", "manifest read",
         "manifests read"},
        {"security.dependencies.packages", "paquete consultado", "paquetes consultados", "package queried",
         "packages queried"},
        {"security.dependencies.omitted", "dependencia omitida por privacidad o formato",
         "dependencias omitidas por privacidad o formato", "dependency omitted for privacy or format",
         "dependencies omitted for privacy or format"},
        {"apps", "aplicación", "aplicaciones", "application", "applications"},
        {"filter.days", "día", "días", "day", "days"},
    };
    // Holds views of the keys, not copies. That works because they point at string literals, which
    // live as long as the program.
    std::set<std::string_view> covered;
    for (const auto& c : cases) {
        covered.insert(c.key);
        for (const bool inSpanish : {true, false}) {
            // Names the word and language in a failure, since the same four expectations run for
            // every row twice.
            SCOPED_TRACE(std::string(c.key) + (inSpanish ? " es" : " en"));
            const QLocale& locale = inSpanish ? spanish : english;
            // The text source is handed to countText, so the words come from the same language as
            // the locale that formats the number.
            const auto lookup = [inSpanish](std::string_view key) {
                return app::Localization::text(key, inSpanish ? "es" : "en");
            };
            const QString one = QString::fromUtf8(inSpanish ? c.spanishOne : c.englishOne);
            const QString many = QString::fromUtf8(inSpanish ? c.spanishMany : c.englishMany);
            EXPECT_EQ(countText(0, c.key, locale, lookup), "0 " + many);
            EXPECT_EQ(countText(1, c.key, locale, lookup), "1 " + one);
            EXPECT_EQ(countText(2, c.key, locale, lookup), "2 " + many);
            // Five digits, because Spanish would leave a four-digit number ungrouped and the
            // separator would go untested.
            EXPECT_EQ(countText(12'345, c.key, locale, lookup), (inSpanish ? "12.345 " : "12,345 ") + many);
        }
    }
    // The table above holds every counted word, and each singular form is in the text table.
    for (const auto& counted : app::Localization::countedKeys()) {
        // A counted word added to the program without a row in the table fails here.
        EXPECT_TRUE(covered.count(counted.plural)) << counted.plural;
        EXPECT_NE(app::Localization::find(counted.singular), nullptr) << counted.singular;
    }
    // A key that is no counted word keeps its text whatever the count.
    EXPECT_EQ(app::Localization::countKey("of", 1), "of");
}

TEST(DesignSystemTest, OnlyALeadingHomeFolderBecomesTilde) {
    struct Case {
        QString path;
        QString home;
        QString shown;
    };
    // A match must end at a folder boundary: /home/alice/x starts with the characters of /home/al,
    // but the next one is a letter, not a slash. A trailing slash on the home folder makes no
    // difference. A home of "/" or an empty one shortens nothing; otherwise every absolute path
    // would begin with a tilde.
    const Case cases[] = {
        {"/home/al", "/home/al", "~"},
        {"/home/al/x", "/home/al", "~/x"},
        {"/home/al/x", "/home/al/", "~/x"},
        {"/home/alice/x", "/home/al", "/home/alice/x"}, // another user's folder stays whole
        {"/srv/home/al/x", "/home/al", "/srv/home/al/x"},
        {"/data/home/al/home/al", "/home/al", "/data/home/al/home/al"},
        {"/home/al/home/al", "/home/al", "~/home/al"}, // only the leading one
        {"/etc/passwd", "/", "/etc/passwd"},
        {"/etc/passwd", "", "/etc/passwd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(displayPath(c.path, c.home), c.shown)
            << c.path.toStdString() << " in " << c.home.toStdString();
    }
}

TEST(DesignSystemTest, CategorySymbolsAndRiskBadges) {
    EXPECT_EQ(categorySymbol(FileCategory::largeFiles), "doc.richtext");
    EXPECT_EQ(categorySymbol(FileCategory::duplicates), "square.on.square");
    // Goes through all categories, so a new one whose symbol name is unknown to the symbol table
    // fails without a change here.
    for (const auto category : allCases<FileCategory>()) {
        EXPECT_TRUE(hasSymbol(categorySymbol(category))) << toString(category);
    }
    // The extra parentheses are required: the preprocessor would take the commas inside the braces
    // as separators between macro arguments.
    EXPECT_EQ(riskBadgeStyle(RiskLevel::assisted),
              (RiskBadgeStyle{"ui.risk.assisted", "assisted", "checkmark.shield", BadgeColor::teal}));
    EXPECT_EQ(riskBadgeStyle(RiskLevel::review),
              (RiskBadgeStyle{"ui.risk.review", "review", "eye", BadgeColor::amber}));
    // The enumerator ends in an underscore because protected is a C++ keyword; the text keys do
    // without it.
    EXPECT_EQ(riskBadgeStyle(RiskLevel::protected_),
              (RiskBadgeStyle{"ui.risk.protected", "protected", "lock", BadgeColor::secondary}));
}

TEST(DesignSystemTest, TheIconFontDrawsEverySymbol) {
    const QString file =
        QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
    // Loads the font straight from its file, so a missing glyph cannot be hidden by another font
    // that the system would substitute.
    QRawFont font(file, 24);
    // The path depends on an installed package, so its absence skips the test instead of failing
    // it.
    if (!font.isValid()) {
        GTEST_SKIP() << "the icon font package is not installed";
    }
    for (const auto name : symbolNames()) {
        // The cast selects the overload that takes a whole code point instead of a single QChar.
        EXPECT_TRUE(font.supportsCharacter(static_cast<uint>(symbolGlyph(name)))) << name;
    }
    // An unknown name still yields a glyph, and that fallback has to be in the font too.
    EXPECT_TRUE(font.supportsCharacter(static_cast<uint>(symbolGlyph("no.such.symbol"))));
}

TEST(DesignSystemTest, OnlyTheAppearanceColoursChangeInTheDark) {
    // These need a value for each appearance; the colours in the second list must look the same in
    // both, so changing just one of their values fails.
    const PaletteColor changing[] = {PaletteColor::teal,   PaletteColor::blue,    PaletteColor::amber,
                                     PaletteColor::canvas, PaletteColor::surface, PaletteColor::line};
    const PaletteColor fixed[] = {PaletteColor::mint, PaletteColor::deepTeal, PaletteColor::ink,
                                  PaletteColor::coral};
    for (const auto color : changing) {
        EXPECT_NE(paletteColor(color, false), paletteColor(color, true)) << static_cast<int>(color);
    }
    for (const auto color : fixed) {
        EXPECT_EQ(paletteColor(color, false), paletteColor(color, true)) << static_cast<int>(color);
    }
    EXPECT_EQ(paletteColor(PaletteColor::surface, false), QColor(Qt::white));
    // The dark line colour is translucent, so what is seen depends on the surface beneath it. The
    // tolerance leaves room for rounding in the stored alpha.
    EXPECT_NEAR(paletteColor(PaletteColor::line, true).alphaF(), 0.13, 0.01);
}

TEST(DesignSystemTest, ContrastRatiosOfKnownColours) {
    // The ratio is (lighter + 0.05) / (darker + 0.05) on relative luminance, so white on black
    // gives 1.05 / 0.05 = 21 and equal colours give 1.
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::white), 1.0, 0.01);
    // For opaque colours the order of arguments does not matter. It does for translucent ones,
    // where the first is drawn over the second.
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::black), contrastRatio(Qt::black, Qt::white), 0.01);
    // Mid grey (#767676) is the darkest grey that still reaches 4.5:1 on white.
    EXPECT_NEAR(contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.02);
    // Translucent text is drawn over its background first: half-black on white is mid grey.
    EXPECT_NEAR(contrastRatio(QColor::fromRgbF(0, 0, 0, 0.5f), Qt::white),
                contrastRatio(QColor::fromRgbF(0.5f, 0.5f, 0.5f), Qt::white), 0.01);
}

// Every text of the kit on the backgrounds it is drawn on reaches 4.5:1 in both appearances, and the
// parts of controls that must be told apart (a switch's track and knob, the mark's edge) 3:1.
TEST(DesignSystemTest, TextsAndControlsStandOutFromTheirBackgrounds) {
    const QColor white(Qt::white);
    // Gives the opaque colour seen when a tint lies over a background, for use as the background
    // of a text.
    const auto over = [](PaletteColor top, double opacity, PaletteColor bottom, bool dark) {
        QColor tint = paletteColor(top, dark);
        // Multiplies by the colour's own alpha instead of replacing it, so a palette colour that
        // is already translucent does not become more solid than it is drawn.
        tint.setAlphaF(static_cast<float>(opacity * tint.alphaF()));
        return composited(tint, paletteColor(bottom, dark));
    };
    for (const bool dark : {false, true}) {
        const QColor surface = paletteColor(PaletteColor::surface, dark);
        const QColor canvas = paletteColor(PaletteColor::canvas, dark);
        struct Case {
            const char* what;
            QColor foreground;
            QColor background;
            double minimum;
        };
        // Built anew for each appearance, because the colours in it are looked up with the current
        // value of dark. Text needs 4.5, while shapes such as tracks, knobs and edges need 3.
        const Case cases[] = {
            {"label on a card", paletteColor(PaletteColor::label, dark), surface, 4.5},
            {"secondary text on a card", paletteColor(PaletteColor::secondary, dark), surface, 4.5},
            {"secondary text on the page", paletteColor(PaletteColor::secondary, dark), canvas, 4.5},
            {"search placeholder", paletteColor(PaletteColor::placeholder, dark), surface, 4.5},
            {"chart axis labels", paletteColor(PaletteColor::chartLabel, dark), surface, 4.5},
            {"accent text on a card", paletteColor(PaletteColor::teal, dark), surface, 4.5},
            {"warning text on a card", paletteColor(PaletteColor::amber, dark), surface, 4.5},
            {"white on the delete button", white, paletteColor(PaletteColor::destructive, dark), 4.5},
            {"white on the primary button", white, paletteColor(PaletteColor::deepTeal, dark), 4.5},
            {"a picker's current entry", paletteColor(PaletteColor::label, dark),
             over(PaletteColor::mint, 0.10, PaletteColor::surface, dark), 4.5},
            {"a picker's entry under the pointer", paletteColor(PaletteColor::label, dark),
             over(PaletteColor::mint, 0.18, PaletteColor::surface, dark), 4.5},
            {"a switch that is on", paletteColor(PaletteColor::teal, dark), surface, 3.0},
            {"a switch that is off", paletteColor(PaletteColor::switchTrackOff, dark), surface, 3.0},
            {"the knob of a switch that is on", paletteColor(PaletteColor::switchKnobOn, dark),
             paletteColor(PaletteColor::teal, dark), 3.0},
            {"the knob of a switch that is off", white, paletteColor(PaletteColor::switchTrackOff, dark),
             3.0},
            {"the mark's edge on the sidebar", paletteColor(PaletteColor::markRing, dark), surface, 3.0},
        };
        for (const auto& c : cases) {
            // The message adds the ratio reached, which tells how far a colour has to move.
            EXPECT_GE(contrastRatio(c.foreground, c.background), c.minimum)
                << c.what << (dark ? " (dark)" : " (light)") << ": "
                << contrastRatio(c.foreground, c.background);
        }
    }
}

TEST(DesignSystemTest, OnlyTheTopmostSheetAnswersKeys) {
    struct Case {
        SheetKey key;
        bool topmost, hasDefault, defaultEnabled, hasCancel;
        SheetKeyAction action;
    };
    using K = SheetKey;
    using A = SheetKeyAction;
    // Being topmost is a condition for any answer. Return then needs a default button that exists
    // and is enabled: without one the enabled flag counts for nothing, and Return does not fall
    // back to cancel. Escape always has an effect on the top sheet, through the cancel button if
    // there is one and by plain dismissal if not.
    const Case cases[] = {
        {K::returnKey, true, true, true, false, A::defaultAction},
        {K::returnKey, true, true, false, false, A::none}, // a disabled confirm is not pressed by Return
        {K::returnKey, true, false, true, true, A::none},
        {K::returnKey, false, true, true, true, A::none}, // a sheet below the top stays silent
        {K::escapeKey, true, true, true, true, A::cancelAction},
        {K::escapeKey, true, true, true, false, A::dismiss}, // no cancel button: Escape still closes
        {K::escapeKey, false, true, true, true, A::none},
        {K::other, true, true, true, true, A::none},
    };
    for (const auto& c : cases) {
        // The failure message runs the key's number and the four flags together as digits, in the
        // order of the arguments.
        EXPECT_EQ(sheetKeyAction(c.key, c.topmost, c.hasDefault, c.defaultEnabled, c.hasCancel), c.action)
            << static_cast<int>(c.key) << c.topmost << c.hasDefault << c.defaultEnabled << c.hasCancel;
    }
}

} // namespace
} // namespace brivane::ui
