/*
 * Builds the choices of the settings pickers and the page's subtitle. Each option function pairs
 * the value to store with the text to show, and the presenter's methods convert those pairs into
 * maps for QML, keeping their order. The lists are rebuilt on each call, so their texts follow the
 * language and locale in force at that moment.
 */
#include "ui/pages/settings/SettingsPresenter.h"

#include "app/QtText.h"
#include "platform/BuildInfo.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/DesignSystemTypes.h"

#include <QLocale>
#include <QVariantMap>

namespace brivane::ui {
namespace {

QVariantList qtOptions(const std::vector<SettingsOption>& options) {
    QVariantList list;
    for (const auto& option : options) {
        list.append(QVariantMap{{"value", option.value}, {"text", option.text}});
    }
    return list;
}

} // namespace

std::vector<SettingsOption> largeFileOptions() {
    std::vector<SettingsOption> options;
    // The stored value stays in megabytes; only the text is made from bytes. The 64-bit loop
    // variable matters: 5120 * 1,048,576 is 5,368,709,120, more than a 32-bit integer can hold.
    for (const qint64 megabytes : {10, 100, 500, 1024, 5120}) {
        options.push_back(
            {QVariant::fromValue<qint64>(megabytes), byteCount(megabytes * 1'048'576, QLocale())});
    }
    return options;
}

std::vector<SettingsOption> unusedDaysOptions() {
    const Texts texts;
    std::vector<SettingsOption> options;
    for (const qint64 count : {90, 180, 365, 730}) {
        // The value is stored explicitly as qint64, like the large-file thresholds, so both number
        // pickers hand QML the same type.
        options.push_back({QVariant::fromValue<qint64>(count),
                           countText(count, "filter.days", QLocale(),
                                     [&texts](std::string_view key) { return texts.t(app::qtText(key)); })});
    }
    return options;
}

// Only "automatic" goes through the translations. The language names are literals, so users can
// find their own language whatever the current one is.
std::vector<SettingsOption> languageOptions() {
    return {{QStringLiteral("system"), Texts().t(QStringLiteral("automatic"))},
            {QStringLiteral("es"), QStringLiteral("Español")},
            {QStringLiteral("en"), QStringLiteral("English")}};
}

std::vector<SettingsOption> appearanceOptions() {
    Texts texts;
    return {{QStringLiteral("system"), texts.t(QStringLiteral("automatic"))},
            {QStringLiteral("light"), texts.t(QStringLiteral("light"))},
            {QStringLiteral("dark"), texts.t(QStringLiteral("dark"))}};
}

QString versionSubtitle() {
    // The size is passed along with the data, so the conversion does not depend on a terminating
    // null.
    return QStringLiteral("Keldrun \u00B7 ") +
           QString::fromLatin1(platform::shortVersion.data(),
                               static_cast<qsizetype>(platform::shortVersion.size()));
}

QVariantList SettingsPresenter::largeFile() const {
    return qtOptions(largeFileOptions());
}
QVariantList SettingsPresenter::unusedDays() const {
    return qtOptions(unusedDaysOptions());
}
QVariantList SettingsPresenter::languages() const {
    return qtOptions(languageOptions());
}
QVariantList SettingsPresenter::appearances() const {
    return qtOptions(appearanceOptions());
}

} // namespace brivane::ui
