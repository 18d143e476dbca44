#pragma once

#include "ui/kit/ModelSubscription.h"

#include <QIdentityProxyModel>
#include <QtQml/qqmlregistration.h>

namespace brivane::app {
class AppModel;
}

namespace brivane::ui {

// The rows a view shows of one list model of the application model: that list's own rows, in its
// order, with whatever texts the view adds as roles of its own. It holds no rows of its own; it
// follows the list through its resets and changes, and `count` follows its resets.
class ModelRowsProxy : public QIdentityProxyModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    QObject* model() const;
    void setModel(QObject* model);
    int count() const { return rowCount(); }

signals:
    void modelChanged();
    void countChanged();

protected:
    explicit ModelRowsProxy(QObject* parent);

    // The list of `model` that these rows show.
    virtual QAbstractItemModel* rowsOf(app::AppModel& model) const = 0;
    // Called with the new list just before it becomes the source (nothing when the model goes).
    virtual void sourceChanging(QAbstractItemModel* rows) { (void)rows; }

    // The application model; null before one is set and after it is destroyed.
    app::AppModel* appModel() const { return model_.get(); }

private:
    ModelSubscription model_;
};

} // namespace brivane::ui
