#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace brivane::ui {

// One choice of a settings picker: the value it stores and the text it shows.
struct SettingsOption {
    QVariant value;
    QString text;
    bool operator==(const SettingsOption&) const = default;
};

// The large-file thresholds in megabytes, each shown as the file-style text of its bytes (1024 is
// 1,073,741,824 bytes, not "1024 MB").
std::vector<SettingsOption> largeFileOptions();
// The inactivity periods in days: "<days> days".
std::vector<SettingsOption> unusedDaysOptions();
// "system", "es", "en": the text of "automatic", then the two language names as they are written
// in their own language.
std::vector<SettingsOption> languageOptions();
// "system", "light", "dark" with their texts.
std::vector<SettingsOption> appearanceOptions();

// The page's subtitle: the product name and the build's version, never translated.
QString versionSubtitle();

// Deleting the catalog is offered only when nothing is busy, no measurement runs and there is
// something to delete.
constexpr bool catalogClearEnabled(bool busy, bool loadingCacheSize, qint64 cacheBytes) noexcept {
    return !busy && !loadingCacheSize && cacheBytes != 0;
}

// The same for QML: option lists are lists of {value, text}.
class SettingsPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
public:
    explicit SettingsPresenter(QObject* parent = nullptr) : QObject(parent) {}
    QString subtitle() const { return versionSubtitle(); }
    Q_INVOKABLE QVariantList largeFile() const;
    Q_INVOKABLE QVariantList unusedDays() const;
    Q_INVOKABLE QVariantList languages() const;
    Q_INVOKABLE QVariantList appearances() const;
    Q_INVOKABLE bool clearEnabled(bool busy, bool loadingCacheSize, qint64 cacheBytes) const {
        return catalogClearEnabled(busy, loadingCacheSize, cacheBytes);
    }
};

} // namespace brivane::ui
