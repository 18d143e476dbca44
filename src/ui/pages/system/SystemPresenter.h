#pragma once

#include "app/ScanArea.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string_view>
#include <vector>

namespace brivane::ui {

// The capacity figure of the system page: the bytes available for important usage in the file style
// where the system gives that figure; otherwise (always on Linux, which has no counterpart) the bytes
// available to the user, the home page's figure; an em dash without metrics.
QString capacityText(const std::optional<qint64>& availableForImportantUsage,
                     const std::optional<qint64>& available = std::nullopt);

// One explanation card: the key of its text, its symbol and its tint ("teal", or "secondary" for the
// card of protected storage).
struct ExplanationCard {
    std::string_view key;
    std::string_view symbol;
    std::string_view tint;
    bool operator==(const ExplanationCard&) const = default;
};
// One card per explanation key, in the keys' order, each with the symbol at the same place.
std::vector<ExplanationCard> explanationCards();

// The same for QML.
class SystemPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit SystemPresenter(QObject* parent = nullptr) : QObject(parent) {}
    // From the model's metrics map.
    Q_INVOKABLE QString capacity(const brivane::app::VolumeMetrics& metrics) const;
    // Rows of {key, symbol, tint}.
    Q_INVOKABLE QVariantList cards() const;
};

} // namespace brivane::ui
