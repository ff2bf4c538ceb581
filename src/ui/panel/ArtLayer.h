#pragma once

#include "ui/panel/PanelArt.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>
#include <optional>

namespace marlek {

// One transparent overlay of the panel's artwork as a layer of its own: it covers the whole
// panel, draws its picture at an opacity, and never takes the pointer (whatever lies under it
// does). Only the part of the picture that is not fully transparent is drawn and repainted, so
// an overlay that changes repaints just the place it lights.
//
// The picture is the artwork's piece of the layer's name, taken when first needed (to paint, or to
// know where it has ink); `release` lets go of it and of its copy at the screen's ratio, to be
// taken again when next needed.
class ArtLayer : public QWidget {
    Q_OBJECT
public:
    ArtLayer(QString artName, QWidget* parent);

    double opacity() const { return m_opacity; }
    void setOpacity(double opacity);

    // The part of the picture that has any ink, in the widget's coordinates.
    QRect inkBounds() const;

    // Lets go of the decoded picture.
    void release();

    // The pixels per logical pixel of what the painter finally draws on. A widget rendered into
    // an image has the screen's ratio itself, while the image may have another one.
    static qreal paintRatio(const QPainter& painter);
    // `picture` (covering `bounds`, in logical pixels) for a device of `ratio` pixels per logical
    // pixel: the picture itself when it is drawn at that ratio, else a copy scaled smoothly. Drawing
    // a picture made for another ratio would scale it at every paint, slowly and with jagged edges.
    static QImage atRatio(const QImage& picture, const QRect& bounds, qreal ratio);
    // Draws the part `area` (logical pixels of the panel) of `shown`, a picture at the painter's
    // ratio that covers `bounds`.
    static void drawArea(QPainter& painter, const QImage& shown, const QRect& bounds, const QRect& area);

protected:
    void paintEvent(QPaintEvent* event) override;

    // The opacity the picture is drawn at; a layer that animates may work it out its own way.
    virtual double paintedOpacity() const { return m_opacity; }

private:
    const ArtPiece& piece() const;

    QString m_name;
    mutable std::optional<ArtPiece> m_piece;
    QImage m_shown; // the picture at the ratio it was last painted at
    double m_opacity = 1;
};

} // namespace marlek
