#pragma once

#include "core/Scenario.h"

#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QStringList>

namespace marlek {

// One image of the artwork cropped to the part that has any ink, ready to draw: its pixels
// (premultiplied, two per logical pixel) and the rectangle of the panel they cover, in logical
// pixels. The image covers exactly `bounds`; both are empty for a missing or wholly transparent
// picture.
struct ArtPiece {
    QImage image;
    QRect bounds;

    bool isNull() const { return image.isNull(); }
};

// The panel's artwork, drawn at build time (tools/panel-art) and compiled into the library under
// ":/art/". Every image except the lamp face covers the whole 440 × 680 panel at twice that size
// and carries a device pixel ratio of 2, so it draws at 440 × 680 logical pixels; stacked in the
// panel's order they line up with its hit areas:
//   base   the whole panel, opaque, every scenario switch dark (captions in the art's language);
//   mode   transparent except for one scenario switch lit (its face, legend and the light that
//          spills onto its housing), drawn over the base;
//   fire   transparent except for the red glow round the button and the cap lit from inside;
//   down   transparent except for the button pressed in: the cap, collar and the inside of the
//          yellow ring drawn again without the raised cap's shadow;
//   glow   transparent except for the light of the thinking state: the ring round the button and
//          the rim of the lamp housing;
//   tile   one lamp face, 82 × 20 (164 × 40 pixels), nearly white and neutral so that multiplying
//          it by a colour gives a lamp of that colour.
// Only the base and the mode images differ between languages.
//
// Two ways in. The whole images as pixmaps (`base()`, `named()`...) are decoded once and kept.
// The panel itself draws pieces: decoding a full image takes tens of milliseconds and its pixels
// take 4.6 MB, so `prefetch` decodes pieces on worker threads ahead of need, `piece` hands one
// over (waiting for its decoding, or decoding it now), and `forget` drops the decoded ones while
// nothing shows them. Main thread only.
class PanelArt {
public:
    // The artwork for the interface language now in use: English captions when the interface is
    // English.
    static PanelArt current();

    // `suffix` is appended to the names of the language-dependent images: "_en" for English
    // captions, empty for Chinese.
    explicit PanelArt(QString suffix = {});

    const QString& suffix() const { return m_suffix; }

    // The names of the images.
    QString baseName() const;
    // The lit switch of the scenario with this index in the order of the scenarios.
    QString modeName(int index) const;
    QString modeName(Scenario scenario) const;
    static QString fireName();
    static QString downName();
    static QString glowName();
    static QString tileName();

    QPixmap base() const;
    QPixmap mode(int index) const;
    QPixmap mode(Scenario scenario) const;
    static QPixmap fire();
    static QPixmap down();
    static QPixmap glow();
    static QPixmap tile();

    // An image by its full name, such as "panel_mode3_en"; a null pixmap when there is none.
    static QPixmap named(const QString& name);

    // Starts decoding the pieces of these names on worker threads, unless they are decoded or
    // being decoded already.
    static void prefetch(const QStringList& names);
    // The piece of this name; decoded now unless it was prefetched. It stays decoded, shared, until
    // `forget`, unless `keep` is false: then the caller holds the only copy and may paint on it.
    static ArtPiece piece(const QString& name, bool keep = true);
    // Drops every decoded piece (those still being decoded are dropped when done).
    static void forget();

    // The smallest rectangle, in logical pixels of an image with `ratio` pixels each, that holds
    // every pixel of `image` that is not fully transparent; empty for a null or wholly transparent
    // image.
    static QRect inkBounds(const QImage& image, qreal ratio);

private:
    QString m_suffix;
};

} // namespace marlek
