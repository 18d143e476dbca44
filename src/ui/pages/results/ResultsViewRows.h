#pragma once

#include "app/AppModel.h"
#include "core/records/Models.h"
#include "ui/kit/ModelSubscription.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <vector>

namespace brivane::ui {

// The rows of the results browser over the model's current page: in the model's order, or on the
// duplicates page grouped by identical copies (the largest group first, a header on each group's first
// row). Every row carries whether its file is selected; a change of the selection updates only the
// rows whose state changed, and the selection itself is never handed to the view as a list. The rows
// refer to the model's page by position and copy no record; they are laid out again within the
// model's own reset of its page.
class ResultsViewRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        pathRole = Qt::UserRole,
        nameRole,
        locationRole,
        allocatedTextRole,
        dateTextRole,
        riskRole,
        categoryRole,
        symbolRole,
        symbolColorRole,
        protectedRole,
        selectedRole,
        mayShareRole,
        sourceRowRole,
        groupFirstRole,
        groupCountRole,
        groupKeyRole,
    };

    explicit ResultsViewRows(QObject* parent = nullptr);

    QObject* model() const;
    void setModel(QObject* model);
    int count() const { return static_cast<int>(rows_.size()); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Asks the model to select or deselect the file of a row; the model decides (a protected file, or
    // a new one beyond the selection limit, stays unselected), and the row's `selected` follows it.
    Q_INVOKABLE void toggle(int row);
    // What the file detail sheet shows of a row's record, as it is now: texts and flags.
    Q_INVOKABLE QVariantMap detail(int row) const;
    // The same two for the row of the file with this path on the current page, so that a row acts on
    // the file it shows; nothing (an empty map) for a path the page does not hold.
    Q_INVOKABLE void toggleFile(const QString& path);
    Q_INVOKABLE QVariantMap detailOfFile(const QString& path) const;
    // The row of the file with this path, or -1.
    int rowOfPath(const QString& path) const;
    // The row's path, for the reveal and preview actions.
    Q_INVOKABLE QString path(int row) const;

    // The record of a row, when it exists.
    const FileRecord* record(int row) const;
    // The model's page row of one of these rows; -1 for a row that does not exist.
    int sourceRow(int row) const;

signals:
    void modelChanged();
    void countChanged();

private:
    struct Row {
        std::size_t source = 0;
        bool groupFirst = false;
        int groupCount = 1;
        bool selected = false;
    };
    void rebuild();
    // Lays out the rows of the model's current page (no reset of its own).
    void fill();
    void refreshSelection();

    ModelSubscription model_;
    std::vector<Row> rows_;
    bool grouped_ = false;
    // Between the model's announcement of a new page and its arrival, no row is read.
    bool resetting_ = false;
};

// The texts of the file detail sheet and of a row, for the tables of the tests.
namespace results {
QString rowDateText(std::int64_t modifiedSeconds, const QLocale& locale);
QString detailDateText(double unixSeconds, const QLocale& locale);
} // namespace results

} // namespace brivane::ui
