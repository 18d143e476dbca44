#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

class QPainter;

namespace brivane::ui {

// The product mark: a dark rounded tile with the letter K in light strokes and a coral point at the
// end of its upper arm. It is the same in the light and the dark appearance.
void paintKeldrunMark(QPainter& painter, const QRectF& frame);

// The mark drawn into a square image of `size` pixels on a transparent ground (window and tray icon).
QImage keldrunMarkImage(int size);

// The mark as a QML item; it fills whatever frame the caller gives it.
class KeldrunMark : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit KeldrunMark(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
};

} // namespace brivane::ui
