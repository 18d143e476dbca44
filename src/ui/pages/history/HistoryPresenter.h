#pragma once

#include <QAbstractItemModel>
#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace brivane::ui {

// The key of an entry card's title, first match: the cleanup running now, the outcome of a cleanup
// entry, else a scan.
QString historyTitleKey(const QString& activeCleanupID, const QString& entryID,
                        const std::optional<QString>& outcomeKey);

// One point of the scan chart: when the scan ended (milliseconds since 1970 UTC) and its logical bytes.
struct ChartPoint {
    qint64 milliseconds = 0;
    double bytes = 0;
    bool operator==(const ChartPoint&) const = default;
};
// The scan entries of the model's history list (newest first), oldest first; cleanups add none.
std::vector<ChartPoint> chartPoints(const QAbstractItemModel& history);

// The byte axis of the chart: a range that starts and ends on a tick, and ticks a round number of
// bytes apart (1, 2, 2.5 or 5 times a power of ten), about four intervals over the data. A flat or
// single-valued series still gets a range one step high. Nothing is below zero when no value is.
struct ByteAxis {
    double minimum = 0;
    double maximum = 1;
    std::vector<double> ticks;
    bool operator==(const ByteAxis&) const = default;
};
ByteAxis byteAxis(double lowest, double highest);
// The label of a tick: its whole number of bytes in the file style; none for a value that is not a
// finite number.
QString byteTickLabel(double value, const QLocale& locale);

// The date axis: the points' span with a margin on both sides (an hour each way for a single
// moment), and the locale's short date, with the time when the span is under two days. The range is
// at least wide enough for its `dateTickCount` evenly spaced labels to differ (a little over a minute
// between ticks with the time, over a day without).
inline constexpr int dateTickCount = 5;
struct DateAxis {
    QDateTime minimum;
    QDateTime maximum;
    QString format;
    bool operator==(const DateAxis&) const = default;
};
DateAxis dateAxis(const std::vector<ChartPoint>& points, const QLocale& locale);

// The figures of an entry card: "<files> files" with the locale's grouping, and " · Partial scan"
// after it for an incomplete scan; a trash cleanup's bytes still in the Trash, a simulation's label.
QString scanFiguresText(qint64 files, bool incomplete);
QString cleanupFigureText(const QString& mode, qint64 pendingTrashBytes);

// The same for QML.
class HistoryPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit HistoryPresenter(QObject* parent = nullptr) : QObject(parent) {}

    // The outcome key is absent for a scan entry (an undefined or null value).
    Q_INVOKABLE QString titleKey(const QString& activeCleanupID, const QString& entryID,
                                 const QVariant& outcomeKey) const;
    Q_INVOKABLE int scanCount(QAbstractItemModel* history) const;
    // {points: [{x, y}], minimum, maximum, ticks: [{value, label}], dateMinimum, dateMaximum, dateFormat,
    // dateTicks}.
    Q_INVOKABLE QVariantMap chart(QAbstractItemModel* history) const;
    Q_INVOKABLE QString scanFigures(qint64 files, bool incomplete) const {
        return scanFiguresText(files, incomplete);
    }
    Q_INVOKABLE QString cleanupFigure(const QString& mode, qint64 pendingTrashBytes) const {
        return cleanupFigureText(mode, pendingTrashBytes);
    }
    Q_INVOKABLE QString entryDate(const QDateTime& date) const;
};

} // namespace brivane::ui
