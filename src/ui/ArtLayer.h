#pragma once

#include <QPixmap>
#include <QRect>
#include <QWidget>

namespace marlek {

// One transparent overlay of the panel's artwork as a layer of its own: it covers the whole
// panel, draws its picture at an opacity, and never takes the pointer (whatever lies under it
// does). Only the part of the picture that is not fully transparent is drawn and repainted, so
// an overlay that changes repaints just the place it lights.
class ArtLayer : public QWidget {
    Q_OBJECT
public:
    ArtLayer(QPixmap picture, QWidget* parent);

    double opacity() const { return m_opacity; }
    void setOpacity(double opacity);

    // The part of the picture that has any ink, in the widget's coordinates.
    QRect inkBounds() const { return m_bounds; }

    // The smallest rectangle, in logical pixels, that holds every pixel of `picture` that is not
    // fully transparent; empty for a null or wholly transparent picture. Kept per picture.
    static QRect inkBounds(const QPixmap& picture);

    // The picture for a device of `ratio` pixels per logical pixel: the picture itself when it is
    // drawn at that ratio, else a copy scaled smoothly once and kept. Drawing a picture made for
    // another ratio would scale it at every paint, slowly and with jagged edges.
    static QPixmap atRatio(const QPixmap& picture, qreal ratio);
    // The pixels per logical pixel of what the painter finally draws on. A widget rendered into
    // an image has the screen's ratio itself, while the image may have another one.
    static qreal paintRatio(const QPainter& painter);
    // Draws the part `area` (logical pixels) of a picture that covers the same logical size as
    // the painter's device, at the device's ratio.
    static void drawArea(QPainter& painter, const QPixmap& picture, const QRect& area);

protected:
    void paintEvent(QPaintEvent* event) override;

    // The opacity the picture is drawn at; a layer that animates may work it out its own way.
    virtual double paintedOpacity() const { return m_opacity; }
    const QPixmap& picture() const { return m_picture; }

private:
    QPixmap m_picture;
    QRect m_bounds;
    double m_opacity = 1;
};

} // namespace marlek
