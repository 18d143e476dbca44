/*
 * Presents one page of file records as list rows, either in page order or gathered into duplicate
 * groups. The page and the selection belong to the owner and are read through pointers; the model
 * keeps only row positions, group details and a cached selected flag. The owner calls beginReset()
 * before replacing the page and endReset() after it, which rebuilds the rows, and reports
 * selection changes separately so that only affected rows are redrawn.
 */
#include "app/ResultRows.h"

#include "app/QtDate.h"
#include "app/QtText.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_set>

namespace brivane::app {

// A record without a duplicate group uses its own path as the key and so normally forms a group of
// one. Within a group the rows keep their page order.
std::vector<DuplicateGroup> duplicateGroups(const std::vector<FileRecord>& page) {
    std::vector<DuplicateGroup> groups;
    std::map<std::string, std::size_t> byKey;
    for (std::size_t row = 0; row < page.size(); ++row) {
        const FileRecord& record = page[row];
        const std::string key = record.duplicateGroup.value_or(record.url.path());
        // groups.size() is the position the new group is about to take. The map stores positions
        // because pointers into the vector would dangle when it grows.
        auto [it, inserted] = byKey.try_emplace(key, groups.size());
        if (inserted) {
            groups.push_back({key, {}, 0});
        }
        DuplicateGroup& group = groups[it->second];
        group.rows.push_back(row);
        // Counting a negative size as 0 keeps the total from falling below 0, so the subtraction
        // in the next step cannot overflow.
        const std::int64_t allocated = std::max<std::int64_t>(record.identity.allocated, 0);
        // The room left is compared before adding, so the total stops at the maximum: with 10
        // left, adding 4096 gives the maximum instead of overflowing.
        group.allocated = allocated > std::numeric_limits<std::int64_t>::max() - group.allocated
                              ? std::numeric_limits<std::int64_t>::max()
                              : group.allocated + allocated;
    }
    // Largest total first, then by key. Keys are unique among the groups, so the order is fully
    // determined: totals b=8192, c=4096, a=4096 come out as b, a, c.
    std::stable_sort(groups.begin(), groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
        return a.allocated != b.allocated ? a.allocated > b.allocated : a.key < b.key;
    });
    return groups;
}

// Both pointers are read at once by fill(), so they must not be null, and their targets must
// outlive the model.
ResultRowsModel::ResultRowsModel(const std::vector<FileRecord>* page, const std::set<std::string>* selected,
                                 QObject* parent)
    : QAbstractListModel(parent), page_(page), selected_(selected) {
    fill();
}

// Suppose the page holds A and C in one group and B alone, each with 4096 allocated. Grouped, the
// rows are A (first, count 2), C (not first, count 2) and B (first, count 1), since 8192 sorts
// before 4096. Ungrouped, they are A, B, C, each with count 1 and not marked first.
void ResultRowsModel::fill() {
    rows_.clear();
    const auto isSelected = [this](std::size_t source) {
        return selected_->count((*page_)[source].url.path()) != 0;
    };
    if (grouped_) {
        for (const auto& group : duplicateGroups(*page_)) {
            bool first = true;
            for (const std::size_t source : group.rows) {
                rows_.push_back({source, first, static_cast<int>(group.rows.size()), isSelected(source)});
                first = false;
            }
        }
    } else {
        rows_.reserve(page_->size());
        for (std::size_t source = 0; source < page_->size(); ++source) {
            rows_.push_back({source, false, 1, isSelected(source)});
        }
    }
}

void ResultRowsModel::beginReset() {
    beginResetModel();
    // From here until endReset() the rows may point into a page that has already been replaced, so
    // record() answers null.
    resetting_ = true;
}

void ResultRowsModel::endReset() {
    // The rows must be rebuilt and the flag cleared before endResetModel(), because views read the
    // data again as soon as that signal arrives.
    fill();
    resetting_ = false;
    endResetModel();
    emit countChanged();
}

void ResultRowsModel::setGrouped(bool grouped) {
    // Returning early spares the views a full reload when nothing changes.
    if (grouped == grouped_) {
        return;
    }
    beginReset();
    grouped_ = grouped;
    endReset();
}

// Callers must pass an existing row outside a reset. The cached flag is what makes a change
// detectable, so a row whose state stayed the same emits nothing.
void ResultRowsModel::refreshRow(std::size_t row) {
    Row& entry = rows_[row];
    const bool now = selected_->count((*page_)[entry.source].url.path()) != 0;
    if (now != entry.selected) {
        entry.selected = now;
        const QModelIndex changed = index(static_cast<int>(row));
        emit dataChanged(changed, changed, {selectedRole});
    }
}

