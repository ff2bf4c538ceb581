/*
 * Implements the raster helpers: a transparent canvas at the panel's pixel density, a hashed
 * noise, a three-pass box blur, and the shadow and glow effects built on them. paintBlurred draws
 * in points onto a padded offscreen layer, blurs it in pixels and composites it back onto the
 * target in device pixels; innerShadow and dropShadow both go through it. surface builds an opaque
 * textured metal image from the noise, and fillWith maps that image back into point space as a
 * brush. The blur asserts premultiplied ARGB32.
 */
#include "Raster.h"

#include "ui/panel/PanelGeometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace Raster {

namespace {

// canvas, beginPoints, paintBlurred and fillWith all convert points to pixels by this one factor,
// so their layers line up.
constexpr double kScale = marlek::PanelGeometry::kPixelsPerPoint;

// One box pass along a line of `count` pixels spaced `stride` apart; outside the image counts
// as transparent, so a glow fades out at the border instead of smearing the edge pixels.
void boxLine(QRgb* line, int count, int stride, int radius, std::vector<QRgb>& scratch) {
    // The line is copied first so that the running sums read original values while the line is
    // overwritten in place.
    scratch.resize(std::size_t(count));
    for (int i = 0; i < count; ++i)
        scratch[std::size_t(i)] = line[i * stride];
    const int width = 2 * radius + 1;
    // Subtractions wrap around in unsigned arithmetic, but each subtraction removes a value that
    // was added earlier, so every sum ends non-negative and exact.
    std::array<std::uint32_t, 4> sum{};
    auto add = [&](int index, int sign) {
        if (index < 0 || index >= count)
            return;
        const QRgb value = scratch[std::size_t(index)];
        sum[0] += std::uint32_t(sign * int(qAlpha(value)));
        sum[1] += std::uint32_t(sign * int(qRed(value)));
        sum[2] += std::uint32_t(sign * int(qGreen(value)));
        sum[3] += std::uint32_t(sign * int(qBlue(value)));
    };
    // Primes the window with indices -radius to radius-1. Each step then adds i+radius, so the
    // window is [i-radius, i+radius], 2r+1 wide. Indices outside the line add nothing but still
    // count in the divisor, so edges fade. For radius 1 at i=0: (p0+p1+1)/3.
    for (int i = -radius; i < radius; ++i)
        add(i, 1);
    for (int i = 0; i < count; ++i) {
        add(i + radius, 1);
        auto channel = [&](int c) {
            // Adding half the width before dividing rounds the mean to the nearest integer.
            return int((sum[std::size_t(c)] + std::uint32_t(width / 2)) / std::uint32_t(width));
        };
        line[i * stride] = qRgba(channel(1), channel(2), channel(3), channel(0));
        // Drops the leftmost pixel after writing, so the next window starts at i+1-radius.
        add(i - radius, -1);
    }
}

// Box radii whose three passes approximate a gaussian of standard deviation sigma.
std::array<int, 3> boxRadii(double sigma) {
    // Ideal box width for three passes is sqrt(12σ²/3+1), forced odd so it has an integer radius.
    // For σ=4: sqrt(65)≈8.06 gives lower 7 and upper 9, m=round(-48/-32)=2, so the radii are
    // {3,3,4}.
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const double m =
        std::round((12.0 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9.0) / (-4.0 * lower - 4.0));
    std::array<int, 3> radii{};
    for (int i = 0; i < 3; ++i)
        radii[std::size_t(i)] = ((i < m ? lower : upper) - 1) / 2;
    return radii;
}

double smooth(double t) {
    // Smoothstep has zero slope at lattice points, so the blotches have no visible creases at cell
    // borders.
    return t * t * (3.0 - 2.0 * t);
}

// Value noise on a lattice of `cell` pixels, smoothly interpolated: large soft blotches.
double valueNoise(double x, double y, double cell, std::uint32_t seed) {
    const double fx = x / cell;
    const double fy = y / cell;
    const auto ix = std::uint32_t(std::floor(fx));
    const auto iy = std::uint32_t(std::floor(fy));
    const double tx = smooth(fx - std::floor(fx));
    const double ty = smooth(fy - std::floor(fy));
    const double a = noise(ix, iy, seed);
    const double b = noise(ix + 1, iy, seed);
    const double c = noise(ix, iy + 1, seed);
    const double d = noise(ix + 1, iy + 1, seed);
    return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty;
}

} // namespace

