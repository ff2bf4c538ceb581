/*
 * Loads the panel artwork from the compiled-in resource in two ways. Whole pixmaps are cached for
 * good in a function-local hash. Cropped pieces are decoded through futures kept in a second
 * table: `prefetch` starts `decodePiece` on the global thread pool for each new name, `piece`
 * takes a future's result and keeps or drops its entry, and `forget` empties the table. Every
 * entry point calls `registerResource` first, so the resource is registered before any decoding
 * begins.
 */
#include "ui/panel/PanelArt.h"

#include "core/Lang.h"

#include <QFuture>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

// The images live in an object file of their own inside the static library; naming the resource
// here links it in and registers it.
static void loadPanelArtResource() {
    Q_INIT_RESOURCE(panel_art);
}

namespace marlek {

namespace {

// The artwork is drawn at twice the panel's size in points.
constexpr qreal kPixelRatio = 2.0;

// Registers the resource once, on the main thread, before any worker reads it.
void registerResource() {
    // The comma expression runs the registration inside a function-local static initialiser, so it
    // happens once, on the first call.
    static const bool registered = (loadPanelArtResource(), true);
    Q_UNUSED(registered);
}

QString resourcePath(const QString& name) {
    return QStringLiteral(":/art/%1.png").arg(name);
}

// Runs on any thread: it touches nothing but its own images and the read-only resource.
ArtPiece decodePiece(const QString& name) {
    QImage image(resourcePath(name));
    if (image.isNull())
        return {};
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    const QRect bounds = PanelArt::inkBounds(image, kPixelRatio);
    if (bounds.isEmpty())
        return {};
    // Logical bounds are scaled to device pixels: bounds at (10, 20) of 30 × 40 give pixels at
    // (20, 40) of 60 × 80. Since `inkBounds` rounds outward, this rectangle holds all the ink.
    const QRect pixels(bounds.topLeft() * kPixelRatio, bounds.size() * kPixelRatio);
    // When the ink reaches every edge, the copy is skipped.
    if (pixels != image.rect())
        image = image.copy(pixels);
    image.setDevicePixelRatio(kPixelRatio);
    return {image, bounds};
}

QHash<QString, QFuture<ArtPiece>>& decoded() {
    static QHash<QString, QFuture<ArtPiece>> pieces;
    return pieces;
}

} // namespace

PanelArt PanelArt::current() {
    return PanelArt(Lang::isEnglish() ? QStringLiteral("_en") : QString());
}

PanelArt::PanelArt(QString suffix)
    : m_suffix(std::move(suffix)) {}

QString PanelArt::baseName() const {
    return QStringLiteral("panel_base") + m_suffix;
}

QString PanelArt::modeName(int index) const {
    return QStringLiteral("panel_mode%1").arg(index) + m_suffix;
}

QString PanelArt::modeName(Scenario scenario) const {
    const auto found = std::find(kAllScenarios.cbegin(), kAllScenarios.cend(), scenario);
    // A scenario missing from `kAllScenarios` gets an empty name, which `mode(Scenario)` turns
    // into a null pixmap.
    return found == kAllScenarios.cend() ? QString() : modeName(int(found - kAllScenarios.cbegin()));
}

QString PanelArt::fireName() {
    return QStringLiteral("panel_fire");
}

QString PanelArt::downName() {
    return QStringLiteral("panel_down");
}

QString PanelArt::glowName() {
    return QStringLiteral("panel_glow");
}

QString PanelArt::tileName() {
    return QStringLiteral("panel_tile");
}

QPixmap PanelArt::base() const {
    return named(baseName());
}

QPixmap PanelArt::mode(int index) const {
    return named(modeName(index));
}

QPixmap PanelArt::mode(Scenario scenario) const {
    const QString name = modeName(scenario);
    return name.isEmpty() ? QPixmap() : named(name);
}

QPixmap PanelArt::fire() {
    return named(fireName());
}

QPixmap PanelArt::down() {
    return named(downName());
}

QPixmap PanelArt::glow() {
    return named(glowName());
}

QPixmap PanelArt::tile() {
    return named(tileName());
}

QPixmap PanelArt::named(const QString& name) {
    registerResource();
    // Null pixmaps are cached too, so a missing name is not looked up again on each call.
    static QHash<QString, QPixmap> loaded;
    const auto found = loaded.constFind(name);
    if (found != loaded.cend())
        return *found;
    QPixmap pixmap(resourcePath(name));
    if (!pixmap.isNull())
        pixmap.setDevicePixelRatio(kPixelRatio);
    loaded.insert(name, pixmap);
    return pixmap;
}

void PanelArt::prefetch(const QStringList& names) {
    registerResource();
    for (const QString& name : names) {
        // A name already queued, running or finished is left alone, so repeated prefetches start
        // no second decoding.
        if (!decoded().contains(name))
            decoded().insert(name, QtConcurrent::run(decodePiece, name));
    }
}

ArtPiece PanelArt::piece(const QString& name, bool keep) {
    registerResource();
    const auto found = decoded().find(name);
    if (found == decoded().end()) {
        // Never asked for: decoded here rather than queued behind other work.
        ArtPiece made = decodePiece(name);
        if (keep)
            decoded().insert(name, QtFuture::makeReadyFuture(made));
        return made;
    }
    const QFuture<ArtPiece> future = *found;
    // With `keep` false the table's entry is dropped, so the next call for this name decodes
    // afresh.
    if (!keep)
        decoded().erase(found);
    // A decoding that has not started yet runs on this thread now.
    return future.result();
}

void PanelArt::forget() {
    decoded().clear();
}

QRect PanelArt::inkBounds(const QImage& image, qreal ratio) {
    if (image.isNull())
        return {};
    if (!image.hasAlphaChannel())
        return QRect(QPoint(0, 0), (QSizeF(image.size()) / ratio).toSize());
    const bool readable =
        image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_ARGB32_Premultiplied;
    const QImage argb = readable ? image : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The start values lie outside any ink, so `right` stays -1 only when no row holds an inked
    // pixel.
    int left = argb.width(), top = argb.height(), right = -1, bottom = -1;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        int first = 0;
        while (first < argb.width() && qAlpha(line[first]) == 0)
            ++first;
        if (first == argb.width())
            continue;
        int last = argb.width() - 1;
        // This loop needs no lower bound: pixel `first` is inked, so it stops there at the latest.
        while (qAlpha(line[last]) == 0)
            --last;
        left = std::min(left, first);
        right = std::max(right, last);
        top = std::min(top, y);
        bottom = y;
    }
    if (right < 0)
        return {};
    // From device pixels to logical ones, rounded outward.
    return QRect(QPoint(int(std::floor(left / ratio)), int(std::floor(top / ratio))),
                 QPoint(int(std::ceil((right + 1) / ratio)) - 1, int(std::ceil((bottom + 1) / ratio)) - 1));
}

} // namespace marlek
