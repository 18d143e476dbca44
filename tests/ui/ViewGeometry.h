#pragma once

#include <QCoreApplication>
#include <QQuickItem>
#include <QRectF>
#include <QTest>

#include <algorithm>

namespace brivane::ui::testing {

// The rectangle of `item` in window coordinates; an empty one for no item.
inline QRectF sceneRect(const QQuickItem* item) {
    return item == nullptr ? QRectF() : item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// True when the two rectangles share more than a hairline: two texts or controls drawn over each other.
inline bool overlap(const QRectF& a, const QRectF& b) {
    const QRectF common = a.intersected(b);
    return common.width() > 0.5 && common.height() > 0.5;
}

// The flickable that scrolls `view`: the view itself, or the content item of a ScrollView.
inline QQuickItem* flickableOf(QQuickItem* view) {
    if (view == nullptr) {
        return nullptr;
    }
    if (view->inherits("QQuickFlickable")) {
        return view;
    }
    return view->property("contentItem").value<QQuickItem*>();
}

// Scrolls `view` as far down as a person can and lets the frame follow.
inline void scrollToEnd(QQuickItem* view) {
    QQuickItem* flickable = flickableOf(view);
    if (flickable == nullptr) {
        return;
    }
    const double end = std::max(0.0, flickable->property("contentHeight").toDouble() - flickable->height());
    flickable->setProperty("contentY", end);
    QTest::qWait(30);
    QCoreApplication::processEvents();
}

// How far `view` is scrolled down.
inline double scrolled(QQuickItem* view) {
    QQuickItem* flickable = flickableOf(view);
    return flickable == nullptr ? 0.0 : flickable->property("contentY").toDouble();
}

} // namespace brivane::ui::testing
