/*
 * Supplies a disk access guide with its status key, scan coverage figures and the program's own
 * path; the QML methods wrap the free functions.
 */
#include "ui/sheets/DiskAccessPresenter.h"

#include <QCoreApplication>

namespace brivane::ui {

std::optional<std::string> accessStatusKey(const std::optional<DiskAccessReport>& report) {
    if (!report) {
        return std::nullopt;
    }
    return "access.status." + std::string(toString(report->observation));
}

CoverageFigures coverageFigures(const app::ReportSummary& report) {
    CoverageFigures figures;
    figures.examined = report.fileCount();
    figures.denied = report.accessDeniedCount();
    figures.skipped = report.excludedCount();
    // One refused location is enough; skipped entries do not count towards it.
    figures.showsManage = figures.denied >= 1;
    return figures;
}

QString DiskAccessPresenter::applicationPath() const {
    return QCoreApplication::applicationFilePath();
}

CoverageFigures DiskAccessPresenter::figures(const app::ReportSummary& report) const {
    return coverageFigures(report);
}

QString DiskAccessPresenter::statusKey(const QVariant& accessReport) const {
    // Any other type, including an unset QVariant, gives an empty key. Past this check the
    // optional is filled, so the fallback below is not reached.
    if (accessReport.metaType() != QMetaType::fromType<DiskAccessReport>()) {
        return {};
    }
    return QString::fromStdString(accessStatusKey(accessReport.value<DiskAccessReport>()).value_or(""));
}

} // namespace brivane::ui
