/*
 * Extends the insight area's process rows with two formatted texts under roles of its own. When
 * the source model changes, sourceChanging() places these roles behind the source's; data()
 * answers them from the area's process list and leaves every other role to the base proxy.
 */
#include "ui/pages/performance/ProcessRows.h"

#include "app/AppModel.h"
#include "app/InsightArea.h"
#include "ui/pages/performance/PerformancePresenter.h"

#include <QLocale>

#include <cstddef>

namespace brivane::ui {

QAbstractItemModel* ProcessRows::rowsOf(app::AppModel& model) const {
    return model.insight()->topProcessesModel();
}

void ProcessRows::sourceChanging(QAbstractItemModel* rows) {
    // With five source roles the texts get Qt::UserRole + 5 and + 6. This avoids clashes only
    // while the source numbers its own roles upwards from Qt::UserRole without gaps.
    const int areaRoles = rows ? static_cast<int>(rows->roleNames().size()) : 0;
    cpuTextRole_ = Qt::UserRole + areaRoles;
    memoryTextRole_ = cpuTextRole_ + 1;
}

QVariant ProcessRows::data(const QModelIndex& index, int role) const {
    if (role != cpuTextRole_ && role != memoryTextRole_) {
        return QIdentityProxyModel::data(index, role);
    }
    if (!appModel() || !index.isValid()) {
        return {};
    }
    const auto& processes = appModel()->insight()->topProcesses();
    if (index.row() < 0 || static_cast<std::size_t>(index.row()) >= processes.size()) {
        return {};
    }
    const ProcessResourceUsage& process = processes[static_cast<std::size_t>(index.row())];
    return role == cpuTextRole_ ? processCpuText(process.cpuPercent, QLocale())
                                : processMemoryText(process.memoryPercent, QLocale());
}

QHash<int, QByteArray> ProcessRows::roleNames() const {
    QHash<int, QByteArray> names = QIdentityProxyModel::roleNames();
    names.insert(cpuTextRole_, "cpu");
    names.insert(memoryTextRole_, "memory");
    return names;
}

} // namespace brivane::ui
