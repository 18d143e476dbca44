#pragma once

#include "platform/Date.h"

#include <QDateTime>

#include <cmath>
#include <optional>

namespace brivane::app {

// A date of the core as a QDateTime in UTC, to the millisecond; absent is the invalid QDateTime.
inline QDateTime qtDate(platform::Date date) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(date.unixSeconds() * 1000.0)),
                                          Qt::UTC);
}
inline QDateTime qtDate(const std::optional<platform::Date>& date) {
    return date ? qtDate(*date) : QDateTime();
}

} // namespace brivane::app
