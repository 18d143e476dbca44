/*
 * Turns the history model into chart data and the texts of its entry cards. chart ties the parts
 * together: chartPoints collects the scans, their lowest and highest sizes go to byteAxis, each
 * tick gets its label, and dateAxis covers the time span. Nothing is kept between calls, so a
 * changed model needs a new call. A null or empty history still gives a byte axis from 0, but its
 * date bounds are invalid and its date format is empty.
 */
#include "ui/pages/history/HistoryPresenter.h"

#include "app/QtText.h"
#include "platform/Date.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/DesignSystemTypes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brivane::ui {
namespace {

int roleOf(const QAbstractItemModel& model, const QByteArray& name) {
    const auto names = model.roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (it.value() == name) {
            return it.key();
        }
    }
    return -1;
}

// The smallest step of 1, 2, 2.5 or 5 times a power of ten that is at least `rough`.
double roundStep(double rough) {
    // `rough` must be above zero for the logarithm, which byteAxis ensures. For 300 the power is
    // 100 and the factors give 100, 200, 250 and 500, so 500 is returned; 700 gives 1000.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        // The tiny tolerance absorbs rounding in pow and the products, which could otherwise push
        // an exact fit up to the next step.
        if (factor * power >= rough * (1 - 1e-12)) {
            return factor * power;
        }
    }
    return 10 * power;
}

constexpr int intervals = 4;

} // namespace

QString historyTitleKey(const QString& activeCleanupID, const QString& entryID,
                        const std::optional<QString>& outcomeKey) {
    // Without the empty check, an entry with an empty id would read as running while no cleanup is
    // active.
    if (!activeCleanupID.isEmpty() && activeCleanupID == entryID) {
        return QStringLiteral("outcome.running");
    }
    if (outcomeKey) {
        return *outcomeKey;
    }
    return QStringLiteral("history.scan");
}

std::vector<ChartPoint> chartPoints(const QAbstractItemModel& history) {
    const int dateRole = roleOf(history, "date");
    const int bytesRole = roleOf(history, "logicalBytes");
    std::vector<ChartPoint> points;
    // A model without either role gives no points, rather than points made of zeros.
    if (dateRole < 0 || bytesRole < 0) {
        return points;
    }
    for (int row = history.rowCount() - 1; row >= 0; --row) {
        const QModelIndex index = history.index(row, 0);
        const QVariant bytes = history.data(index, bytesRole);
        if (!bytes.isValid() || bytes.isNull()) {
            continue; // a cleanup entry has no scan summary
        }
        points.push_back({history.data(index, dateRole).toDateTime().toMSecsSinceEpoch(),
                          static_cast<double>(bytes.toLongLong())});
    }
    return points;
}

ByteAxis byteAxis(double lowest, double highest) {
    // One bound that is not finite resets both, as a range with a single real end has no usable
    // step.
    if (!std::isfinite(lowest) || !std::isfinite(highest)) {
        lowest = 0;
        highest = 0;
    }
    if (highest < lowest) {
        std::swap(lowest, highest);
    }
    const double span = highest - lowest;
    // A flat series is given a step from its own size, so that its line sits inside the range.
    const double rough = span > 0 ? span / intervals : std::max(std::abs(highest), 1.0) / intervals;
    // For 1200 to 2900 the rough step is 425 and the round one 500, so the axis runs from 1000 to
    // 3000 with five ticks. Rounding both ends outwards can add an interval to the four aimed at.
    const double step = roundStep(rough);
    ByteAxis axis;
    axis.minimum = std::floor(lowest / step) * step;
    axis.maximum = std::ceil(highest / step) * step;
    if (lowest >= 0) {
        axis.minimum = std::max(axis.minimum, 0.0);
    }
    // Reached by a flat series that lies on a tick: for 1000 the step is 250 and both ends come
    // out as 1000, so the top moves to 1250.
    if (axis.maximum <= axis.minimum) {
        axis.maximum = axis.minimum + step;
    }
    if (axis.maximum <= highest && span == 0) {
        axis.maximum += step;
    }
    // Rounded, because a quotient such as 3.9999 would lose the last tick if it were truncated.
    // Each tick is then multiplied out from the minimum, so errors do not add up along the axis.
    const auto count = static_cast<int>(std::llround((axis.maximum - axis.minimum) / step));
    for (int i = 0; i <= count; ++i) {
        axis.ticks.push_back(axis.minimum + i * step);
    }
    return axis;
}

QString byteTickLabel(double value, const QLocale& locale) {
    if (!std::isfinite(value) || value > static_cast<double>(std::numeric_limits<qint64>::max()) ||
        value < static_cast<double>(std::numeric_limits<qint64>::min())) {
        return {};
    }
    return byteCount(static_cast<std::int64_t>(std::trunc(value)), locale);
}