QImage canvas(QSizeF points) {
    QImage image(int(std::lround(points.width() * kScale)), int(std::lround(points.height() * kScale)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void beginPoints(QPainter& painter, QImage& image) {
    painter.begin(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(kScale, kScale);
}

double noise(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    // A small integer hash (the "lowbias32" mix) over the three inputs.
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    // The top 24 bits divided by 2^24 give a value in [0, 1) that a double holds exactly.
    return double(h >> 8) / double(1u << 24);
}

void blur(QImage& image, double radiusPixels) {
    // A radius of half a pixel or less leaves the image unchanged.
    if (radiusPixels <= 0.5)
        return;
    Q_ASSERT(image.format() == QImage::Format_ARGB32_Premultiplied);
    const int width = image.width();
    const int height = image.height();
    auto* pixels = reinterpret_cast<QRgb*>(image.bits());
    // The stride is in pixels, because rows may be padded; vertical passes step by it.
    const int stride = int(image.bytesPerLine() / 4);
    std::vector<QRgb> scratch;
    for (int radius : boxRadii(radiusPixels)) {
        // Small sigmas can yield zero radii, which would be no-op passes.
        if (radius < 1)
            continue;
        for (int y = 0; y < height; ++y)
            boxLine(pixels + y * stride, width, 1, radius, scratch);
        for (int x = 0; x < width; ++x)
            boxLine(pixels + x, height, stride, radius, scratch);
    }
}

void paintBlurred(QPainter& target, const QRectF& bounds, double radius, double opacity,
                  const std::function<void(QPainter&)>& draw) {
    // A margin of three radii plus two points keeps the blurred tail inside the layer.
    const double margin = 3.0 * radius + 2.0;
    const QRect area = QRectF(bounds.topLeft() * kScale, bounds.size() * kScale)
                           .adjusted(-margin * kScale, -margin * kScale, margin * kScale, margin * kScale)
                           .toAlignedRect();
    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter painter(&layer);
        painter.setRenderHint(QPainter::Antialiasing);
        // Translating first and then scaling maps a point p to p·kScale − area.topLeft, the
        // layer's own pixel.
        painter.translate(-area.topLeft());
        painter.scale(kScale, kScale);
        draw(painter);
    }
    blur(layer, radius * kScale);
    target.save();
    target.setOpacity(target.opacity() * opacity);
    // The layer is already in device pixels. bounds are placed as if the target maps points by
    // kScale alone, as beginPoints sets up.
    target.resetTransform();
    target.drawImage(area.topLeft(), layer);
    target.restore();
}

void innerShadow(QPainter& target, const QPainterPath& shape, QPointF offset, double radius, QColor colour) {
    const QRectF bounds = shape.boundingRect();
    QPainterPath outside;
    // A large rectangle minus the shape, shifted by offset: blurred, its edge bleeds into the
    // shape, and the clip keeps only that inner part.
    outside.addRect(bounds.adjusted(-4 * radius - 8, -4 * radius - 8, 4 * radius + 8, 4 * radius + 8));
    outside = outside.subtracted(shape).translated(offset);
    target.save();
    target.setClipPath(shape, Qt::IntersectClip);
    paintBlurred(target, bounds, radius, 1.0, [&](QPainter& p) { p.fillPath(outside, colour); });
    target.restore();
}

void dropShadow(QPainter& target, const QPainterPath& shape, QPointF offset, double radius, QColor colour) {
    paintBlurred(target, shape.boundingRect().translated(offset), radius, 1.0,
                 [&](QPainter& p) { p.fillPath(shape.translated(offset), colour); });
}

QImage surface(QSizeF points, const Finish& finish) {
    QImage image = canvas(points);
    const int width = image.width();
    const int height = image.height();
    // The brush strokes: per row, a random walk along x smoothed over a long window, so that
    // each row carries streaks a few dozen pixels long.
    std::vector<double> stroke(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Each row starts its walk from its own value, so neighbouring rows do not share streaks.
        double run = noise(0, std::uint32_t(y), finish.seed + 17) - 0.5;
        for (int x = 0; x < width; ++x) {
            // Keeping 0.96 of the previous value smooths the walk over a long window.
            run = run * 0.96 + (noise(std::uint32_t(x), std::uint32_t(y), finish.seed + 29) - 0.5) * 0.28;
            stroke[std::size_t(x)] = run;
        }
        const double rowTone = noise(7, std::uint32_t(y), finish.seed + 3) - 0.5;
        for (int x = 0; x < width; ++x) {
            const double grain = noise(std::uint32_t(x), std::uint32_t(y), finish.seed) - 0.5;
            const double mottle = valueNoise(x, y, 180.0, finish.seed + 5) - 0.5;
            // With grain 0.03 and a grain sample of 0.5 alone, the factor is 1.03, so a base red
            // of 200 becomes 206.
            const double factor = 1.0 + finish.grain * 2.0 * grain +
                                  finish.brush * (2.0 * stroke[std::size_t(x)] + 0.6 * rowTone) +
                                  finish.mottle * 2.0 * mottle;
            auto channel = [&](int value) { return std::clamp(int(std::lround(value * factor)), 0, 255); };
            // qRgb is opaque, so the premultiplied pixel equals the straight colour.
            line[x] =
                qRgb(channel(finish.base.red()), channel(finish.base.green()), channel(finish.base.blue()));
        }
    }
    return image;
}

void fillWith(QPainter& painter, const QPainterPath& shape, const QImage& surfaceImage) {
    painter.save();
    QBrush brush(surfaceImage);
    // The brush image is in pixels; the painter draws in points.
    brush.setTransform(QTransform::fromScale(1.0 / kScale, 1.0 / kScale));
    painter.fillPath(shape, brush);
    painter.restore();
}

} // namespace Raster
