#pragma once

#include "core/records/Models.h"

#include <QAbstractListModel>
#include <QVariantMap>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace brivane::app {

// The rows of the duplicates page: the records of a page sharing a duplicate group (a record without
// one is a group of its own, keyed by its path), in page order within the group; the groups come
// largest summed allocated size first, ties by key.
struct DuplicateGroup {
    std::string key;
    std::vector<std::size_t> rows;
    std::int64_t allocated = 0;
    bool operator==(const DuplicateGroup&) const = default;
};
std::vector<DuplicateGroup> duplicateGroups(const std::vector<FileRecord>& page);

// The result page as the list the views bind: one row per record, in page order, or grouped by
// identical copies (the largest group first, a header on each group's first row). Every row carries
// whether its file is selected. The rows refer to the page and the selection of their owner by
// position and copy no record; the owner brackets every replacement of the page with beginReset()
// and endReset(), and tells of selection changes, which update only the rows whose state changed.
class ResultRowsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        pathRole = Qt::UserRole,
        nameRole,
        rootRole,
        categoryRole,
        riskRole,
        ruleIDRole,
        explanationKeyRole,
        confidenceRole,
        kindRole,
        sizeRole,
        allocatedRole,
        modifiedRole,
        lastAccessedRole,
        duplicateGroupRole,
        opportunityLocationRole,
        canSelectRole,
        selectedRole,
        sourceRowRole,
        groupFirstRole,
        groupCountRole,
        groupKeyRole,
        // The first role a view's own rows may add.
        firstViewRole,
    };

    ResultRowsModel(const std::vector<FileRecord>* page, const std::set<std::string>* selected,
                    QObject* parent = nullptr);

    int count() const { return static_cast<int>(rows_.size()); }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // The row's roles by name; empty for a row that does not exist.
    Q_INVOKABLE QVariantMap get(int row) const;

    // The record of a row, when it exists (not between the announcement of a new page and its
    // arrival).
    const FileRecord* record(int row) const;
    // The page position of a row's record; -1 for a row that does not exist.
    int sourceRow(int row) const;
    // The row of the file with this path, or -1.
    int rowOfPath(std::string_view path) const;

    // Groups the rows by duplicate group, or lays them out in page order again.
    void setGrouped(bool grouped);
    bool grouped() const noexcept { return grouped_; }

    void beginReset();
    void endReset();
    // The rows of these paths, or of every path, show the selection again.
    void selectionChanged(const std::vector<std::string>& paths);
    void selectionChangedEverywhere();

signals:
    void countChanged();

private:
    struct Row {
        std::size_t source = 0;
        bool groupFirst = false;
        int groupCount = 1;
        bool selected = false;
    };
    void fill();
    void refreshRow(std::size_t row);

    const std::vector<FileRecord>* page_;
    const std::set<std::string>* selected_;
    std::vector<Row> rows_;
    bool grouped_ = false;
    bool resetting_ = false;
};

} // namespace brivane::app
