#include "ui/sheets/ScanIssuesPresenter.h"

// The model header declares the report and issue types to Qt's meta-type system.
#include "app/AppModel.h"

#include <vector>

namespace brivane::ui {
namespace {

QVariantList issueRows(const std::vector<ScanIssue>& issues) {
    QVariantList rows;
    rows.reserve(static_cast<qsizetype>(issues.size()));
    for (const auto& issue : issues) {
        rows.push_back(QVariantMap{{"id", QString::fromStdString(issue.id.toString())},
                                   {"path", QString::fromStdString(issue.path)},
                                   {"message", QString::fromStdString(issue.message)}});
    }
    return rows;
}
} // namespace

QVariantList ScanIssuesPresenter::rows(const QVariant& reportOrIssues) const {
    if (reportOrIssues.canConvert<ScanReport>() &&
        reportOrIssues.metaType() == QMetaType::fromType<ScanReport>()) {
        return issueRows(reportOrIssues.value<ScanReport>().issues);
    }
    if (reportOrIssues.metaType() == QMetaType::fromType<std::vector<ScanIssue>>()) {
        return issueRows(reportOrIssues.value<std::vector<ScanIssue>>());
    }
    if (reportOrIssues.metaType() == QMetaType::fromType<QVariantList>()) {
        return reportOrIssues.toList();
    }
    return {};
}

} // namespace brivane::ui
