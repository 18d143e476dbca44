/*
 * Shapes storage, scan state and report values for a QML page. The free functions hold the rules
 * and take the locale, where they need one, as a parameter; the presenter's methods call them with
 * the default locale and translated texts, and return strings, maps or flags that QML can read. No
 * state is kept between calls.
 */
#include "ui/pages/home/DashboardPresenter.h"

#include "app/AppModel.h"
#include "app/QtText.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/DesignSystemTypes.h"

#include <QDateTime>
#include <QFile>

#include <cmath>

namespace brivane::ui {

namespace {
const QString emDash = QStringLiteral("\u2014");
}

bool notableReserve(const StorageMetrics& metrics) {
    const std::int64_t reserved = metrics.reserved();
    // reserved / total >= 1 / notableReserveShare, without an overflowing product.
    return reserved > 0 && metrics.total > 0 && reserved >= metrics.total / notableReserveShare;
}

StorageFigures storageFigures(const std::optional<StorageMetrics>& metrics, const QLocale& locale) {
    if (!metrics) {
        return {emDash, emDash, emDash, 0, {}};
    }
    // The core's figures: used never below 0 (it saturates), the fraction 0 without capacity and
    // never above 1.
    return {byteCount(metrics->available, locale), byteCount(metrics->total, locale),
            byteCount(metrics->used(), locale), metrics->usedFraction(),
            notableReserve(*metrics) ? byteCount(metrics->reserved(), locale) : QString()};
}

DashboardBranch dashboardBranch(bool scanning, bool finishingScan, bool initializing) {
    if (scanning || finishingScan) {
        return DashboardBranch::scanning;
    }
    return initializing ? DashboardBranch::startup : DashboardBranch::idle;
}

OutcomeStrip outcomeStrip(std::string_view explanation) {
    if (explanation == "last.simulation") {
        return {"eye", "ui.last.simulation"};
    }
    return {"trash", "ui.last.trash"};
}

QString reportSummaryLine(const app::ReportSummary& report, const QString& examinedText,
                          const QLocale& locale) {
    // Converted before the time is taken, as the time alone has no zone: 23:30 UTC must read 01:30
    // two hours further east.
    const QTime time = report.date().toLocalTime().time();
    return integerText(report.fileCount(), locale) + QLatin1Char(' ') + examinedText +
           QStringLiteral(" \u00B7 ") + locale.toString(time, QLocale::ShortFormat);
}

QVariantMap DashboardPresenter::storage(const app::VolumeMetrics& metrics) const {
    const StorageFigures figures = storageFigures(metrics.metrics(), QLocale());
    return {{"available", figures.available},
            {"capacity", figures.capacity},
            {"used", figures.used},
            {"usedFraction", figures.usedFraction},
            {"reserved", figures.reserved}};
}

QString DashboardPresenter::branch(bool scanning, bool finishingScan, bool initializing) const {
    switch (dashboardBranch(scanning, finishingScan, initializing)) {
    case DashboardBranch::scanning:
        return QStringLiteral("scanning");
    case DashboardBranch::startup:
        return QStringLiteral("startup");
    case DashboardBranch::idle:
        break;
    }
    return QStringLiteral("idle");
}

QString DashboardPresenter::outcomeSymbol(const QString& explanation) const {
    // The temporary string lives to the end of this expression, and the strip's views point to
    // literals rather than into it.
    return app::qtText(outcomeStrip(explanation.toStdString()).symbol);
}

QString DashboardPresenter::outcomeTextKey(const QString& explanation) const {
    return app::qtText(outcomeStrip(explanation.toStdString()).textKey);
}

QVariantMap DashboardPresenter::report(const app::ReportSummary& report) const {
    // The other keys are missing here and read as undefined in QML, so `present` has to be checked
    // first.
    if (!report.present()) {
        return {{"present", false}};
    }
    Texts texts;
    // The key is chosen by the count, but reportSummaryLine writes the number itself, so both must
    // use the same fileCount.
    const std::string_view examinedKey = app::Localization::countKey("coverage.examined", report.fileCount());
    const QString examinedText = texts.t(app::qtText(examinedKey));
    return {{"present", true},
            {"id", report.id()},
            {"summary", reportSummaryLine(report, examinedText, QLocale())},
            {"partial", report.partial()},
            {"coverage", report.accessDeniedCount() >= 1}};
}

bool DashboardPresenter::hasView(const QString& name) const {
    // The name comes without folder or extension: "Card" looks for ":/Keldrun/Card.qml" in the
    // resources. An empty name is refused before any lookup.
    return !name.isEmpty() && QFile::exists(QStringLiteral(":/Keldrun/") + name + QStringLiteral(".qml"));
}

} // namespace brivane::ui
