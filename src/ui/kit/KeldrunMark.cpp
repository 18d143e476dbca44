#include "ui/kit/KeldrunMark.h"

#include "ui/kit/DesignSystem.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>

#include <algorithm>

namespace brivane::ui {

void paintKeldrunMark(QPainter& painter, const QRectF& frame) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);

    // The tile, inset 2 from the frame on every side, with a corner of 10 at the sidebar's 38 points
    // (scaled with the frame, so that a large icon keeps the same shape).
    const double scale = std::min(frame.width(), frame.height()) / 38.0;
    painter.setBrush(paletteColor(PaletteColor::ink, false));
    painter.drawRoundedRect(frame.adjusted(2 * scale, 2 * scale, -2 * scale, -2 * scale), 10 * scale,
                            10 * scale);
    // A thin ring along the tile's edge, the same in both appearances: the ink tile alone is nearly the
    // colour of the dark sidebar and would vanish into it.
    const double ring = 1.5 * scale;
    const double inset = 2 * scale + ring / 2;
    painter.setPen(QPen(paletteColor(PaletteColor::markRing, false), ring));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame.adjusted(inset, inset, -inset, -inset), 10 * scale - ring / 2,
                            10 * scale - ring / 2);
    painter.setPen(Qt::NoPen);

    // The letter, in fractions of the whole frame: the stem, the upper arm and the lower arm.
    const auto at = [&frame](double x, double y) {
        return QPointF(frame.left() + x * frame.width(), frame.top() + y * frame.height());
    };
    QPainterPath letter;
    letter.setFillRule(Qt::WindingFill);
    letter.addPolygon(QPolygonF({at(0.22, 0.27), at(0.35, 0.27), at(0.35, 0.73), at(0.22, 0.73)}));
    letter.closeSubpath();
    letter.addPolygon(QPolygonF({at(0.35, 0.45), at(0.64, 0.27), at(0.80, 0.27), at(0.35, 0.61)}));
    letter.closeSubpath();
    letter.addPolygon(QPolygonF({at(0.45, 0.47), at(0.55, 0.41), at(0.80, 0.73), at(0.64, 0.73)}));
    letter.closeSubpath();
    painter.setBrush(QColor::fromRgbF(0.953f, 0.965f, 0.988f));
    painter.drawPath(letter);

    // The coral point on the tip of the upper arm, its top edge on the letter's top edge.
    painter.setBrush(paletteColor(PaletteColor::coral, false));
    painter.drawPolygon(QPolygonF({at(0.64, 0.27), at(0.80, 0.27), at(0.70, 0.43)}));
    painter.restore();
}

QImage keldrunMarkImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintKeldrunMark(painter, QRectF(0, 0, size, size));
    return image;
}

KeldrunMark::KeldrunMark(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(38, 38);
}

void KeldrunMark::paint(QPainter* painter) {
    paintKeldrunMark(*painter, QRectF(0, 0, width(), height()));
}

} // namespace brivane::ui
