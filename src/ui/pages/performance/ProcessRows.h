#pragma once

#include "ui/kit/ModelSubscription.h"

#include <QIdentityProxyModel>
#include <QtQml/qqmlregistration.h>

namespace brivane::ui {

// The process list of the performance page: the insight area's own rows of the busiest processes,
// in the area's order, with the texts this page shows beside their figures ("cpu": "12.3% CPU" and
// "memory": "4.5% RAM", in the window's locale). It holds no rows of its own; it follows the area's
// rows through their resets.
class ProcessRows : public QIdentityProxyModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit ProcessRows(QObject* parent = nullptr);

    QObject* model() const;
    void setModel(QObject* model);
    int count() const { return rowCount(); }

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void modelChanged();
    void countChanged();

private:
    ModelSubscription model_;
    // The roles of the two texts, after the area's own.
    int cpuTextRole_ = Qt::UserRole;
    int memoryTextRole_ = Qt::UserRole + 1;
};

} // namespace brivane::ui
