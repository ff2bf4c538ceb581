#include "AppIconArtist.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace marlek::AppIconArtist {

QImage draw(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Designed on a 100 × 100 grid.
    painter.scale(size / 100.0, size / 100.0);

    // The plate: near-black, a little lighter at the top, with a thin light rim.
    const QRectF plate(6, 6, 88, 88);
    QLinearGradient plateShade(plate.topLeft(), plate.bottomLeft());
    plateShade.setColorAt(0, QColor(0x3a, 0x3a, 0x3c));
    plateShade.setColorAt(1, QColor(0x16, 0x16, 0x18));
    painter.setPen(QPen(QColor(255, 255, 255, 40), 1.2));
    painter.setBrush(plateShade);
    painter.drawRoundedRect(plate, 20, 20);

    // The button's well: a dark ring the dome sits in.
    const QPointF centre(50, 50);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x08, 0x08, 0x09));
    painter.drawEllipse(centre, 36, 36);

    // The dome: bright red at its top left, deep red at its bottom right.
    QRadialGradient dome(QPointF(40, 38), 44);
    dome.setColorAt(0, QColor(0xff, 0x5a, 0x4f));
    dome.setColorAt(0.55, QColor(0xe0, 0x16, 0x14));
    dome.setColorAt(1, QColor(0x8a, 0x06, 0x06));
    painter.setBrush(dome);
    painter.drawEllipse(centre, 31, 31);

    // The stop square, in white with a little transparency so the dome shows through.
    painter.setBrush(QColor(255, 255, 255, 235));
    painter.drawRoundedRect(QRectF(38, 38, 24, 24), 4, 4);

    // A highlight across the dome's top.
    QLinearGradient shine(QPointF(50, 20), QPointF(50, 46));
    shine.setColorAt(0, QColor(255, 255, 255, 120));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    QPainterPath gloss;
    gloss.addEllipse(QRectF(28, 22, 44, 22));
    painter.setBrush(shine);
    painter.drawPath(gloss);
    return image;
}

} // namespace marlek::AppIconArtist
