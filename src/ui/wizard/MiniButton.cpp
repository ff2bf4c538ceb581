#include "ui/wizard/MiniButton.h"

#include "ui/kit/Colors.h"

#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace marlek {

MiniButton::MiniButton(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The glow lies outside the button's square, which a widget cannot paint into; an effect can.
    auto* glow = new QGraphicsDropShadowEffect(this);
    QColor red = SystemColors::red();
    red.setAlphaF(0.5f);
    glow->setColor(red);
    glow->setBlurRadius(32);
    glow->setOffset(0, 8);
    setGraphicsEffect(glow);
}

void MiniButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    const QRectF disc((width() - side) / 2, (height() - side) / 2, side, side);

    // The body: a radial gradient lit from above left, its colours spread from radius 2 to 70
    // (absolute, whatever the size, so that a smaller button is the lighter part of the same light).
    const QPointF light(disc.left() + 0.45 * side, disc.top() + 0.32 * side);
    QRadialGradient body(light, 70);
    const qreal start = 2.0 / 70.0;
    body.setColorAt(0, QColor::fromRgbF(1.0f, 0.3f, 0.26f));
    body.setColorAt(start, QColor::fromRgbF(1.0f, 0.3f, 0.26f));
    body.setColorAt(start + (1 - start) / 2, QColor::fromRgbF(0.86f, 0.04f, 0.05f));
    body.setColorAt(1, QColor::fromRgbF(0.55f, 0.0f, 0.02f));
    painter.setPen(Qt::NoPen);
    painter.setBrush(body);
    painter.drawEllipse(disc);

    // The highlight: an ellipse 55% as wide and 26% as high as the button, 28 above its centre,
    // fading from white at 40% at its top to nothing at its bottom.
    const QSizeF size(0.55 * side, 0.26 * side);
    const QRectF shine(
        QPointF(disc.center().x() - size.width() / 2, disc.center().y() - 28 - size.height() / 2), size);
    QLinearGradient fade(shine.topLeft(), shine.bottomLeft());
    fade.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.4f));
    fade.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
    painter.setBrush(fade);
    painter.drawEllipse(shine);
}

} // namespace marlek
