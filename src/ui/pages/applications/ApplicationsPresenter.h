#pragma once

#include "platform/Environment.h"
#include "platform/FileUrl.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickImageProvider>
#include <QSortFilterProxyModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>
#include <vector>

class QQmlEngine;
class QJSEngine;

namespace brivane::ui {

// ---- Application icons ----

// The folders searched for an icon theme name, in this order: the icons the application exports
// itself, the exported icons of the user's and of the machine's Flatpak installations, the user's
// icons and the system's.
std::vector<std::string> iconSearchRoots(const platform::FileUrl& applicationFolder,
                                         const platform::FileUrl& home,
                                         const platform::EnvironmentLookup& environment);

// The image file for the Icon= value of a desktop entry. An absolute path is taken as it stands; a
// theme name is looked up as hicolor's scalable icon, then its bitmaps from the largest size down, in
// each root in turn, then among the system's pixmaps. A theme name that could leave the icon folders
// (a slash, "." or "..", a NUL) names nothing. Only regular files count.
std::optional<std::string> iconFile(const std::string& iconValue, const std::vector<std::string>& roots);

// The largest icon file that is read; a bigger one is not an icon.
inline constexpr qint64 largestIconFile = 4 * 1024 * 1024;

// The image of an icon file, at `size` when given: read without waiting on anything that is not a
// regular file (a FIFO named by a desktop entry cannot hold the loader), size-capped; null when it
// cannot be read or decoded.
QImage loadIcon(const std::string& file, const QSize& size);

// The image provider "appicon": the id is an application folder's path, percent-encoded; the image
// is the icon that the folder's exported desktop entry names. Loads on the engine's loader threads.
// Without an icon (no entry, no icon, nothing readable) the image is one clear pixel, over which the
// view draws its generic symbol.
class ApplicationIconProvider : public QQuickImageProvider {
public:
    ApplicationIconProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// Adds the provider to `engine` unless it has one.
void registerApplicationIcons(QQmlEngine* engine);

// ---- The list ----

// The applications of the model's list, largest logical size first; applications of equal size keep
// the model's order. Adds the shown texts of the sizes and the icon's image address as roles.
class ApplicationList : public QSortFilterProxyModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    explicit ApplicationList(QObject* parent = nullptr);

    QAbstractItemModel* source() const { return sourceModel(); }
    void setSource(QAbstractItemModel* source);
    int count() const { return rowCount(); }

    QHash<int, QByteArray> roleNames() const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The row's roles by name.
    Q_INVOKABLE QVariantMap get(int row) const;

    // The list's engine gets the icon provider before any row asks it for an image.
    void classBegin() override;
    void componentComplete() override {}

signals:
    void sourceChanged();
    void countChanged();

private:
    int roleOf(const QByteArray& name) const;
};

// The texts and the icon address of a row, for QML and the tests.
class ApplicationsPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit ApplicationsPresenter(QObject* parent = nullptr) : QObject(parent) {}
    // Registers the icon provider with the engine that creates the presenter.
    static ApplicationsPresenter* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    // "Matching data in this scan: <bytes>", or nothing below 1 byte.
    Q_INVOKABLE QString associatedLine(qint64 associatedBytes) const;
    // "<count> Applications", the count grouped as the locale writes it.
    Q_INVOKABLE QString countLine(int count) const;
    // "Scan issues (<count>)", plain digits.
    Q_INVOKABLE QString issuesLabel(int count) const;
    // The number of issues in the model's list of them.
    Q_INVOKABLE int issueCount(const QVariant& issues) const;
    // The image address of an application folder's icon.
    Q_INVOKABLE QString iconSource(const QString& folder) const;
};

} // namespace brivane::ui