DateAxis dateAxis(const std::vector<ChartPoint>& points, const QLocale& locale) {
    DateAxis axis;
    if (points.empty()) {
        return axis;
    }
    // The extremes are searched for, so the points need not be in time order.
    const auto [first, last] =
        std::minmax_element(points.begin(), points.end(),
                            [](const auto& a, const auto& b) { return a.milliseconds < b.milliseconds; });
    const qint64 span = last->milliseconds - first->milliseconds;
    const qint64 minute = 60'000;
    const qint64 hour = 60 * minute;
    // A twentieth of the span on each side: ten days get half a day. The lower bound of 1 keeps a
    // margin when a span under 20 ms would divide to zero.
    const qint64 margin = span > 0 ? std::max<qint64>(span / 20, 1) : hour;
    qint64 lowest = first->milliseconds - margin;
    qint64 highest = last->milliseconds + margin;
    axis.format = locale.dateFormat(QLocale::ShortFormat);
    // Decided on the points' own span, before the margins and any widening below.
    const bool withTime = span < 48 * hour;
    if (withTime) {
        axis.format += QStringLiteral(" HH:mm");
    }
    // The ticks are evenly spaced and their labels cut to the minute (or to the day): a little over one
    // such unit between ticks, more than the longest day, keeps every label apart.
    const qint64 unit = withTime ? minute : 25 * hour;
    // Four gaps of 1.05 units: 4.2 minutes with the time, 105 hours without. Scans 48 hours apart
    // span 52.8 hours with margins, so the range grows by 26.1 hours on each side.
    const qint64 least = (dateTickCount - 1) * unit * 21 / 20;
    if (highest - lowest < least) {
        const qint64 grow = least - (highest - lowest);
        lowest -= grow / 2;
        // Takes the odd millisecond that grow / 2 drops, so the range reaches exactly `least`.
        highest += grow - grow / 2;
    }
    // Local time comes in only here; the sums above are in UTC milliseconds, so a clock change
    // cannot distort them.
    axis.minimum = QDateTime::fromMSecsSinceEpoch(lowest, Qt::UTC).toLocalTime();
    axis.maximum = QDateTime::fromMSecsSinceEpoch(highest, Qt::UTC).toLocalTime();
    return axis;
}

QString scanFiguresText(qint64 files, bool incomplete) {
    Texts texts;
    QString text = countText(files, "files", QLocale(),
                             [&texts](std::string_view key) { return texts.t(app::qtText(key)); });
    if (incomplete) {
        text += QStringLiteral(" \u00B7 ") + texts.t(QStringLiteral("partial"));
    }
    return text;
}

QString cleanupFigureText(const QString& mode, qint64 pendingTrashBytes) {
    // Any mode other than "trash" gets the simulation label, and the byte count is then ignored.
    if (mode == QStringLiteral("trash")) {
        return byteCount(pendingTrashBytes, QLocale());
    }
    return Texts().t(QStringLiteral("ui.simulation.label"));
}

// ---- QML ----

QString HistoryPresenter::titleKey(const QString& activeCleanupID, const QString& entryID,
                                   const QVariant& outcomeKey) const {
    // QML's undefined arrives as an invalid variant and null as a null one. An empty string is
    // treated the same way, since it would otherwise be returned as the title key.
    const bool present = outcomeKey.isValid() && !outcomeKey.isNull() && !outcomeKey.toString().isEmpty();
    return historyTitleKey(activeCleanupID, entryID,
                           present ? std::optional<QString>(outcomeKey.toString()) : std::nullopt);
}

int HistoryPresenter::scanCount(QAbstractItemModel* history) const {
    // Counted from the chart's own points, so the number matches what is drawn and leaves out
    // cleanups.
    return history == nullptr ? 0 : static_cast<int>(chartPoints(*history).size());
}

QVariantMap HistoryPresenter::chart(QAbstractItemModel* history) const {
    const std::vector<ChartPoint> points =
        history == nullptr ? std::vector<ChartPoint>{} : chartPoints(*history);
    QVariantList pointList;
    // Opposite infinities let the first point replace both bounds. With no points they stay
    // infinite, hence the separate case for the axis below.
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    for (const auto& point : points) {
        pointList.append(QVariantMap{{"x", static_cast<double>(point.milliseconds)}, {"y", point.bytes}});
        lowest = std::min(lowest, point.bytes);
        highest = std::max(highest, point.bytes);
    }
    const ByteAxis axis = points.empty() ? byteAxis(0, 0) : byteAxis(lowest, highest);
    QVariantList ticks;
    for (const double tick : axis.ticks) {
        ticks.append(QVariantMap{{"value", tick}, {"label", byteTickLabel(tick, QLocale())}});
    }
    const DateAxis dates = dateAxis(points, QLocale());
    return {{"points", pointList},          {"minimum", axis.minimum},
            {"maximum", axis.maximum},      {"ticks", ticks},
            {"dateMinimum", dates.minimum}, {"dateMaximum", dates.maximum},
            {"dateFormat", dates.format},   {"dateTicks", dateTickCount}};
}

QString HistoryPresenter::entryDate(const QDateTime& date) const {
    // Dividing by 1000.0 keeps the milliseconds as a fraction of a second.
    return dateText(platform::Date::fromUnixSeconds(static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0),
                    QLocale());
}

} // namespace brivane::ui
