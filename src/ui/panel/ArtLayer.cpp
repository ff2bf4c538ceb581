/*
 * Draws one overlay picture over the panel, decoding it only when first needed through piece() and
 * keeping a copy scaled to the ratio it was last painted at. setOpacity and paintEvent both limit
 * their work to the picture's inked rectangle. release drops both the decoded piece and the scaled
 * copy, so the next call to piece() decodes the picture again.
 */
#include "ui/panel/ArtLayer.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

namespace marlek {

ArtLayer::ArtLayer(QString artName, QWidget* parent)
    : QWidget(parent)
    , m_name(std::move(artName)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void ArtLayer::setOpacity(double opacity) {
    // Clamped before the comparison, so 1.3 after 1.0 compares equal and asks for no repaint.
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    // A layer off the screen has nothing to repaint, and need not decode its picture to know it.
    if (isVisible())
        update(inkBounds());
}

QRect ArtLayer::inkBounds() const {
    return piece().bounds;
}

void ArtLayer::release() {
    m_piece.reset();
    m_shown = QImage();
}

const ArtPiece& ArtLayer::piece() const {
    // Filled on first use; the optional is mutable so that const callers such as inkBounds can
    // fill it.
    if (!m_piece)
        m_piece = PanelArt::piece(m_name);
    return *m_piece;
}

qreal ArtLayer::paintRatio(const QPainter& painter) {
    if (const QPaintEngine* engine = painter.paintEngine(); engine && engine->paintDevice())
        return engine->paintDevice()->devicePixelRatioF();
    return painter.device()->devicePixelRatioF();
}

QImage ArtLayer::atRatio(const QImage& picture, const QRect& bounds, qreal ratio) {
    if (picture.isNull() || qFuzzyCompare(picture.devicePixelRatio(), ratio))
        return picture;
    // The copy's size comes from the logical bounds, not from the source: bounds of 100×40 at
    // ratio 1.5 give a 150×60 copy.
    QImage copy = picture.scaled((QSizeF(bounds.size()) * ratio).toSize(), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
    copy.setDevicePixelRatio(ratio);
    return copy;
}

void ArtLayer::drawArea(QPainter& painter, const QImage& shown, const QRect& bounds, const QRect& area) {
    const qreal ratio = shown.devicePixelRatio();
    // The source rectangle is in the picture's own pixels: an area starting 10 logical pixels
    // right of the bounds, at ratio 2, starts 20 pixels in.
    const QPointF from = QPointF(area.topLeft() - bounds.topLeft()) * ratio;
    painter.drawImage(QRectF(area), shown, QRectF(from, QSizeF(area.size()) * ratio));
}

void ArtLayer::paintEvent(QPaintEvent* event) {
    const double opacity = paintedOpacity();
    if (opacity <= 0)
        return;
    const ArtPiece& art = piece();
    const QRect area = event->rect() & art.bounds;
    if (area.isEmpty())
        return;
    QPainter painter(this);
    const qreal ratio = paintRatio(painter);
    // The scaled copy is rebuilt only when the ratio changes, as when the window moves to a screen
    // of another ratio.
    if (m_shown.isNull() || !qFuzzyCompare(m_shown.devicePixelRatio(), ratio))
        m_shown = atRatio(art.image, art.bounds, ratio);
    painter.setOpacity(opacity);
    drawArea(painter, m_shown, art.bounds, area);
}

} // namespace marlek
