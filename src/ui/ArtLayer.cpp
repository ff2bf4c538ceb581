/*
 * Implements the overlay widget. The constructor finds the picture's ink bounds once, and
 * setOpacity and paintEvent then repaint and draw only inside them. drawArea draws through atRatio
 * so the pixmap matches the ratio of the device being painted. inkBounds and atRatio keep their
 * results in function-local static tables keyed by the pixmap's cache key. Nothing here ever
 * empties those tables, and every layer and every caller of the static helpers shares them.
 */
#include "ui/ArtLayer.h"

#include <QHash>
#include <QImage>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace marlek {

ArtLayer::ArtLayer(QPixmap picture, QWidget* parent)
    : QWidget(parent)
    , m_picture(std::move(picture))
    , m_bounds(inkBounds(m_picture)) {
    // The layer covers the whole panel, so mouse events must pass through to the widgets beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void ArtLayer::setOpacity(double opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    // The clamp comes first, so a value that clamps to the current opacity repaints nothing.
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    update(m_bounds);
}

QRect ArtLayer::inkBounds(const QPixmap& picture) {
    if (picture.isNull())
        return {};
    static QHash<qint64, QRect> known;
    const auto found = known.constFind(picture.cacheKey());
    if (found != known.cend())
        return *found;
    const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    // The box starts inverted; right stays -1 when no pixel has any alpha, which is what the later
    // test checks.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) == 0)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    QRect bounds;
    if (right >= 0) {
        // From device pixels to logical ones, rounded outward.
        const qreal ratio = picture.devicePixelRatio();
        // Example at ratio 2 with ink in device columns 3 to 8: left is floor(1.5)=1 and right is
        // ceil(9/2)-1=4, so logical columns 1 to 4 cover device columns 2 to 9.
        bounds =
            QRect(QPoint(int(std::floor(left / ratio)), int(std::floor(top / ratio))),
                  QPoint(int(std::ceil((right + 1) / ratio)) - 1, int(std::ceil((bottom + 1) / ratio)) - 1));
    }
    // Empty results are stored too, so a transparent picture is scanned only once.
    known.insert(picture.cacheKey(), bounds);
    return bounds;
}

QPixmap ArtLayer::atRatio(const QPixmap& picture, qreal ratio) {
    if (picture.isNull() || qFuzzyCompare(picture.devicePixelRatio(), ratio))
        return picture;
    static QHash<QPair<qint64, int>, QPixmap> scaled;
    // The ratio is kept in hundredths, so 1.5 becomes 150, and ratios within rounding of each
    // other share one scaled copy.
    const QPair<qint64, int> key(picture.cacheKey(), int(std::lround(ratio * 100)));
    const auto found = scaled.constFind(key);
    if (found != scaled.cend())
        return *found;
    const QSizeF logical = picture.deviceIndependentSize();
    // The target size is the logical size times the ratio; for example, 440 × 680 at ratio 1.5
    // gives 660 × 1020 pixels.
    QPixmap copy =
        picture.scaled((logical * ratio).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    copy.setDevicePixelRatio(ratio);
    scaled.insert(key, copy);
    return copy;
}

qreal ArtLayer::paintRatio(const QPainter& painter) {
    // The engine's paint device is preferred because, while rendering is redirected, it can differ
    // from painter.device().
    if (const QPaintEngine* engine = painter.paintEngine(); engine && engine->paintDevice())
        return engine->paintDevice()->devicePixelRatioF();
    return painter.device()->devicePixelRatioF();
}

void ArtLayer::drawArea(QPainter& painter, const QPixmap& picture, const QRect& area) {
    const qreal ratio = paintRatio(painter);
    const QPixmap shown = atRatio(picture, ratio);
    // The source rectangle is in the scaled pixmap's own pixels; for example, area (10, 20, 30 ×
    // 40) at ratio 2 reads (20, 40, 60 × 80).
    const QRectF source(area.x() * ratio, area.y() * ratio, area.width() * ratio, area.height() * ratio);
    painter.drawPixmap(QRectF(area), shown, source);
}

void ArtLayer::paintEvent(QPaintEvent* event) {
    const double opacity = paintedOpacity();
    if (opacity <= 0 || m_bounds.isEmpty())
        return;
    // Only the damaged part that has ink is drawn.
    const QRect area = event->rect() & m_bounds;
    if (area.isEmpty())
        return;
    QPainter painter(this);
    painter.setOpacity(opacity);
    drawArea(painter, m_picture, area);
}

} // namespace marlek
