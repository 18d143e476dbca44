#pragma once

#include "app/AppModel.h"
#include "app/ResultRows.h"
#include "core/records/Models.h"
#include "ui/kit/ModelRowsProxy.h"

#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <vector>

namespace brivane::ui {

// The rows of the results browser: the results area's own rows of the page (in page order, or on
// the duplicates page grouped by identical copies with a header on each group's first row, each with
// whether its file is selected), with what this view shows of them beside the fields: the folder, the
// size and date texts, the symbol and its colour. The base is named in full: the QML type registrar
// finds a base class only by its qualified name.
class ResultsViewRows : public brivane::ui::ModelRowsProxy {
    Q_OBJECT
    QML_ELEMENT

public:
    using Source = app::ResultRowsModel;
    enum Role {
        pathRole = Source::pathRole,
        nameRole = Source::nameRole,
        riskRole = Source::riskRole,
        categoryRole = Source::categoryRole,
        selectedRole = Source::selectedRole,
        sourceRowRole = Source::sourceRowRole,
        groupFirstRole = Source::groupFirstRole,
        groupCountRole = Source::groupCountRole,
        groupKeyRole = Source::groupKeyRole,
        locationRole = Source::firstViewRole,
        allocatedTextRole,
        dateTextRole,
        symbolRole,
        symbolColorRole,
        protectedRole,
        mayShareRole,
    };

    explicit ResultsViewRows(QObject* parent = nullptr) : ModelRowsProxy(parent) {}
    // A list's index form.
    using QIdentityProxyModel::index;
    QModelIndex index(int row) const { return QIdentityProxyModel::index(row, 0); }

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

private:
    QAbstractItemModel* rowsOf(app::AppModel& model) const override;
    const Source* rows() const;
};

// The texts of the file detail sheet and of a row, for the tables of the tests.
namespace results {
QString rowDateText(std::int64_t modifiedSeconds, const QLocale& locale);
QString detailDateText(double unixSeconds, const QLocale& locale);
} // namespace results

} // namespace brivane::ui
