#pragma once

#include "app/ResultsArea.h"
#include "app/ResultsValues.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace brivane::ui {

// The results area and the values it hands out, as types of the module, so that a view can declare
// what it reads and qmllint checks every member it names. The program makes them; QML never does.
// Each wrapper names an application library type, whose description comes from that library's
// metatypes.

struct ResultsAreaType {
    Q_GADGET
    QML_FOREIGN(brivane::app::ResultsArea)
    QML_NAMED_ELEMENT(ResultsArea)
    QML_UNCREATABLE("The model makes its areas.")
};

// The filter of the result pages, as the browser computes it and the area loads it.
struct ResultFilterType {
    Q_GADGET
    QML_FOREIGN(brivane::app::ResultFilterValue)
    QML_VALUE_TYPE(resultFilter)
    QML_UNCREATABLE("The results browser computes the filter.")
};

// The last scan's report without its file list.
struct ReportSummaryType {
    Q_GADGET
    QML_FOREIGN(brivane::app::ReportSummary)
    QML_VALUE_TYPE(reportSummary)
    QML_UNCREATABLE("The results area sums up its report.")
};

} // namespace brivane::ui
