#pragma once

#include "ui/panel/HitArea.h"
#include "ui/panel/Tile.h"

#include <QPointer>
#include <QVariantAnimation>

namespace marlek {

class BlinkGrid;

// One annunciator lamp: the frosted face lit in the tint of its state with a soft glow round it,
// and over it the app's name in stencil capitals (a lock before it when the decision is locked).
// The widget is the lamp's 86 × 24 frame with room for the glow round it; only the frame takes
// the pointer. A click, or the accessible element's action, emits `clicked`; a secondary click
// (or the menu key) inside the frame emits `menuRequested`. Flashing lamps follow the shared
// blink grid. A lamp the controller darkens fades out over 0.18 s (ease-out).
class TileView : public HitArea {
    Q_OBJECT
public:
    // Room for the glow on every side of the frame: the gap between two lamps.
    static constexpr int glowMargin = 6;
    static constexpr int fadeMilliseconds = 180;

    TileView(BlinkGrid& blink, QWidget* parent);
    ~TileView() override;

    const Tile& tile() const { return m_tile; }
    void setTile(const Tile& tile);

    // Places the lamp with its frame centred on `centre` (panel coordinates).
    void placeAt(QPointF centre);

    // The lamp goes dark with a fade from what it showed just before.
    void fadeOut();

    // The tint as drawn now, with the blink phase and a running fade.
    Tint shownTint() const;
    QVariantAnimation& fade() { return m_fade; }

    bool hits(const QPointF& point) const override;

    // The name as the label shows it, and the size the stencil font is set at to fit.
    QString labelText() const { return m_labelText; }
    qreal labelSize() const { return m_labelSize; }
    // How far a long name shrinks before it is cut off, on a screen of this many device pixels per
    // pixel: to half its size where that is still sharp (a high-density screen), but never below
    // a size whose letters stay readable in device pixels (about 9) on an ordinary screen.
    static qreal smallestLabelSize(qreal devicePixelRatio);

Q_SIGNALS:
    void clicked();
    void menuRequested(QPoint globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRectF frameRect() const;
    QRectF faceRect() const;
    void layoutLabel();
    void setFlashing(bool flashing);

    QPointer<BlinkGrid> m_blink; // the panel's; it may go before its lamps
    Tile m_tile;
    bool m_hasTile = false;
    bool m_flashing = false;
    Tint m_beforeDark;
    QVariantAnimation m_fade;
    QString m_labelText;
    qreal m_labelSize = 12.5;
    qreal m_labelRatio = 0; // the device pixel ratio the label was fitted for
};

} // namespace marlek
