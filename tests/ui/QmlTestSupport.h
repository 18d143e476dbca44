#pragma once

#include <QByteArray>
#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QWidget>

#include <memory>

namespace brivane::ui::testing {

// True when a person would see `item` in `window`: it and every ancestor are visible and not
// transparent, it has a size, and its rectangle lies at least partly inside the window and inside
// every clipping ancestor (a list's viewport, a scrolled page). `wholly` asks for the whole rectangle.
bool seenInWindow(QQuickWindow* window, QQuickItem* item, bool wholly = false);

// Scrolls every scrolling ancestor of `item` (a page, a list) so that the item's top lies in its
// viewport, as a person would before clicking it.
void scrollIntoView(QQuickItem* item);

// A left click at the centre of `item` in `window`, with the events it sets off handled.
void clickAtCentre(QQuickWindow* window, QQuickItem* item);

// The top-level widget named `name` (a dialog) when it is shown with its window mapped, else null.
QWidget* shownTopLevel(const QString& name);

// A window loaded from QML text with the Keldrun module importable, shown offscreen and made active
// so that keys reach it. `context` objects are set as context properties before loading.
class QmlWindow {
public:
    explicit QmlWindow(const QByteArray& qml, const QVariantMap& initialProperties = {});
    ~QmlWindow();

    QQuickWindow* window() const { return window_; }
    QObject* root() const { return root_; }
    QQmlApplicationEngine& engine() { return *engine_; }

    // The item or object named `name`, searched through the whole object tree of the window, the
    // overlay of sheets included; null when there is none.
    QObject* find(const QString& name) const;
    QQuickItem* item(const QString& name) const;
    // True when `name` exists, is visible and all its ancestors are.
    bool shown(const QString& name) const;
    // True when a person would see `item`: it and every ancestor are visible and not transparent,
    // it has a size, and its rectangle lies at least partly inside the window and inside every
    // clipping ancestor (a list's viewport, a scrolled page), so that a row far below the fold or
    // under a collapsed area does not count. `wholly` asks for the whole rectangle to be inside.
    bool seen(QQuickItem* item, bool wholly = false) const;
    bool seen(const QString& name, bool wholly = false) const { return seen(item(name), wholly); }
    // Resizes the window's content to a real screen size and waits for the layout to follow.
    void resize(int width, int height);

    // Clicks the centre of an item, as a user would: a disabled or covered control refuses.
    void click(const QString& name);
    void key(int key);
    // Runs the event loop until `condition` holds or about two seconds passed.
    bool waitFor(const std::function<bool()>& condition) const;
    QString text(const QString& name) const;

private:
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QObject* root_ = nullptr;
    QQuickWindow* window_ = nullptr;
};

} // namespace brivane::ui::testing
