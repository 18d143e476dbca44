/*
 * Collects one row into a map by asking the subclass for its role names and then for the value of
 * each role.
 */
#include "app/RecordListModel.h"

namespace brivane::app {

QVariantMap RecordListModel::get(int row) const {
    QVariantMap values;
    if (row < 0 || row >= rowCount()) {
        return values;
    }
    const QModelIndex index = this->index(row);
    const auto names = roleNames();
    for (auto it = names.begin(); it != names.end(); ++it) {
        values.insert(QString::fromUtf8(it.value()), data(index, it.key()));
    }
    return values;
}

} // namespace brivane::app
