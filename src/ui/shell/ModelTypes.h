#pragma once

#include "app/AppModel.h"
#include "app/CleanupArea.h"
#include "app/InsightArea.h"
#include "app/ResultsArea.h"
#include "app/ResultsValues.h"
#include "app/ScanArea.h"
#include "app/SettingsArea.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The application model, its areas and the values they hand out, as types of the module, so that a
// view can declare what it reads and qmllint checks every member it names. The program makes them;
// QML never does. Each registration names an application library type, whose description comes from
// that library's metatypes (qt_extract_metatypes of keldrun_app). moc expands the two macros below as
// the compiler does, so each line is a registration of its own.

// An object of the model, under its own name.
#define KELDRUN_MODEL_OBJECT(Type, reason)                                                                   \
    struct Type##Registration {                                                                              \
        Q_GADGET                                                                                             \
        QML_FOREIGN(brivane::app::Type)                                                                      \
        QML_NAMED_ELEMENT(Type)                                                                              \
        QML_UNCREATABLE(reason)                                                                              \
    };

// A value the model hands out, under a value type name (which QML wants in lower case).
#define KELDRUN_MODEL_VALUE(Type, name, reason)                                                              \
    struct Type##Registration {                                                                              \
        Q_GADGET                                                                                             \
        QML_FOREIGN(brivane::app::Type)                                                                      \
        QML_VALUE_TYPE(name)                                                                                 \
        QML_UNCREATABLE(reason)                                                                              \
    };

namespace brivane::ui {

KELDRUN_MODEL_OBJECT(AppModel, "The program makes the model.")
KELDRUN_MODEL_OBJECT(ScanArea, "The model makes its areas.")
KELDRUN_MODEL_OBJECT(ResultsArea, "The model makes its areas.")
KELDRUN_MODEL_OBJECT(CleanupArea, "The model makes its areas.")
KELDRUN_MODEL_OBJECT(InsightArea, "The model makes its areas.")
KELDRUN_MODEL_OBJECT(SettingsArea, "The model makes its areas.")

// The home volume's figures, which the presenters read.
KELDRUN_MODEL_VALUE(VolumeMetrics, volumeMetrics, "The scan area measures the volume.")
// The filter of the result pages, as the browser computes it and the area loads it.
KELDRUN_MODEL_VALUE(ResultFilterValue, resultFilter, "The results browser computes the filter.")
// The last scan's report without its file list.
KELDRUN_MODEL_VALUE(ReportSummary, reportSummary, "The results area sums up its report.")

} // namespace brivane::ui

#undef KELDRUN_MODEL_OBJECT
#undef KELDRUN_MODEL_VALUE
