/*
 * Loads a window from QML text and drives it the way a user would. The constructor creates the
 * engine and root object, then waits until the window is exposed and active; after that, lookups
 * by object name feed the checks, clicks and text reads. A failed load is recorded as a test
 * failure and leaves window_ null, in which case find returns null and the checks built on it
 * report nothing shown. The free functions work on window geometry and take any window or item,
 * not just those of QmlWindow.
 */
#include "ui/QmlTestSupport.h"

#include "ui/kit/DesignSystemTypes.h"

#include <QApplication>
#include <QQmlComponent>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>

namespace brivane::ui::testing {

// Googletest's fatal assertions can't be used in a constructor, so each step records a failure and
// returns. A root that isn't a window is still kept in root_, and the destructor deletes it.
QmlWindow::QmlWindow(const QByteArray& qml, const QVariantMap& initialProperties)
    : engine_(std::make_unique<QQmlApplicationEngine>()) {
    configureEngine(*engine_);
    QQmlComponent component(engine_.get());
    // The URL gives the text a base for relative references and a name in error messages.
    component.setData(qml, QUrl(QStringLiteral("qrc:/keldrun-test/Test.qml")));
    if (component.isError()) {
        ADD_FAILURE() << component.errorString().toStdString();
        return;
    }
    root_ = component.createWithInitialProperties(initialProperties);
    if (root_ == nullptr) {
        ADD_FAILURE() << component.errorString().toStdString();
        return;
    }
    window_ = qobject_cast<QQuickWindow*>(root_);
    if (window_ == nullptr) {
        ADD_FAILURE() << "the QML root is not a window";
        return;
    }
    window_->show();
    window_->requestActivate();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_));
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_));
}

QmlWindow::~QmlWindow() {
    // The destructor body runs before the members are destroyed, so the QML objects go while
    // engine_ is still alive.
    delete root_;
}

QObject* QmlWindow::find(const QString& name) const {
    if (window_ == nullptr) {
        return nullptr;
    }
    // The object tree is searched first; the second search starts at the window's content item,
    // for items that the first one doesn't reach.
    if (QObject* found = findObjectNamed(root_, name)) {
        return found;
    }
    return findObjectNamed(window_->contentItem(), name);
}

QQuickItem* QmlWindow::item(const QString& name) const {
    // A missing name and an object that isn't a visual item both give null.
    return qobject_cast<QQuickItem*>(find(name));
}

bool QmlWindow::shown(const QString& name) const {
    QQuickItem* found = item(name);
    return found != nullptr && found->isVisible() && found->width() > 0 && found->height() > 0;
}

bool seenInWindow(QQuickWindow* window, QQuickItem* target, bool wholly) {
    if (target == nullptr || window == nullptr || target->window() != window || !target->isVisible() ||
        target->width() <= 0 || target->height() <= 0) {
        return false;
    }
    const QRectF rect = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
    // The visible part starts as the item's rectangle cut to the window and shrinks with each
    // clipping ancestor. A row 40 high at y 590 in a window 600 high keeps 10: seen, but not
    // wholly.
    QRectF visible = rect.intersected(QRectF(0, 0, window->width(), window->height()));
    for (QQuickItem* at = target; at != nullptr; at = at->parentItem()) {
        // Opacity is checked at every level because an item's own value doesn't reflect a
        // transparent parent, whereas isVisible already takes the ancestors into account.
        if (at->opacity() <= 0.01) {
            return false;
        }
        // An item's own clip only cuts its children, so the target itself is left out.
        if (at != target && at->clip()) {
            visible = visible.intersected(at->mapRectToScene(QRectF(0, 0, at->width(), at->height())));
        }
    }
    if (wholly) {
        // The half pixel allows for rounding when items lie at fractional positions.
        return visible.width() >= rect.width() - 0.5 && visible.height() >= rect.height() - 0.5;
    }
    return visible.width() > 0.5 && visible.height() > 0.5;
}

void scrollIntoView(QQuickItem* item) {
    // The layouts place their items when the window is next drawn.
    QTest::qWait(30);
    for (QQuickItem* at = item ? item->parentItem() : nullptr; at != nullptr; at = at->parentItem()) {
        // The class belongs to Qt Quick's private API, so it is recognised by name; types derived
        // from it, such as ListView, match too.
        if (!at->inherits("QQuickFlickable")) {
            continue;
        }
        QQuickItem* content = at->property("contentItem").value<QQuickItem*>();
        if (content == nullptr) {
            continue;
        }
        // Measured in the content's coordinates, the same ones contentY uses, so the value doesn't
        // depend on how far the view is scrolled now.
        const double top = item->mapToItem(content, QPointF(0, 0)).y();
        // The part of the viewport inside the window, should the page be taller than the window.
        double viewport = at->height();
        if (QQuickWindow* window = at->window()) {
            viewport = std::min(viewport, window->height() - at->mapToScene(QPointF(0, 0)).y());
        }
        const double contentY = at->property("contentY").toDouble();
        if (top < contentY || top + item->height() > contentY + viewport) {
            // The limit is kept at 0 or above because std::clamp needs its lower bound not to
            // exceed the upper. With content 1000 high, a viewport of 400 and an item at 900, the
            // wish is 876 and the result 600.
            const double limit = std::max(0.0, at->property("contentHeight").toDouble() - viewport);
            at->setProperty("contentY", std::clamp(top - 24.0, 0.0, limit));
        }
    }
    QTest::qWait(30);
}

QWidget* shownTopLevel(const QString& name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // A widget has no window handle until its native window is created, hence the null check
        // before asking whether it is exposed.
        if (widget->objectName() == name && widget->isVisible() && widget->windowHandle() != nullptr &&
            widget->windowHandle()->isExposed()) {
            return widget;
        }
    }
    return nullptr;
}

bool QmlWindow::seen(QQuickItem* target, bool wholly) const {
    return seenInWindow(window_, target, wholly);
}

void QmlWindow::resize(int width, int height) {
    if (window_ == nullptr) {
        return;
    }
    window_->resize(width, height);
    QTest::qWait(50);
    QCoreApplication::processEvents();
}

void clickAtCentre(QQuickWindow* window, QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    // The click goes to the window at that point and not to the item, so whatever lies on top
    // there receives it.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QCoreApplication::processEvents();
}

void QmlWindow::click(const QString& name) {
    QQuickItem* target = item(name);
    // A fatal assertion only leaves this method; the calling test is marked as failed but goes on.
    ASSERT_NE(target, nullptr) << "no item named " << name.toStdString();
    clickAtCentre(window_, target);
}

void QmlWindow::key(int key) {
    QTest::keyClick(window_, static_cast<Qt::Key>(key));
    QCoreApplication::processEvents();
}

bool QmlWindow::waitFor(const std::function<bool()>& condition) const {
    return QTest::qWaitFor(condition, 2000);
}

QString QmlWindow::text(const QString& name) const {
    QObject* found = find(name);
    // A missing object, one without a "text" property and one with an empty text all give an empty
    // string.
    return found == nullptr ? QString() : found->property("text").toString();
}

} // namespace brivane::ui::testing
