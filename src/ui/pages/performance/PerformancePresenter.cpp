/*
 * Turns resource samples and disk metrics into the texts, symbols and keys of the metric cards,
 * the review plan and the tray. The free functions do the work on typed values, with the
 * translation function and mostly the locale passed in. The PerformancePresenter methods unwrap
 * QML's opaque snapshot through snapshotFromVariant(), call those functions with the current texts
 * and default locale, and repack the results as maps and lists. Nothing is kept between calls, so
 * each result depends on its arguments, the texts and the locale alone.
 */
#include "ui/pages/performance/PerformancePresenter.h"

#include "app/AppModel.h"
#include "app/QtText.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/DesignSystemTypes.h"
#include "ui/pages/home/DashboardPresenter.h"

#include <cstdio>

namespace brivane::ui {

using app::qtText;

namespace {

const QString emDash = QStringLiteral("\u2014");

// printf formats with a point whatever the locale, as the figures are specified.
QString printfText(const char* format, double value) {
    // snprintf cuts longer output to fit and still terminates it, so the conversion below reads a
    // complete string.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return QString::fromLatin1(buffer);
}

// The returned function captures nothing and makes its own Texts at each lookup, so it may outlive
// this call.
KeyText modelTexts() {
    return [](std::string_view key) { return Texts().t(qtText(key)); };
}

} // namespace

QString cpuPercentText(const std::optional<double>& cpuFraction) {
    // The sample holds a fraction: 0.126 becomes 12.6 and prints as "13%", since "%.0f" rounds to
    // a whole number.
    return cpuFraction ? printfText("%.0f%%", *cpuFraction * 100) : emDash;
}

// The enum's number becomes part of the text key, so renumbering ThermalState would attach the
// wrong names to the states.
QString thermalKey(const std::optional<platform::ThermalState>& state) {
    return state ? QStringLiteral("thermal.%1").arg(static_cast<int>(*state))
                 : QStringLiteral("thermal.unavailable");
}

namespace {

// One fraction digit, with the locale's decimal separator and no grouping, like "%.1f".
QString oneDecimal(double value, const QLocale& locale) {
    // The option is set on a copy, which leaves the caller's locale as it was. In English 1234.5
    // gives "1234.5" and not "1,234.5".
    QLocale plain = locale;
    plain.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return plain.toString(value, 'f', 1);
}

} // namespace

// Takes a percentage already multiplied out, unlike cpuPercentText(), and does not cap it at 100.
QString processCpuText(double percent, const QLocale& locale) {
    return oneDecimal(percent, locale) + QStringLiteral("% CPU");
}

QString processMemoryText(double percent, const QLocale& locale) {
    return oneDecimal(percent, locale) + QStringLiteral("% RAM");
}

// A missing snapshot or missing metrics count as no alarm: the line stays and shows its general
// advice.
std::vector<PlanLine> reviewPlan(const std::optional<ResourceSnapshot>& snapshot,
                                 const std::optional<StorageMetrics>& metrics) {
    const bool criticalMemory = snapshot && snapshot->memoryPressure == 4;
    // An empty thermal reading equals neither state, so a machine without a sensor value is not
    // reported as hot.
    const bool hot = snapshot && (snapshot->thermal == platform::ThermalState::serious ||
                                  snapshot->thermal == platform::ThermalState::critical);
    // The bound itself is not low: exactly 15'000'000'000 bytes still gives the advice line.
    const bool lowDisk = metrics && metrics->available < lowDiskThreshold;
    return {
        {"memorychip", criticalMemory ? "performance.memory.critical" : "performance.memory.advice"},
        {"thermometer.medium", hot ? "performance.thermal.high" : "performance.thermal.advice"},
        {"internaldrive", lowDisk ? "performance.disk.low" : "performance.disk.advice"},
        {"power", "performance.login.advice"},
    };
}

std::vector<MetricCard> resourceCards(const ResourceSnapshot& snapshot,
                                      const std::optional<StorageMetrics>& metrics, const KeyText& t,
                                      const QLocale& locale) {
    // The cards keep this order whatever is missing. A missing CPU share or disk figure shows the
    // dash, and a missing thermal reading changes both the value and the detail text. The symbols
    // are views of string literals, so they stay valid after the call.
    return {
        {QStringLiteral("CPU"), cpuPercentText(snapshot.cpuFraction), t("performance.cpu.detail"), "cpu"},
        {t("performance.memory"), memoryBytes(snapshot.memoryUsed, locale),
         t("of") + QLatin1Char(' ') + memoryBytes(snapshot.physicalMemory, locale), "memorychip"},
        {QStringLiteral("Swap"), memoryBytes(snapshot.swapUsed, locale), t("performance.swap.detail"),
         "arrow.left.arrow.right"},
        {t("performance.compressed"), memoryBytes(snapshot.compressedMemory, locale),
         t("performance.compressed.detail"), "rectangle.compress.vertical"},
        {t("performance.thermal"), t(thermalKey(snapshot.thermal).toStdString()),
         t(snapshot.thermal ? "performance.thermal.detail" : "performance.thermal.unavailable"),
         "thermometer.medium"},
        {t("available"), metrics ? byteCount(metrics->available, locale) : emDash,
         t("performance.disk.detail"), "internaldrive"},
    };
}

ReadoutState readoutState(bool hasSnapshot, bool hasError) {
    if (hasSnapshot) {
        return ReadoutState::cards;
    }
    return hasError ? ReadoutState::error : ReadoutState::loading;
}

TrayReadout trayReadout(const std::optional<StorageMetrics>& metrics,
                        const std::optional<ResourceSnapshot>& snapshot, const KeyText& t,
                        const QLocale& locale) {
    // The CPU figure has two ways to the dash: no snapshot at all, or a snapshot whose share is
    // empty.
    return {metrics ? byteCount(metrics->available, locale) : emDash,
            QStringLiteral("CPU ") + (snapshot ? cpuPercentText(snapshot->cpuFraction) : emDash),
            t("performance.memory") + QLatin1Char(' ') +
                (snapshot ? memoryBytes(snapshot->memoryUsed, locale) : emDash)};
}

QString trayToolTip(const TrayReadout& readout, const KeyText& t) {
    // One arg() call with all four texts replaces the markers in a single pass, so a percent sign
    // inside a value, as in "CPU 12%", is never taken for a marker.
    return QStringLiteral("Keldrun\n%1 %2\n%3\n%4")
        .arg(t("available"), readout.available, readout.cpu, readout.memory);
}

std::optional<ResourceSnapshot> snapshotFromVariant(const QVariant& value) {
    // The type must match exactly. value() would turn a null or foreign variant into a default
    // snapshot, which would show zeros as if they had been measured.
    if (value.metaType() != QMetaType::fromType<ResourceSnapshot>()) {
        return std::nullopt;
    }
    return value.value<ResourceSnapshot>();
}

QString PerformancePresenter::readoutState(const QVariant& snapshot, const QString& error) const {
    // The qualified name reaches the free function, which the method of the same name hides here.
    switch (ui::readoutState(snapshotFromVariant(snapshot).has_value(), !error.isEmpty())) {
    case ReadoutState::error:
        return QStringLiteral("error");
    case ReadoutState::loading:
        return QStringLiteral("loading");
    case ReadoutState::cards:
        break;
    }
    return QStringLiteral("cards");
}

QVariantList PerformancePresenter::cards(const QVariant& snapshot, const app::VolumeMetrics& metrics) const {
    QVariantList list;
    const auto sample = snapshotFromVariant(snapshot);
    if (!sample) {
        return list;
    }
    for (const MetricCard& card : resourceCards(*sample, metrics.metrics(), modelTexts(), QLocale())) {
        list.append(QVariantMap{{"title", card.title},
                                {"value", card.value},
                                {"detail", card.detail},
                                {"symbol", qtText(card.symbol)}});
    }
    return list;
}

// The missing snapshot is passed on as it is, so QML gets four lines even before the first sample.
// Each line carries the key of its text, not the translation.
QVariantList PerformancePresenter::plan(const QVariant& snapshot, const app::VolumeMetrics& metrics) const {
    QVariantList list;
    for (const PlanLine& line : reviewPlan(snapshotFromVariant(snapshot), metrics.metrics())) {
        list.append(QVariantMap{{"symbol", qtText(line.symbol)}, {"key", qtText(line.key)}});
    }
    return list;
}

QVariantMap PerformancePresenter::tray(const app::VolumeMetrics& metrics, const QVariant& snapshot) const {
    const TrayReadout readout =
        trayReadout(metrics.metrics(), snapshotFromVariant(snapshot), modelTexts(), QLocale());
    return {{"available", readout.available}, {"cpu", readout.cpu}, {"memory", readout.memory}};
}

} // namespace brivane::ui
