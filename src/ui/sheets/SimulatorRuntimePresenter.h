#pragma once

#include "core/insight/SimulatorRuntimeInventory.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <vector>

namespace brivane::ui {

// The title of a runtime row: the platform, a middle dot and the version.
QString runtimeTitle(const SimulatorRuntimeStorage& runtime);
// The build line of a row, the same in every language: "Build " and the build.
QString runtimeBuildLine(const SimulatorRuntimeStorage& runtime);
// The bytes all runtimes report together, summed before formatting (never a sum of rounded texts);
// saturates instead of wrapping.
std::int64_t runtimeTotalBytes(const std::vector<SimulatorRuntimeStorage>& runtimes);

// The runtime list of the model (an opaque list of records) as rows for QML.
class SimulatorRuntimePresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit SimulatorRuntimePresenter(QObject* parent = nullptr) : QObject(parent) {}
    // {id, title, build, bytes} per runtime, in the list's order; no rows for anything else.
    Q_INVOKABLE QVariantList rows(const QVariant& runtimes) const;
    Q_INVOKABLE qint64 totalBytes(const QVariant& runtimes) const;
    Q_INVOKABLE int count(const QVariant& runtimes) const;
};

} // namespace brivane::ui
