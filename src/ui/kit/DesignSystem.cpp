/*
 * Turns byte counts, numbers, dates, times and paths into display text, and maps categories,
 * risks, symbol names, palette entries and sheet keys to what the views show or do. Grouped
 * numbers go through one helper that places the separators, and byte counts first choose a unit,
 * then group, then trim. Symbol lookups search one constant table, and the contrast ratio is built
 * from compositing and luminance. Nothing here keeps state between calls; results follow from the
 * arguments, apart from the local time zone that dates are converted to.
 */
#include "ui/kit/DesignSystem.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace brivane::ui {
namespace {

// Drops trailing zeros of the fraction, then a decimal point left alone ("1.50" -> "1.5", "2.0" -> "2").
QString withoutTrailingZeros(QString text, const QLocale& locale) {
    const QString point = locale.decimalPoint();
    const int at = text.lastIndexOf(point);
    // A text without a decimal point leaves here, so the zeros of a whole number such as "100" are
    // kept.
    if (at < 0) {
        return text;
    }
    const QString zero = locale.zeroDigit();
    // The size test stops the loop at the decimal point. The zero is the locale's own digit and is
    // cut by its length, as Qt hands it over as a string.
    while (text.endsWith(zero) && text.size() > at + point.size()) {
        text.chop(zero.size());
    }
    if (text.endsWith(point)) {
        text.chop(point.size());
    }
    return text;
}

// Qt 6.4 misplaces the separators of seven-digit and longer numbers in locales that leave four-digit
// numbers ungrouped (Spanish writes 1234567 as "1234.567"), so the grouping is done here: the text is
// made without separators, then one is put before every third digit of the integer part, the way the
// locale itself groups a number of five digits and, only where it does, of four.
QString grouped(QLocale locale, const std::function<QString(const QLocale&)>& format) {
    const QString separator = locale.groupSeparator();
    // Without a separator, or with grouping switched off in the locale, the text needs no work of
    // its own.
    if (separator.isEmpty() || locale.numberOptions().testFlag(QLocale::OmitGroupSeparator)) {
        return format(locale);
    }
    // Formatting 1234 is a probe: the separator appears in it only if the locale groups four-digit
    // numbers.
    const bool groupsFourDigits = locale.toString(1234).contains(separator);
    QLocale plain = locale;
    // The flag is added to the locale's other number options, which stay in force for the text.
    plain.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    QString text = format(plain);
    const QString zero = locale.zeroDigit();
    qsizetype start = 0;
    // Skips a sign or other leading characters, so that "-1234567" is counted from its first
    // digit.
    while (start < text.size() && !text.at(start).isDigit()) {
        ++start;
    }
    qsizetype end = start;
    // Stops at the first character that is no digit, such as the decimal point, so fraction digits
    // are never grouped.
    while (end < text.size() && text.at(end).isDigit()) {
        ++end;
    }
    const qsizetype digits = end - start;
    // In a locale that leaves four digits alone, 1234 returns here unchanged, while 12345 goes on
    // to be split.
    if (digits < (groupsFourDigits ? 4 : 5)) {
        return text;
    }
    // Works from right to left, so an insertion does not shift the places still to come. For
    // "1234567" the separators go in at 4 and then at 1, giving "1.234.567" with a point as
    // separator. For "123456" the second place would be 0, which is not above start, so no
    // separator leads the number.
    for (qsizetype at = end - 3; at > start; at -= 3) {
        text.insert(at, separator);
    }
    return text;
}

bool isSpanish(const QLocale& locale) {
    // Compares the language alone, so each Spanish-speaking territory gets the same word.
    return locale.language() == QLocale::Spanish;
}

// Writes a magnitude without sign; byteCount and signedByteCount put their own sign in front.
// Zero, one and counts below 1000 are written directly, and larger ones in the first unit whose
// rounded value stays below 1000.
QString unsignedByteCount(std::uint64_t bytes, const QLocale& locale) {
    if (bytes == 0) {
        return isSpanish(locale) ? QStringLiteral("Cero KB") : QStringLiteral("Zero KB");
    }
    if (bytes == 1) {
        return QStringLiteral("1 byte");
    }
    if (bytes < 1000) {
        // Below 1000 there is nothing to group, so the locale's own text is enough.
        return locale.toString(static_cast<qulonglong>(bytes)) + QStringLiteral(" bytes");
    }
    struct Unit {
        const char* name;
        double scale;
        int digits;
    };
    // Each row holds a unit's name, its size in bytes and the number of fraction digits it is
    // rounded to. The rows must stay in rising order, as the loop takes the first that fits.
    static constexpr std::array<Unit, 6> units{
        {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2}, {"EB", 1e18, 2}}};
    for (std::size_t i = 0; i < units.size(); ++i) {
        const Unit& unit = units[i];
        const double factor = std::pow(10.0, unit.digits);
        // Rounds before the size is judged. 999600 bytes is 999.6 KB, which rounds to 1000 and so
        // moves on; as MB it is 0.9996, which rounds to 1.0 and is written "1 MB". 999400 bytes
        // rounds to 999 and stays in KB.
        const double rounded = std::round(static_cast<double>(bytes) / unit.scale * factor) / factor;
        // A value that rounds up to 1000 of a unit is written in the next one ("1 MB", not "1000 KB").
        if (rounded < 1000.0 || i + 1 == units.size()) {
            // The number is formatted with the unit's full count of fraction digits, and any zeros
            // at its end are trimmed in the next step. EB takes whatever reaches it; the largest
            // 64-bit count is about 18.45 EB.
            const QString number =
                grouped(locale, [&](const QLocale& l) { return l.toString(rounded, 'f', unit.digits); });
            return withoutTrailingZeros(number, locale) + QLatin1Char(' ') + QLatin1String(unit.name);
        }
    }
    // The last unit always returns from within the loop, so no count gets this far.
    return {};
}

} // namespace

