/*
 * Derives the locale for figures from a language and the system's locale, then installs it as Qt's
 * default.
 */
#include "app/WindowLocale.h"

#include "app/Localization.h"

namespace brivane::app {

QLocale windowLocale(std::string_view language, const QLocale& system) {
    if (Localization::isSpanish(language)) {
        return QLocale(QLocale::Spanish, QLocale::Spain);
    }
    // With texts in English, a de_DE system falls through to en_US.
    if (system.language() == QLocale::English) {
        return system;
    }
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

void applyWindowLocale(std::string_view language) {
    const QLocale locale = windowLocale(language, QLocale::system());
    if (QLocale() != locale) {
        QLocale::setDefault(locale);
    }
}

} // namespace brivane::app
