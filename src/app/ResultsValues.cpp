/*
 * Turns the core's filter and scan report into Qt values for the views. The filter getters convert
 * from the stored filter on every call, while the summary converts once at construction and so
 * outlives the report it was built from.
 */
#include "app/ResultsValues.h"

#include "app/QtDate.h"
#include "app/QtText.h"

namespace brivane::app {

namespace {

// T needs a toString overload; the null QString returned for an empty optional compares equal to
// "".
template <class T> QString optionalName(const std::optional<T>& value) {
    return value ? qtText(toString(*value)) : QString();
}

QString optionalText(const std::optional<std::string>& value) {
    return value ? qtText(*value) : QString();
}

} // namespace

QString ResultFilterValue::query() const {
    return qtText(filter_.query);
}

QString ResultFilterValue::risk() const {
    return optionalName(filter_.risk);
}

QString ResultFilterValue::category() const {
    return optionalName(filter_.category);
}

QString ResultFilterValue::kind() const {
    return optionalName(filter_.kind);
}

QString ResultFilterValue::location() const {
    return optionalText(filter_.location);
}

QString ResultFilterValue::opportunityID() const {
    return optionalText(filter_.opportunityID);
}

// An absent count becomes indistinguishable from a recorded 0, and a report that is only limited,
// not cancelled, still counts as partial.
ReportSummary::ReportSummary(const ScanReport& report)
    : present_(true), id_(qtText(report.id.toString())), fileCount_(report.fileCount()),
      date_(qtDate(report.date)), partial_(report.cancelled || report.limited),
      accessDeniedCount_(report.accessDeniedCount.value_or(0)),
      excludedCount_(report.excludedCount.value_or(0)) {}

} // namespace brivane::app
