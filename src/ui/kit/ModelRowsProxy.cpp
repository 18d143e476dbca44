#include "ui/kit/ModelRowsProxy.h"

#include "app/AppModel.h"

namespace brivane::ui {

// The lists of the model replace their rows only through resets.
ModelRowsProxy::ModelRowsProxy(QObject* parent) : QIdentityProxyModel(parent) {
    connect(this, &QAbstractItemModel::modelReset, this, &ModelRowsProxy::countChanged);
}

QObject* ModelRowsProxy::model() const {
    return model_.get();
}

void ModelRowsProxy::setModel(QObject* model) {
    if (!model_.bind(model)) {
        return;
    }
    QAbstractItemModel* rows = model_ ? rowsOf(*model_) : nullptr;
    sourceChanging(rows);
    setSourceModel(rows);
    emit countChanged();
    emit modelChanged();
}

} // namespace brivane::ui
