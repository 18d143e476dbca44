#pragma once

#include "ui/kit/ModelRowsProxy.h"

#include <QtQml/qqmlregistration.h>

namespace brivane::ui {

// The process list of the performance page: the insight area's own rows of the busiest processes,
// in the area's order, with the texts this page shows beside their figures ("cpu": "12.3% CPU" and
// "memory": "4.5% RAM", in the window's locale). The base is named in full: the QML type registrar
// finds a base class only by its qualified name.
class ProcessRows : public brivane::ui::ModelRowsProxy {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit ProcessRows(QObject* parent = nullptr) : ModelRowsProxy(parent) {}

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QAbstractItemModel* rowsOf(app::AppModel& model) const override;
    void sourceChanging(QAbstractItemModel* rows) override;

    // The roles of the two texts, after the area's own.
    int cpuTextRole_ = Qt::UserRole;
    int memoryTextRole_ = Qt::UserRole + 1;
};

} // namespace brivane::ui
