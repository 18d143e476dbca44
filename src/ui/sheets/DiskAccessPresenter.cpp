#include "ui/sheets/DiskAccessPresenter.h"

#include <QCoreApplication>

namespace brivane::ui {

std::optional<std::string> accessStatusKey(const std::optional<DiskAccessReport>& report) {
    if (!report) {
        return std::nullopt;
    }
    return "access.status." + std::string(toString(report->observation));
}

CoverageFigures coverageFigures(const ScanReport& report) {
    CoverageFigures figures;
    figures.examined = report.fileCount();
    figures.denied = report.accessDeniedCount.value_or(0);
    figures.skipped = report.excludedCount.value_or(0);
    figures.showsManage = figures.denied >= 1;
    return figures;
}

QString DiskAccessPresenter::applicationPath() const {
    return QCoreApplication::applicationFilePath();
}

QVariantMap DiskAccessPresenter::figures(const QVariant& report) const {
    CoverageFigures figures;
    if (report.metaType() == QMetaType::fromType<ScanReport>()) {
        figures = coverageFigures(report.value<ScanReport>());
    }
    return {{"examined", QVariant::fromValue<qint64>(figures.examined)},
            {"denied", QVariant::fromValue<qint64>(figures.denied)},
            {"skipped", QVariant::fromValue<qint64>(figures.skipped)},
            {"showsManage", figures.showsManage}};
}

QString DiskAccessPresenter::statusKey(const QVariant& accessReport) const {
    if (accessReport.metaType() != QMetaType::fromType<DiskAccessReport>()) {
        return {};
    }
    return QString::fromStdString(accessStatusKey(accessReport.value<DiskAccessReport>()).value_or(""));
}

} // namespace brivane::ui
