#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <cstdint>
#include <functional>

// Image operations the painter lacks: blur, deterministic grain and the layer tricks (glows,
// drop shadows, inner shadows) built from them. Every routine works on premultiplied ARGB32
// images and takes its sizes in points, like the rest of the artwork.
namespace Raster {

// A blank, fully transparent canvas of the given size in points, at the artwork's pixel density,
// and a painter on it that draws in points with antialiasing.
QImage canvas(QSizeF points);
void beginPoints(QPainter& painter, QImage& image);

// A value in [0, 1) that depends only on its arguments: the same build draws the same grain.
double noise(std::uint32_t x, std::uint32_t y, std::uint32_t seed);

// Three box passes in each direction, close to a gaussian of the given radius in pixels.
void blur(QImage& image, double radiusPixels);

// Draws `draw` (working in points) on a transparent layer, blurs it by `radius` points and puts
// the layer on `target` at `opacity`. `bounds` is where `draw` paints, in points.
void paintBlurred(QPainter& target, const QRectF& bounds, double radius, double opacity,
                  const std::function<void(QPainter&)>& draw);

// The dark edge that a rim casts inside a recessed shape.
void innerShadow(QPainter& target, const QPainterPath& shape, QPointF offset, double radius, QColor colour);
// The soft shadow that a raised shape casts on what lies under it.
void dropShadow(QPainter& target, const QPainterPath& shape, QPointF offset, double radius, QColor colour);

// A surface of painted or anodised metal: `base` with fine grain, long horizontal brush strokes
// and a faint mottle, all deterministic for a given seed. Opaque, the size of the whole panel.
struct Finish {
    QColor base;
    double grain = 0.03;  // per-pixel variation, as a fraction of the colour
    double brush = 0.035; // variation along the horizontal strokes
    double mottle = 0.03; // large, soft variation
    std::uint32_t seed = 1;
};
QImage surface(QSizeF points, const Finish& finish);

// Fills `shape` with the matching part of a surface made by surface().
void fillWith(QPainter& painter, const QPainterPath& shape, const QImage& surfaceImage);

} // namespace Raster
