#pragma once

#include <QLocale>

#include <string_view>

namespace brivane::app {

// The locale in which the window writes numbers, sizes, dates and times, so that they read as the
// language of its texts does: Spanish (as `Localization::isSpanish` decides) writes them as Spain
// does; English as the system's locale does when that locale is an English one (en_GB keeps its
// dates), else as the United States do. Every other language gets English texts and so the same.
QLocale windowLocale(std::string_view language, const QLocale& system);

// Makes `windowLocale(language, QLocale::system())` the default locale, which every formatter of the
// views reads through `QLocale()`. Called on the main thread when the window's language is decided:
// at start and whenever the language setting changes.
void applyWindowLocale(std::string_view language);

} // namespace brivane::app
