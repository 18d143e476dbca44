#pragma once

#include "app/ResultsValues.h"
#include "app/ScanArea.h"
#include "core/records/Models.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string_view>

namespace brivane::ui {

// The storage card's figures: available, capacity and used bytes in the file style ("—" without
// metrics), and the share of the capacity bar that is filled (0 without metrics or capacity, never
// above 1). Used is what the file system counts as used (the capacity less all free blocks), never
// below 0; available is what the user may write. `reserved` is the part of the free blocks kept for
// the administrator, in the file style, when it is notable (at least 1% of the capacity: then used
// and available visibly do not add up to the capacity); empty otherwise.
struct StorageFigures {
    QString available;
    QString capacity;
    QString used;
    double usedFraction = 0;
    QString reserved{};
    bool operator==(const StorageFigures&) const = default;
};
inline constexpr std::int64_t notableReserveShare = 100;
bool notableReserve(const StorageMetrics& metrics);
StorageFigures storageFigures(const std::optional<StorageMetrics>& metrics, const QLocale& locale);

// What fills the page below the storage card: a running scan wins over start-up, and start-up over
// the idle page (the last-outcome strip and the first-run card or the report section).
enum class DashboardBranch { scanning, startup, idle };
DashboardBranch dashboardBranch(bool scanning, bool finishingScan, bool initializing);

// The last-outcome strip: the eye and the simulation text after a simulated cleanup, the trash and
// its text for any other explanation.
struct OutcomeStrip {
    std::string_view symbol;
    std::string_view textKey;
    bool operator==(const OutcomeStrip&) const = default;
};
OutcomeStrip outcomeStrip(std::string_view explanation);

// The line under the results heading: the file count with the locale's grouping, the "files
// examined" text, a middle dot and the report's time of day in the locale's short form.
QString reportSummaryLine(const app::ReportSummary& report, const QString& examinedText,
                          const QLocale& locale);

// The same rules for QML.
class DashboardPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit DashboardPresenter(QObject* parent = nullptr) : QObject(parent) {}
    // {available, capacity, used, usedFraction, reserved} from the scan area's figures (empty texts
    // when absent).
    Q_INVOKABLE QVariantMap storage(const brivane::app::VolumeMetrics& metrics) const;
    // "scanning", "startup" or "idle".
    Q_INVOKABLE QString branch(bool scanning, bool finishingScan, bool initializing) const;
    Q_INVOKABLE QString outcomeSymbol(const QString& explanation) const;
    Q_INVOKABLE QString outcomeTextKey(const QString& explanation) const;
    // The parts of the report the page shows: {present, id, summary, partial, coverage}; only
    // {present: false} without a report.
    Q_INVOKABLE QVariantMap report(const brivane::app::ReportSummary& report) const;
    // Whether the module holds the view of that name (a card another part of the window provides).
    Q_INVOKABLE bool hasView(const QString& name) const;
};

} // namespace brivane::ui
