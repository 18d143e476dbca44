#pragma once

#include "app/Localization.h"
#include "core/records/Models.h"
#include "platform/Date.h"

#include <QColor>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace brivane::ui {

// Texts of figures, as every view shows them. Each takes the locale explicitly so that the tables of
// the tests can pin one; the views pass the user's locale.

// A byte count in the file style with decimal units: "Zero KB", "1 byte", "999 bytes", then KB with no
// fraction digit, MB with at most one and GB and above with at most two (trailing zeros dropped).
// A negative count keeps its sign in front of the magnitude's text.
QString byteCount(std::int64_t bytes, const QLocale& locale);

// "+" before the byte count of a value of zero or more, the minus sign U+2212 (not a hyphen) before
// the byte count of the magnitude of a negative one.
QString signedByteCount(std::int64_t bytes, const QLocale& locale);

// A byte count in gibibytes (units of 2^30 bytes) with exactly one fraction digit and the locale's
// grouping, followed by a space and "GiB".
QString memoryBytes(std::uint64_t bytes, const QLocale& locale);

// An integer with the locale's grouping separators.
QString integerText(std::int64_t value, const QLocale& locale);

// A count and the word after it, "1 archivo", "12.345 archivos": the count with the locale's grouping,
// a space, then `word`. A word that begins with a capital and then a small letter (one that also
// serves as a heading or a status label, "Omitidos", "Applications") takes a small first letter after
// the number.
QString countPhrase(std::int64_t count, QString word, const QLocale& locale);

// The same, with the word of `key` in the form that `count` takes (the singular for exactly 1, see
// `app::Localization::countKey`), looked up by `lookup` (which returns a QString or a std::string).
template <typename Lookup>
QString countText(std::int64_t count, std::string_view key, const QLocale& locale, const Lookup& lookup) {
    const std::string_view formKey = app::Localization::countKey(key, count);
    const auto word = lookup(formKey);
    if constexpr (std::is_convertible_v<decltype(word), QString>) {
        return countPhrase(count, word, locale);
    } else {
        return countPhrase(count, QString::fromStdString(std::string(word)), locale);
    }
}

// A date as the locale writes it briefly, day and time, in the local time zone.
QString dateText(platform::Date date, const QLocale& locale);

// Time elapsed as a running clock shows it: "0:05", "12:34", "1:02:03". Negative spans count as 0.
QString elapsedText(double seconds);

// A path as the user is shown it: a leading home folder path, followed by "/" or ending the path,
// becomes "~". Nothing else is replaced (another user's /home/alice stays whole when home is
// /home/al), and a home of "/" or an empty home replaces nothing.
QString displayPath(const QString& path, const QString& home);

// The symbol name of a file category.
std::string_view categorySymbol(FileCategory category);

// What a risk badge shows: the key of its label, the key of its longer help text, its symbol, and
// which colour of the palette it is drawn in.
enum class BadgeColor { teal, amber, secondary };
struct RiskBadgeStyle {
    std::string_view labelKey;
    std::string_view helpKey;
    std::string_view symbol;
    BadgeColor color;
    bool operator==(const RiskBadgeStyle&) const = default;
};
RiskBadgeStyle riskBadgeStyle(RiskLevel risk);

// The glyph of a symbol name in the Material Design icon font, or the question-mark glyph for a name
// the table does not hold (a missing icon must never leave a hole in a row).
char32_t symbolGlyph(std::string_view symbol);
bool hasSymbol(std::string_view symbol);
// Every symbol name of the table, for the check that the installed font draws each one.
std::vector<std::string_view> symbolNames();

// The colours of the palette. Fixed colours are the same in both appearances; the others have a
// light and a dark form.
enum class PaletteColor {
    mint,
    deepTeal,
    teal,
    blue,
    amber,
    ink,
    coral,
    canvas,
    surface,
    line,
    label,
    secondary,
    tertiary,
    quaternaryFill,
    separator,
    // Opaque text colours for what the platform draws itself: the placeholder of a text field and the
    // axis labels of a chart (the chart draws translucent text too faintly).
    placeholder,
    chartLabel,
    // The fill of a button that deletes, under white text.
    destructive,
    // The track of a switch that is off, and the knob of one that is on (the knob of one that is off
    // is white in both appearances).
    switchTrackOff,
    switchKnobOn,
    // The ring that keeps the mark's ink tile apart from a dark background.
    markRing
};
QColor paletteColor(PaletteColor color, bool dark);

// `top` drawn over `bottom` with its opacity; the result is as opaque as `bottom`.
QColor composited(const QColor& top, const QColor& bottom);

// The contrast ratio of two colours as the accessibility guidelines define it, from 1 to 21:
// (lighter luminance + 0.05) / (darker luminance + 0.05). A translucent `foreground` is first drawn
// over `background`, which is taken as opaque.
double contrastRatio(const QColor& foreground, const QColor& background);

// What a sheet does with a key: only the topmost sheet answers at all; Return (and Enter) runs the
// default action while that action is enabled; Escape runs the cancel action when the sheet has one,
// and otherwise closes the sheet, so that no sheet is ever a modal without a way out.
enum class SheetKey { returnKey, escapeKey, other };
enum class SheetKeyAction { none, defaultAction, cancelAction, dismiss };
SheetKeyAction sheetKeyAction(SheetKey key, bool topmost, bool hasDefault, bool defaultEnabled,
                              bool hasCancel);

} // namespace brivane::ui
