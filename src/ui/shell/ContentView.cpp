/*
 * Answers the shell's questions from QML: which pages to list, which symbol and content belong to
 * a page, and what the header shows. Pages cross from QML as text and are parsed back into the
 * enum on each call, so unknown text needs a fallback. The last part flattens scan issues into
 * rows of plain strings. No state is held here.
 */
#include "ui/shell/ContentView.h"

#include "app/AppModel.h"
#include "app/AppStoragePaths.h"
#include "core/records/Enum.h"
#include "platform/BuildInfo.h"

namespace brivane::ui {
namespace {
QString text(std::string_view view) { return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())); }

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

std::string_view pageContentKey(app::AppPage page) {
    // Result pages share one key, so moving between two of them leaves the content key unchanged.
    return app::isResultPage(page) ? std::string_view("results") : toString(page);
}

HeaderStatus headerStatus(bool hasActivity, bool hasMetricsError) {
    // Activity wins: with both an activity and a metrics error, the error shows once the activity
    // has ended.
    if (hasActivity) {
        return HeaderStatus::activity;
    }
    return hasMetricsError ? HeaderStatus::staleCapacity : HeaderStatus::ready;
}

QStringList Shell::listedPages() const {
    QStringList pages;
    for (const auto page : allCases<app::AppPage>()) {
        if (page != app::AppPage::settings) {
            pages.push_back(text(toString(page)));
        }
    }
    return pages;
}

bool Shell::validationBuild() const { return app::AppStoragePaths::isValidationBuild(platform::bundleIdentifier); }

QString Shell::symbol(const QString& page) const {
    const auto parsed = parse<app::AppPage>(page.toStdString());
    // Unknown text gives no symbol here, while contentKey falls back to the home page.
    return parsed ? text(app::symbol(*parsed)) : QString();
}

QString Shell::contentKey(const QString& page) const {
    const auto parsed = parse<app::AppPage>(page.toStdString());
    return text(pageContentKey(parsed.value_or(app::AppPage::home)));
}

QString Shell::headerStatus(const QString& activityKey, const QString& metricsError) const {
    // The ui:: is needed: inside this member the plain name finds Shell::headerStatus and hides
    // the free function.
    switch (ui::headerStatus(!activityKey.isEmpty(), !metricsError.isEmpty())) {
    case HeaderStatus::activity: return QStringLiteral("activity");
    case HeaderStatus::staleCapacity: return QStringLiteral("stale");
    case HeaderStatus::ready: return QStringLiteral("ready");
    }
    return QStringLiteral("ready");
}

bool Shell::presentsCleanupResult(bool flag, const QVariant& report) const {
    return ui::presentsCleanupResult(flag, report.isValid() && !report.isNull());
}

QVariantList ScanIssues::rows(const QVariant& reportOrIssues) const {
    // The exact type comparison decides; canConvert alone would also admit types that merely
    // convert to a ScanReport.
    if (reportOrIssues.canConvert<ScanReport>() && reportOrIssues.metaType() == QMetaType::fromType<ScanReport>()) {
        return issueRows(reportOrIssues.value<ScanReport>().issues);
    }
    if (reportOrIssues.metaType() == QMetaType::fromType<std::vector<ScanIssue>>()) {
        return issueRows(reportOrIssues.value<std::vector<ScanIssue>>());
    }
    // A list passes through as it is, its elements unchecked, so rows made earlier can be given
    // again.
    if (reportOrIssues.metaType() == QMetaType::fromType<QVariantList>()) {
        return reportOrIssues.toList();
    }
    return {};
}

} // namespace brivane::ui
