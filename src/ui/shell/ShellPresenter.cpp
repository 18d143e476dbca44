/*
 * Turns the shell's rules about pages, header status and the result sheet into strings and flags
 * that QML can bind to. The free functions decide on typed values; the presenter's methods parse
 * or test what QML passes, call them and turn the answer back into text.
 */
#include "ui/shell/ShellPresenter.h"

#include "app/AppModel.h"
#include "app/AppStoragePaths.h"
#include "app/QtText.h"
#include "core/records/Enum.h"
#include "platform/BuildInfo.h"

namespace brivane::ui {

using app::qtText;

std::string_view pageContentKey(app::AppPage page) {
    return app::isResultPage(page) ? std::string_view("results") : toString(page);
}

HeaderStatus headerStatus(bool hasActivity, bool hasMetricsError) {
    if (hasActivity) {
        return HeaderStatus::activity;
    }
    return hasMetricsError ? HeaderStatus::staleCapacity : HeaderStatus::ready;
}

QStringList ShellPresenter::listedPages() const {
    QStringList pages;
    for (const auto page : allCases<app::AppPage>()) {
        if (page != app::AppPage::settings) {
            pages.push_back(qtText(toString(page)));
        }
    }
    return pages;
}

bool ShellPresenter::validationBuild() const {
    return app::AppStoragePaths::isValidationBuild(platform::bundleIdentifier);
}

// A name that is no page gives an empty string.
QString ShellPresenter::symbol(const QString& page) const {
    const auto parsed = parse<app::AppPage>(page.toStdString());
    return parsed ? qtText(app::symbol(*parsed)) : QString();
}

// An unknown name falls back to the home page's key, so the page switch still has content to show.
QString ShellPresenter::contentKey(const QString& page) const {
    const auto parsed = parse<app::AppPage>(page.toStdString());
    return qtText(pageContentKey(parsed.value_or(app::AppPage::home)));
}

QString ShellPresenter::headerStatus(const QString& activityKey, const QString& metricsError) const {
    // The ui:: prefix is needed: inside the class, the member of the same name hides the free
    // function.
    switch (ui::headerStatus(!activityKey.isEmpty(), !metricsError.isEmpty())) {
    case HeaderStatus::activity:
        return QStringLiteral("activity");
    case HeaderStatus::staleCapacity:
        return QStringLiteral("stale");
    case HeaderStatus::ready:
        return QStringLiteral("ready");
    }
    return QStringLiteral("ready");
}

bool ShellPresenter::presentsCleanupResult(bool flag, const QVariant& report) const {
    // An absent report reaches this method from QML as an invalid or a null QVariant, and both
    // count as none.
    return ui::presentsCleanupResult(flag, report.isValid() && !report.isNull());
}

} // namespace brivane::ui