void ResultRowsModel::selectionChanged(const std::vector<std::string>& paths) {
    // A change reported during a reset can be dropped, since fill() reads the whole selection
    // again at its end.
    if (resetting_ || paths.empty()) {
        return;
    }
    const std::unordered_set<std::string> changed(paths.begin(), paths.end());
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (changed.count((*page_)[rows_[row].source].url.path()) != 0) {
            refreshRow(row);
        }
    }
}

// The page holds at most 500 rows, so looking each one up in the selection is cheap.
void ResultRowsModel::selectionChangedEverywhere() {
    if (resetting_) {
        return;
    }
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        refreshRow(row);
    }
}

int ResultRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// The single gate for reading a row: null during a reset, for a row out of range, or for a
// position the page no longer has. The pointer is valid only until the page changes.
const FileRecord* ResultRowsModel::record(int row) const {
    if (resetting_ || row < 0 || static_cast<std::size_t>(row) >= rows_.size()) {
        return nullptr;
    }
    const std::size_t source = rows_[static_cast<std::size_t>(row)].source;
    return source < page_->size() ? &(*page_)[source] : nullptr;
}

int ResultRowsModel::sourceRow(int row) const {
    return record(row) ? static_cast<int>(rows_[static_cast<std::size_t>(row)].source) : -1;
}

// Gives the position in the current display order, which differs from the page position when
// grouped; -1 when the path is absent or a reset is under way.
int ResultRowsModel::rowOfPath(std::string_view path) const {
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        const FileRecord* r = record(static_cast<int>(row));
        if (r != nullptr && r->url.path() == path) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

QVariant ResultRowsModel::data(const QModelIndex& index, int role) const {
    const FileRecord* r = index.isValid() ? record(index.row()) : nullptr;
    if (r == nullptr) {
        return {};
    }
    // record() has already checked the range, so this access needs no check of its own.
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case pathRole:
        return qtText(r->url.path());
    case nameRole:
        return qtText(r->url.lastPathComponent());
    case rootRole:
        return qtText(r->root.path());
    case categoryRole:
        return qtText(toString(r->category));
    case riskRole:
        return qtText(toString(r->risk));
    case ruleIDRole:
        return qtText(r->ruleID);
    case explanationKeyRole:
        return qtText(r->explanationKey);
    case confidenceRole:
        return qtText(toString(r->confidence));
    case kindRole:
        return qtText(toString(classifyFileKind(r->url)));
    case sizeRole:
        return QVariant::fromValue<qint64>(r->identity.size);
    case allocatedRole:
        // The record's own figure, negative or not, whereas the group totals count a negative one
        // as 0.
        return QVariant::fromValue<qint64>(r->identity.allocated);
    case modifiedRole:
        return qtDate(r->identity.modified());
    case lastAccessedRole:
        return qtDate(r->lastAccessed);
    case duplicateGroupRole:
        return r->duplicateGroup ? qtText(*r->duplicateGroup) : QString();
    case opportunityLocationRole:
        return r->opportunityLocation ? qtText(r->opportunityLocation->path()) : QString();
    case canSelectRole:
        return r->canSelect();
    case selectedRole:
        return row.selected;
    case sourceRowRole:
        return static_cast<int>(row.source);
    case groupFirstRole:
        return row.groupFirst;
    case groupCountRole:
        return row.groupCount;
    case groupKeyRole:
        // Must follow the same key rule as duplicateGroups(), or rows shown together would report
        // different keys.
        return qtText(r->duplicateGroup.value_or(r->url.path()));
    default:
        return {};
    }
}

QHash<int, QByteArray> ResultRowsModel::roleNames() const {
    return {{pathRole, "path"},
            {nameRole, "name"},
            {rootRole, "root"},
            {categoryRole, "category"},
            {riskRole, "risk"},
            {ruleIDRole, "ruleID"},
            {explanationKeyRole, "explanationKey"},
            {confidenceRole, "confidence"},
            {kindRole, "kind"},
            {sizeRole, "size"},
            {allocatedRole, "allocated"},
            {modifiedRole, "modified"},
            {lastAccessedRole, "lastAccessed"},
            {duplicateGroupRole, "duplicateGroup"},
            {opportunityLocationRole, "opportunityLocation"},
            {canSelectRole, "canSelect"},
            {selectedRole, "selected"},
            {sourceRowRole, "sourceRow"},
            {groupFirstRole, "groupFirst"},
            {groupCountRole, "groupCount"},
            {groupKeyRole, "groupKey"}};
}

// During a reset, a row still within the old range gives every role name with an invalid value,
// not an empty map.
QVariantMap ResultRowsModel::get(int row) const {
    QVariantMap values;
    if (row < 0 || row >= rowCount()) {
        return values;
    }
    const QModelIndex at = index(row);
    const auto names = roleNames();
    for (auto it = names.begin(); it != names.end(); ++it) {
        values.insert(QString::fromUtf8(it.value()), data(at, it.key()));
    }
    return values;
}

} // namespace brivane::app