QString byteCount(std::int64_t bytes, const QLocale& locale) {
    if (bytes < 0) {
        // Subtracting from zero in unsigned arithmetic gives the magnitude even for the lowest
        // 64-bit value, whose negation would overflow the signed type. That value comes out as
        // "-9.22 EB" in an English locale.
        return QStringLiteral("-") + unsignedByteCount(0 - static_cast<std::uint64_t>(bytes), locale);
    }
    return unsignedByteCount(static_cast<std::uint64_t>(bytes), locale);
}

QString signedByteCount(std::int64_t bytes, const QLocale& locale) {
    if (bytes < 0) {
        return QString(QChar(0x2212)) + unsignedByteCount(0 - static_cast<std::uint64_t>(bytes), locale);
    }
    // Zero takes this path too and reads "+Zero KB", or "+Cero KB" in Spanish.
    return QStringLiteral("+") + unsignedByteCount(static_cast<std::uint64_t>(bytes), locale);
}

QString memoryBytes(std::uint64_t bytes, const QLocale& locale) {
    // 1610612736 bytes gives 1.5. A whole number keeps its zero, as in "16.0 GiB", because the
    // text is not trimmed the way byteCount trims it.
    const double gibibytes = static_cast<double>(bytes) / 1073741824.0;
    return grouped(locale, [&](const QLocale& l) { return l.toString(gibibytes, 'f', 1); }) +
           QStringLiteral(" GiB");
}

QString integerText(std::int64_t value, const QLocale& locale) {
    return grouped(locale, [&](const QLocale& l) { return l.toString(static_cast<qlonglong>(value)); });
}

