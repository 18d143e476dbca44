#pragma once

#include "app/AppPage.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <string_view>

namespace brivane::ui {

// Which content the page switch shows for a page. The three result pages share one key, so that moving
// among them keeps the one results browser and its view state; every other page has its own, so that
// entering it from any other page starts it afresh.
std::string_view pageContentKey(app::AppPage page);

// The one status element of the window's header: a running activity wins over a stale capacity,
// which wins over the ready note.
enum class HeaderStatus { activity, staleCapacity, ready };
HeaderStatus headerStatus(bool hasActivity, bool hasMetricsError);

// The cleanup-result sheet is presented only while its flag is set and a report exists: without a
// report it would be an empty modal with nothing to close it by.
constexpr bool presentsCleanupResult(bool flag, bool hasReport) noexcept {
    return flag && hasReport;
}

// The same rules for QML, with the sidebar's pages.
class ShellPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList listedPages READ listedPages CONSTANT)
    Q_PROPERTY(bool validationBuild READ validationBuild CONSTANT)
public:
    explicit ShellPresenter(QObject* parent = nullptr) : QObject(parent) {}

    // Every page but settings, in sidebar order (settings has its own row at the bottom).
    QStringList listedPages() const;
    bool validationBuild() const;
    Q_INVOKABLE QString symbol(const QString& page) const;
    Q_INVOKABLE QString contentKey(const QString& page) const;
    // "activity", "stale" or "ready".
    Q_INVOKABLE QString headerStatus(const QString& activityKey, const QString& metricsError) const;
    Q_INVOKABLE bool presentsCleanupResult(bool flag, const QVariant& report) const;
};

} // namespace brivane::ui
