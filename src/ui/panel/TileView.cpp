#include "ui/panel/TileView.h"

#include "core/Lang.h"
#include "ui/kit/Curves.h"
#include "ui/kit/Symbols.h"
#include "ui/panel/ArtLayer.h"
#include "ui/panel/BlinkGrid.h"
#include "ui/panel/PanelArt.h"
#include "ui/panel/PanelGeometry.h"
#include "ui/panel/RetroFont.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QHash>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <cmath>

namespace marlek {

namespace {

using PanelGeometry::kLampFace;
using PanelGeometry::kLampFrame;

constexpr qreal kLabelSize = 12.5;
// The smallest the stencil letters can be and still be read, in device pixels.
constexpr qreal kReadableDevicePixels = 9;
constexpr qreal kLockSize = 7;
constexpr qreal kLabelGap = 3;
constexpr qreal kLabelInset = 5;
constexpr qreal kFaceCorner = 2;
// The glow under the face: the tint at half strength, fading out over the margin.
constexpr qreal kGlowPeak = 0.5;
constexpr qreal kGlowSpread = 2.5; // the fall-off's standard deviation, in points

// Where the face sits in the widget.
QRectF faceIn(const QSizeF& widget) {
    return {(widget.width() - kLampFace.width()) / 2, (widget.height() - kLampFace.height()) / 2,
            kLampFace.width(), kLampFace.height()};
}

QSizeF widgetSize() {
    return kLampFrame + QSizeF(2 * TileView::glowMargin, 2 * TileView::glowMargin);
}

QPainterPath roundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The lit face in one colour with its glow, the size of the whole widget, at `ratio` pixels per
// point: the artwork's frosted lens multiplied by the colour, keeping the lens's rounded shape,
// over a soft halo of the colour. Made once per colour and ratio.
const QImage& litFace(const QColor& color, qreal ratio) {
    static QHash<QPair<QRgb, int>, QImage> faces;
    const QPair<QRgb, int> key(color.rgba(), int(std::lround(ratio * 100)));
    const auto found = faces.constFind(key);
    if (found != faces.cend())
        return *found;
    const qreal scale = ratio;

    const QSizeF size = widgetSize();
    QImage image((size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    const QRectF face = faceIn(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    // The halo: nested rounded rectangles from the outside in, each adding just enough of the
    // colour that the sum at distance d from the face is the peak times a Gaussian of d.
    const auto target = [](qreal d) {
        return kGlowPeak * std::exp(-d * d / (2 * kGlowSpread * kGlowSpread));
    };
    const qreal reach = TileView::glowMargin + (kLampFrame.width() - kLampFace.width()) / 2;
    constexpr qreal step = 0.5;
    for (qreal d = reach; d >= 0; d -= step) {
        const qreal outside = target(d + step);
        const qreal alpha = 1 - (1 - target(d)) / (1 - outside);
        QColor ring = color;
        ring.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
        painter.setBrush(ring);
        painter.drawPath(roundedRect(face.adjusted(-d, -d, d, d), kFaceCorner + d));
    }

    // The face: the lens times the colour, cut to the lens's own outline.
    QImage lens = PanelArt::tile().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!lens.isNull()) {
        lens = lens.scaled((kLampFace * scale).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QImage tinted = lens;
        {
            QPainter multiply(&tinted);
            multiply.setCompositionMode(QPainter::CompositionMode_Multiply);
            multiply.fillRect(tinted.rect(), color);
            multiply.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            multiply.drawImage(0, 0, lens);
        }
        tinted.setDevicePixelRatio(scale);
        painter.drawImage(face.topLeft(), tinted);
    }
    painter.end();
    return *faces.insert(key, image);
}

QColor mix(const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(
        float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
        float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

const QColor& litLabel() {
    static const QColor color = QColor::fromRgbF(0, 0, 0, 0.82f);
    return color;
}

const QColor& darkLabel() {
    static const QColor color = QColor::fromRgbF(0.3f, 0.3f, 0.3f);
    return color;
}

} // namespace

TileView::TileView(BlinkGrid& blink, QWidget* parent)
    : HitArea(parent)
    , m_blink(&blink) {
    resize(widgetSize().toSize());
    m_fade.setStartValue(1.0);
    m_fade.setEndValue(0.0);
    m_fade.setDuration(fadeMilliseconds);
    m_fade.setEasingCurve(Curves::easeOut());
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(m_blink, &BlinkGrid::phaseChanged, this, [this] {
        if (m_flashing)
            update();
    });
    connect(this, &HitArea::dragEnded, this, [this](QPointF position) {
        if (hits(position))
            Q_EMIT clicked();
    });
    connect(this, &HitArea::triggered, this, &TileView::clicked);
}

TileView::~TileView() {
    setFlashing(false);
}

void TileView::setTile(const Tile& tile) {
    if (m_hasTile && tile == m_tile)
        return;
    const bool darkening = m_hasTile && tile.state == TileState::dark && m_tile.state != TileState::dark;
    if (darkening)
        m_beforeDark = shownTint();
    else if (tile.state != TileState::dark)
        m_fade.stop();
    const bool nameChanged = !m_hasTile || tile.decision.app.name != m_tile.decision.app.name ||
                             tile.decision.locked != m_tile.decision.locked;
    m_tile = tile;
    m_hasTile = true;
    setFlashing(tile.flashes());
    if (nameChanged)
        layoutLabel();
    const QString& name = tile.decision.app.name;
    setAccessibleName(tile.decision.verdict == Verdict::keep ? L("%@，保留", name) : L("%@，會關閉", name));
    // The fullwidth colon in both languages.
    setToolTip(name + QStringLiteral("：") + tile.decision.reason);
    update();
}

void TileView::placeAt(QPointF centre) {
    const QSizeF size = widgetSize();
    move(QPointF(centre.x() - size.width() / 2, centre.y() - size.height() / 2).toPoint());
}

void TileView::fadeOut() {
    if (m_tile.state != TileState::dark || !m_beforeDark.color)
        return;
    m_fade.stop();
    m_fade.start();
}

Tint TileView::shownTint() const {
    if (m_tile.state == TileState::dark) {
        if (m_fade.state() == QAbstractAnimation::Running && m_beforeDark.color)
            return {m_beforeDark.color, m_beforeDark.intensity * m_fade.currentValue().toDouble()};
        return {};
    }
    return Tile::tint(m_tile.state, !m_blink || m_blink->lit());
}

bool TileView::hits(const QPointF& point) const {
    return frameRect().contains(point);
}

QRectF TileView::frameRect() const {
    return {QPointF(glowMargin, glowMargin), kLampFrame};
}

QRectF TileView::faceRect() const {
    return faceIn(widgetSize());
}

void TileView::setFlashing(bool flashing) {
    if (flashing == m_flashing)
        return;
    m_flashing = flashing;
    if (!m_blink)
        return;
    if (flashing)
        m_blink->join();
    else
        m_blink->leave();
}

qreal TileView::smallestLabelSize(qreal devicePixelRatio) {
    return std::max(kLabelSize / 2, kReadableDevicePixels / std::max(devicePixelRatio, 1.0));
}

// The name in capitals at 12.5, shrunk as far as the smallest readable size to fit beside the
// lock, and cut off with an ellipsis when even that is too long.
void TileView::layoutLabel() {
    m_labelRatio = devicePixelRatioF();
    const QString text = m_tile.decision.app.name.toUpper();
    qreal available = kLampFace.width() - 2 * kLabelInset;
    if (m_tile.decision.locked)
        available -= kLockSize + kLabelGap;
    const qreal natural = QFontMetricsF(RetroFont::font(kLabelSize)).horizontalAdvance(text);
    m_labelSize = natural > available
                      ? std::max(smallestLabelSize(m_labelRatio), kLabelSize * available / natural)
                      : kLabelSize;
    // Sizes are set to a hundredth of a point; round down so that the text fits at the size chosen.
    m_labelSize = std::floor(m_labelSize * 100) / 100;
    // Letters do not scale exactly with the size (hinting, whole pixels): a little smaller still
    // until the name fits whole, as long as that stays readable.
    const qreal smallest = smallestLabelSize(m_labelRatio);
    while (m_labelSize > smallest &&
           QFontMetricsF(RetroFont::font(m_labelSize)).horizontalAdvance(text) > available)
        m_labelSize = std::max(smallest, m_labelSize - 0.25);
    m_labelText = QFontMetricsF(RetroFont::font(m_labelSize)).elidedText(text, Qt::ElideRight, available);
}

void TileView::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    if (!m_hasTile)
        return;
    // Moved to a screen of another density: fitted anew.
    if (devicePixelRatioF() != m_labelRatio)
        layoutLabel();
    QPainter painter(this);
    const Tint tint = shownTint();
    if (tint.color && tint.intensity > 0) {
        painter.setOpacity(tint.intensity);
        painter.drawImage(QPointF(0, 0), litFace(*tint.color, ArtLayer::paintRatio(painter)));
        painter.setOpacity(1);
    }

    // The label is dark ink on a lit face and a dim grey on dark glass; while a lamp fades out,
    // its ink turns grey with it.
    QColor ink = darkLabel();
    if (m_tile.state != TileState::dark)
        ink = litLabel();
    else if (tint.color && m_beforeDark.intensity > 0)
        ink = mix(darkLabel(), litLabel(), tint.intensity / m_beforeDark.intensity);

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = RetroFont::font(m_labelSize);
    const QFontMetricsF metrics(font);
    const qreal textWidth = metrics.horizontalAdvance(m_labelText);
    const bool lock = m_tile.decision.locked;
    const qreal rowWidth = textWidth + (lock ? kLockSize + kLabelGap : 0);
    const QRectF face = faceRect();
    qreal x = face.center().x() - rowWidth / 2;
    if (lock) {
        Symbols::paint(painter, QRectF(x, face.center().y() - kLockSize / 2, kLockSize, kLockSize),
                       QStringLiteral("lock.fill"), ink);
        x += kLockSize + kLabelGap;
    }
    painter.setFont(font);
    painter.setPen(ink);
    const qreal baseline = face.center().y() + (metrics.ascent() - metrics.descent()) / 2;
    painter.drawText(QPointF(x, baseline), m_labelText);

    paintFocusRing(painter, roundedRect(frameRect().adjusted(0.75, 0.75, -0.75, -0.75), 3));
}

void TileView::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Mouse && !hits(event->pos())) {
        event->ignore();
        return;
    }
    Q_EMIT menuRequested(event->globalPos());
}

bool TileView::event(QEvent* event) {
    // The tooltip belongs to the lamp's frame, not to the glow round it.
    if (event->type() == QEvent::ToolTip && !hits(static_cast<QHelpEvent*>(event)->pos())) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return HitArea::event(event);
}

} // namespace marlek