QString countPhrase(std::int64_t count, QString word, const QLocale& locale) {
    // The second letter must be small, so an abbreviation in capitals such as "PDF" is left alone.
    // The length test comes first because it keeps at(1) within the word. The word is a copy, so
    // the caller's text does not change.
    if (word.size() >= 2 && word.at(0).isUpper() && word.at(1).isLower()) {
        word[0] = word.at(0).toLower();
    }
    return integerText(count, locale) + QLatin1Char(' ') + word;
}

QString dateText(platform::Date date, const QLocale& locale) {
    // Rounds to the nearest millisecond, where a plain cast would cut the fraction off.
    const auto milliseconds = static_cast<qint64>(std::llround(date.unixSeconds() * 1000.0));
    return locale.toString(QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime(), QLocale::ShortFormat);
}

QString elapsedText(double seconds) {
    // NaN fails the first comparison and infinity the second, so both count as 0; converting
    // either to an integer is undefined.
    const auto whole = seconds > 0 && std::isfinite(seconds) ? static_cast<qint64>(std::floor(seconds)) : 0;
    // For 3723.9 seconds, whole is 3723: 1 hour, then 123 / 60 = 2 minutes, and 3 seconds remain,
    // which reads "1:02:03".
    const qint64 hours = whole / 3600;
    const qint64 minutes = whole % 3600 / 60;
    const qint64 rest = whole % 60;
    if (hours > 0) {
        // Minutes and seconds are padded to two digits, but the leading hours are not.
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(rest, 2, 10, QLatin1Char('0'));
    }
    // Without hours the minutes lead and go unpadded, so 65 seconds reads "1:05".
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

QString displayPath(const QString& path, const QString& home) {
    QString prefix = home;
    // Lets a home given as "/home/al/" match like "/home/al". The length test keeps a lone "/"
    // from becoming empty.
    while (prefix.size() > 1 && prefix.endsWith(QLatin1Char('/'))) {
        prefix.chop(1);
    }
    // Either of these would be a prefix of every absolute path, so replacing it would mark folders
    // outside any home with "~".
    if (prefix.isEmpty() || prefix == QLatin1String("/")) {
        return path;
    }
    if (path == prefix) {
        return QStringLiteral("~");
    }
    // The length test must come before at(), which needs an index inside the path. The remainder
    // keeps its slash, so /home/al/Docs becomes "~/Docs".
    if (path.startsWith(prefix) && path.size() > prefix.size() &&
        path.at(prefix.size()) == QLatin1Char('/')) {
        return QLatin1Char('~') + path.mid(prefix.size());
    }
    return path;
}

// Every name returned here has a row in the symbols table below; a name without one would be drawn
// as the fallback glyph. The views point at string literals, so they stay valid for the whole run.
std::string_view categorySymbol(FileCategory category) {
    switch (category) {
    case FileCategory::diagnostics:
        return "waveform.path.ecg";
    case FileCategory::caches:
        return "externaldrive.badge.timemachine";
    case FileCategory::downloads:
        return "arrow.down.to.line";
    case FileCategory::duplicates:
        return "square.on.square";
    case FileCategory::largeFiles:
        return "doc.richtext";
    case FileCategory::applicationData:
        return "app.dashed";
    case FileCategory::developer:
        return "hammer";
    case FileCategory::systemFiles:
        return "lock.shield";
    case FileCategory::aiData:
        return "sparkles";
    case FileCategory::other:
        return "folder";
    }
    // Reached only by a value outside the enumeration, which is shown like `other`. With no
    // default case, a compiler can warn when a new category lacks a symbol.
    return "folder";
}

RiskBadgeStyle riskBadgeStyle(RiskLevel risk) {
    switch (risk) {
    case RiskLevel::assisted:
        return {"ui.risk.assisted", "assisted", "checkmark.shield", BadgeColor::teal};
    case RiskLevel::review:
        return {"ui.risk.review", "review", "eye", BadgeColor::amber};
    case RiskLevel::protected_:
        return {"ui.risk.protected", "protected", "lock", BadgeColor::secondary};
    }
    // A value outside the enumeration gets the protected badge and not one of a milder level.
    return {"ui.risk.protected", "protected", "lock", BadgeColor::secondary};
}

namespace {

struct Symbol {
    std::string_view name;
    char32_t glyph;
};

// Symbol names the views use, each drawn with the closest icon of the Material Design font.
constexpr Symbol symbols[] = {
    // pages
    {"square.grid.2x2", 0xe871},                  // dashboard
    {"sparkles", 0xe65f},                         // auto_awesome
    {"doc.richtext", 0xe873},                     // description
    {"square.on.square", 0xe14d},                 // content_copy
    {"app.dashed", 0xe5c3},                       // apps
    {"internaldrive", 0xe1db},                    // storage
    {"gauge.with.dots.needle.67percent", 0xe9e4}, // speed
    {"shield.lefthalf.filled", 0xe32a},           // security
    {"clock.arrow.circlepath", 0xe889},           // history
    {"slider.horizontal.3", 0xe429},              // tune
    // categories
    {"waveform.path.ecg", 0xeaa2},               // monitor_heart
    {"externaldrive.badge.timemachine", 0xe86a}, // cached
    {"arrow.down.to.line", 0xf090},              // download
    {"hammer", 0xe869},                          // build
    {"lock.shield", 0xe9e0},                     // shield
    {"folder", 0xe2c7},                          // folder
    // risk, state and notices
    {"checkmark.shield", 0xe8e8},         // verified_user
    {"eye", 0xe8f4},                      // visibility
    {"eye.slash", 0xe8f5},                // visibility_off
    {"lock", 0xe897},                     // lock
    {"lock.doc", 0xe897},                 // lock
    {"info.circle", 0xe88f},              // info_outline
    {"exclamationmark.circle", 0xe001},   // error_outline
    {"exclamationmark.triangle", 0xf083}, // warning_amber
    {"xmark.circle.fill", 0xe5c9},        // cancel
    {"checkmark", 0xe5ca},                // check
    {"checkmark.circle", 0xe92d},         // check_circle_outline
    {"checkmark.circle.fill", 0xe86c},    // check_circle
    {"pause.fill", 0xe034},               // pause
    {"play.fill", 0xe037},                // play_arrow
    {"checklist", 0xe6b1},                // checklist
    {"1.circle", 0xe400},                 // looks_one
    {"2.circle", 0xe401},                 // looks_two
    {"3.circle", 0xe3fb},                 // looks_3
    // files and folders
    {"folder.fill", 0xe2c7},               // folder
    {"folder.badge.gearshape", 0xe617},    // folder_special
    {"folder.badge.questionmark", 0xe2c8}, // folder_open
    {"questionmark.folder", 0xe2c8},       // folder_open
    {"doc.text.magnifyingglass", 0xe880},  // find_in_page
    {"document", 0xe873},                  // description
    {"magnifyingglass", 0xe8b6},           // search
    {"trash", 0xe872},                     // delete
    {"externaldrive", 0xe1c2},             // sd_storage
    // arrows and controls
    {"arrow.clockwise", 0xe5d5},                   // refresh
    {"arrow.triangle.2.circlepath", 0xe627},       // sync
    {"arrow.down", 0xe5db},                        // arrow_downward
    {"arrow.right", 0xe5c8},                       // arrow_forward
    {"arrow.up.right", 0xf1e1},                    // north_east
    {"arrow.up.forward.app", 0xe89e},              // open_in_new
    {"arrow.left.arrow.right", 0xe8d4},            // swap_horiz
    {"arrow.uturn.forward", 0xe15a},               // redo
    {"chevron.left", 0xe5cb},                      // chevron_left
    {"chevron.right", 0xe5cc},                     // chevron_right
    {"chevron.down", 0xe5cf},                      // expand_more
    {"ellipsis", 0xe5d3},                          // more_horiz
    {"line.3.horizontal.decrease.circle", 0xe152}, // filter_list
    {"list.bullet", 0xe896},                       // list
    {"gearshape.2", 0xe8b8},                       // settings
    {"gearshape", 0xe8b8},                         // settings
    // system and devices
    {"iphone.gen3", 0xe32c},                 // smartphone
    {"cpu", 0xe30d},                         // developer_board
    {"memorychip", 0xe322},                  // memory
    {"thermometer.medium", 0xf076},          // thermostat
    {"rectangle.compress.vertical", 0xe5d6}, // unfold_less
    {"stethoscope", 0xe3f3},                 // healing
    {"bolt", 0xea0b},                        // bolt
    {"power", 0xe8ac},                       // power_settings_new
    {"shield", 0xe9e0},                      // shield
    {"network", 0xe894},                     // language
    {"globe", 0xe894},                       // language
    {"person", 0xe7fd},                      // person
    {"key", 0xe0da},                         // vpn_key
    {"calendar", 0xe916},                    // date_range
    {"clock", 0xe192},                       // access_time
    {"plus", 0xe145},                        // add
    {"minus", 0xe15b},                       // remove
};

// Stands in for each name the table lacks.
constexpr char32_t unknownSymbolGlyph = 0xe8fd; // help_outline

// Compares whole names exactly, in table order, and returns the first match. The pointer leads
// into the constant table and so stays valid; null means the name is unknown.
const Symbol* findSymbol(std::string_view name) {
    for (const auto& symbol : symbols) {
        if (symbol.name == name) {
            return &symbol;
        }
    }
    return nullptr;
}

} // namespace

char32_t symbolGlyph(std::string_view symbol) {
    const Symbol* found = findSymbol(symbol);
    return found == nullptr ? unknownSymbolGlyph : found->glyph;
}

bool hasSymbol(std::string_view symbol) {
    // Tells the caller about a missing name, which symbolGlyph covers up with its fallback.
    return findSymbol(symbol) != nullptr;
}

// The vector is new on each call, but its views refer to the table's literals and outlive it.
std::vector<std::string_view> symbolNames() {
    std::vector<std::string_view> names;
    names.reserve(std::size(symbols));
    for (const auto& symbol : symbols) {
        names.push_back(symbol.name);
    }
    return names;
}

// Gives one colour for the asked appearance. Entries that ignore `dark` have a single form;
// callers may pass either value for them.
QColor paletteColor(PaletteColor color, bool dark) {
    const auto rgb = [](double r, double g, double b, double a = 1.0) {
        return QColor::fromRgbF(r, g, b, a);
    };
    switch (color) {
    case PaletteColor::mint:
        return rgb(0.26, 0.39, 0.92);
    case PaletteColor::deepTeal:
        return rgb(0.23, 0.34, 0.84);
    case PaletteColor::teal:
        return dark ? rgb(0.62, 0.72, 1.0) : rgb(0.23, 0.34, 0.84);
    case PaletteColor::blue:
        return dark ? rgb(0.54, 0.66, 1.0) : rgb(0.23, 0.34, 0.84);
    case PaletteColor::amber:
        return dark ? rgb(1.0, 0.66, 0.49) : rgb(0.67, 0.27, 0.13);
    case PaletteColor::ink:
        return rgb(0.063, 0.11, 0.212);
    case PaletteColor::coral:
        return rgb(0.96, 0.55, 0.41);
    case PaletteColor::canvas:
        return dark ? rgb(0.047, 0.067, 0.11) : rgb(0.953, 0.965, 0.988);
    case PaletteColor::surface:
        return dark ? rgb(0.078, 0.106, 0.165) : rgb(1.0, 1.0, 1.0);
    case PaletteColor::line: {
        // Derived from blue by a call to this same function, so a change to blue in either
        // appearance carries over to lines; only the opacity is set here.
        QColor blue = paletteColor(PaletteColor::blue, dark);
        blue.setAlphaF(0.13f);
        return blue;
    }
    case PaletteColor::label:
        return dark ? rgb(1, 1, 1, 0.85) : rgb(0, 0, 0, 0.85);
    case PaletteColor::secondary:
        return dark ? rgb(1, 1, 1, 0.55) : rgb(0, 0, 0, 0.56);
    case PaletteColor::tertiary:
        return dark ? rgb(1, 1, 1, 0.25) : rgb(0, 0, 0, 0.26);
    case PaletteColor::quaternaryFill:
        return dark ? rgb(1, 1, 1, 0.1) : rgb(0, 0, 0, 0.05);
    case PaletteColor::separator:
        return dark ? rgb(1, 1, 1, 0.1) : rgb(0, 0, 0, 0.1);
    case PaletteColor::placeholder:
        return dark ? rgb(0.60, 0.63, 0.70) : rgb(0.42, 0.44, 0.48);
    case PaletteColor::chartLabel:
        return dark ? rgb(0.62, 0.65, 0.72) : rgb(0.40, 0.42, 0.46);
    case PaletteColor::destructive:
        return rgb(0.74, 0.20, 0.16);
    case PaletteColor::switchTrackOff:
        return dark ? rgb(0.40, 0.44, 0.52) : rgb(0.55, 0.57, 0.62);
    case PaletteColor::switchKnobOn:
        // Ink has a single form, so the false passed for it makes no difference.
        return dark ? paletteColor(PaletteColor::ink, false) : rgb(1, 1, 1);
    case PaletteColor::markRing:
        return paletteColor(PaletteColor::mint, false);
    }
    // A value outside the enumeration gives an invalid QColor.
    return {};
}

QColor composited(const QColor& top, const QColor& bottom) {
    const double alpha = top.alphaF();
    // Mixes one channel in proportion to the top colour's opacity. A top of 1.0 at opacity 0.25
    // over a bottom of 0.2 gives 0.25 + 0.15 = 0.40.
    const auto mix = [alpha](double over, double under) { return over * alpha + under * (1.0 - alpha); };
    return QColor::fromRgbF(static_cast<float>(mix(top.redF(), bottom.redF())),
                            static_cast<float>(mix(top.greenF(), bottom.greenF())),
                            static_cast<float>(mix(top.blueF(), bottom.blueF())), bottom.alphaF());
}

namespace {

// The relative luminance of an sRGB colour.
double luminance(const QColor& color) {
    // Undoes the sRGB encoding, which is a straight line for the darkest values and a power curve
    // above them. The weights below apply to linear light only.
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so black gives 0 and white gives 1.
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

} // namespace

double contrastRatio(const QColor& foreground, const QColor& background) {
    QColor base = background;
    base.setAlphaF(1.0f);
    // Luminance reads no opacity, so the foreground has to be flattened first. Otherwise faint
    // black text would score like solid black.
    const double a = luminance(composited(foreground, base));
    const double b = luminance(base);
    // Taking the larger luminance as the numerator makes light on dark and dark on light score
    // alike. White on black gives 1.05 / 0.05 = 21, and two equal colours give 1.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

SheetKeyAction sheetKeyAction(SheetKey key, bool topmost, bool hasDefault, bool defaultEnabled,
                              bool hasCancel) {
    // Tested before the key, so that a sheet lying under another one never acts on it.
    if (!topmost) {
        return SheetKeyAction::none;
    }
    switch (key) {
    case SheetKey::returnKey:
        // A disabled default makes Return do nothing; it does not fall back to cancel or dismiss.
        return hasDefault && defaultEnabled ? SheetKeyAction::defaultAction : SheetKeyAction::none;
    case SheetKey::escapeKey:
        return hasCancel ? SheetKeyAction::cancelAction : SheetKeyAction::dismiss;
    case SheetKey::other:
        return SheetKeyAction::none;
    }
    return SheetKeyAction::none;
}

} // namespace brivane::ui
