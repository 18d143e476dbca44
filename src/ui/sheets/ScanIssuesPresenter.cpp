/*
 * Converts scan issues into lists of id, path and message maps for QML, either from the results
 * area's report or from a value passed in.
 */
#include "ui/sheets/ScanIssuesPresenter.h"

// The insight header declares the list of issues to Qt's meta-type system.
#include "app/InsightArea.h"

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

QVariantList ScanIssuesPresenter::reportRows(app::ResultsArea* results) const {
    // No results area and no report both give an empty list, the same as a report without issues.
    if (results == nullptr || !results->report()) {
        return {};
    }
    return issueRows(results->report()->issues);
}

QVariantList ScanIssuesPresenter::rows(const QVariant& issues) const {
    if (issues.metaType() == QMetaType::fromType<std::vector<ScanIssue>>()) {
        return issueRows(issues.value<std::vector<ScanIssue>>());
    }
    // A list that is already in QVariant form is passed through unchecked, so its entries must
    // already have the keys that issueRows() writes.
    if (issues.metaType() == QMetaType::fromType<QVariantList>()) {
        return issues.toList();
    }
    return {};
}

} // namespace brivane::ui
