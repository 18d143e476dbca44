#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <utility>
#include <vector>

namespace brivane::app {

// A read-only list of records for the views: one row per record, one role per field the views show.
// The rows are the model's own collection, read in place (never copied); the owner brackets every
// replacement of that collection with beginReset() and endReset().
class RecordListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;

    int count() const { return rowCount(QModelIndex()); }
    // The row's roles by name; empty for a row that does not exist.
    Q_INVOKABLE QVariantMap get(int row) const;

    void beginReset() { beginResetModel(); }
    void endReset() {
        endResetModel();
        emit countChanged();
    }

signals:
    void countChanged();
};

template <class T> class RecordList final : public RecordListModel {
public:
    struct Role {
        QByteArray name;
        std::function<QVariant(const T&)> value;
    };

    RecordList(const std::vector<T>* rows, std::vector<Role> roles, QObject* parent = nullptr)
        : RecordListModel(parent), rows_(rows), roles_(std::move(roles)) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_->size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        const int column = role - Qt::UserRole;
        if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_->size() ||
            column < 0 || static_cast<std::size_t>(column) >= roles_.size()) {
            return {};
        }
        return roles_[static_cast<std::size_t>(column)].value(
            (*rows_)[static_cast<std::size_t>(index.row())]);
    }

    QHash<int, QByteArray> roleNames() const override {
        QHash<int, QByteArray> names;
        for (std::size_t i = 0; i < roles_.size(); ++i) {
            names.insert(Qt::UserRole + static_cast<int>(i), roles_[i].name);
        }
        return names;
    }

private:
    const std::vector<T>* rows_;
    std::vector<Role> roles_;
};

} // namespace brivane::app
