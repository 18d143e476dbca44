#pragma once

#include "app/AppModel.h"
#include "app/CleanupArea.h"
#include "app/InsightArea.h"
#include "app/ScanArea.h"
#include "app/SettingsArea.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace brivane::ui {

// The application model and its areas as types of the module, so that a view can declare the object
// it reads and qmllint checks every member it names. The program makes them; QML never does. Each
// wrapper names an application library type, whose description comes from that library's metatypes.

struct AppModelType {
    Q_GADGET
    QML_FOREIGN(brivane::app::AppModel)
    QML_NAMED_ELEMENT(AppModel)
    QML_UNCREATABLE("The program makes the model.")
};

struct ScanAreaType {
    Q_GADGET
    QML_FOREIGN(brivane::app::ScanArea)
    QML_NAMED_ELEMENT(ScanArea)
    QML_UNCREATABLE("The model makes its areas.")
};

struct SettingsAreaType {
    Q_GADGET
    QML_FOREIGN(brivane::app::SettingsArea)
    QML_NAMED_ELEMENT(SettingsArea)
    QML_UNCREATABLE("The model makes its areas.")
};

struct InsightAreaType {
    Q_GADGET
    QML_FOREIGN(brivane::app::InsightArea)
    QML_NAMED_ELEMENT(InsightArea)
    QML_UNCREATABLE("The model makes its areas.")
};

struct CleanupAreaType {
    Q_GADGET
    QML_FOREIGN(brivane::app::CleanupArea)
    QML_NAMED_ELEMENT(CleanupArea)
    QML_UNCREATABLE("The model makes its areas.")
};

// The home volume's figures, a value the presenters read.
struct VolumeMetricsType {
    Q_GADGET
    QML_FOREIGN(brivane::app::VolumeMetrics)
    QML_VALUE_TYPE(volumeMetrics)
    QML_UNCREATABLE("The scan area measures the volume.")
};

} // namespace brivane::ui
