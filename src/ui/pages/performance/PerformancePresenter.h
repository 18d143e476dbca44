#pragma once

#include "app/ScanArea.h"
#include "core/insight/SystemDiagnostics.h"
#include "core/records/Models.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace brivane::ui {

using KeyText = std::function<QString(std::string_view key)>;

// The CPU share as a whole percentage ("12%"), or "—" when the sample has none.
QString cpuPercentText(const std::optional<double>& cpuFraction);
// The key of a thermal state's name: "thermal." and its number, or "thermal.unavailable" when the
// machine gave no reading.
QString thermalKey(const std::optional<platform::ThermalState>& state);
// A process row's figures with one fraction digit in the locale's decimal separator: "12.3% CPU",
// "250.0% CPU", "4.5% RAM" in English, "12,3% CPU" in Spanish.
QString processCpuText(double percent, const QLocale& locale);
QString processMemoryText(double percent, const QLocale& locale);

// One line of the review plan: its symbol and the key of its text.
struct PlanLine {
    std::string_view symbol;
    std::string_view key;
    bool operator==(const PlanLine&) const = default;
};
inline constexpr std::int64_t lowDiskThreshold = 15'000'000'000;
// The four lines, in order: memory (critical at pressure level 4), thermal (high when serious or
// critical), disk (low below 15 GB available) and login items.
std::vector<PlanLine> reviewPlan(const std::optional<ResourceSnapshot>& snapshot,
                                 const std::optional<StorageMetrics>& metrics);

// One of the six metric cards, its texts resolved.
struct MetricCard {
    QString title;
    QString value;
    QString detail;
    std::string_view symbol;
    bool operator==(const MetricCard&) const = default;
};
std::vector<MetricCard> resourceCards(const ResourceSnapshot& snapshot,
                                      const std::optional<StorageMetrics>& metrics, const KeyText& t,
                                      const QLocale& locale);

// What the readout shows: the error while no sample ever succeeded, the loading panel before the
// first sample, and the cards once a snapshot exists (a later error is then not shown).
enum class ReadoutState { error, loading, cards };
ReadoutState readoutState(bool hasSnapshot, bool hasError);

// The tray's figures: the available bytes (or "—"), "CPU " and the share, the memory text and the
// memory in use (or "—" without a snapshot); and the tooltip that carries them, one per line under
// the product name (a tray on Linux shows no title beside its icon).
struct TrayReadout {
    QString available;
    QString cpu;
    QString memory;
    bool operator==(const TrayReadout&) const = default;
};
TrayReadout trayReadout(const std::optional<StorageMetrics>& metrics,
                        const std::optional<ResourceSnapshot>& snapshot, const KeyText& t,
                        const QLocale& locale);
QString trayToolTip(const TrayReadout& readout, const KeyText& t);

// The same for QML, from the model's opaque values.
class PerformancePresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit PerformancePresenter(QObject* parent = nullptr) : QObject(parent) {}
    // "error", "loading" or "cards".
    Q_INVOKABLE QString readoutState(const QVariant& snapshot, const QString& error) const;
    // [{title, value, detail, symbol}], empty without a snapshot.
    Q_INVOKABLE QVariantList cards(const QVariant& snapshot,
                                   const brivane::app::VolumeMetrics& metrics) const;
    // [{symbol, key}].
    Q_INVOKABLE QVariantList plan(const QVariant& snapshot, const brivane::app::VolumeMetrics& metrics) const;
    // {available, cpu, memory}.
    Q_INVOKABLE QVariantMap tray(const brivane::app::VolumeMetrics& metrics, const QVariant& snapshot) const;
};

std::optional<ResourceSnapshot> snapshotFromVariant(const QVariant& value);

} // namespace brivane::ui
