/*
 * Provides a paint device that measures like another device and repeats every drawing call on a
 * painter of a real target, dropping only text whose baseline lies outside a band. A QPainter
 * opened on PageBand feeds its BandEngine state changes and shapes; shapes pass through to the
 * target's own clip, while a text line is drawn whole or not at all.
 */
#include "PageBand.h"

#include <QPainter>
#include <QPainterPath>

namespace {

class BandEngine : public QPaintEngine {
public:
    // AllFeatures tells QPainter this engine handles every feature, so calls reach the overrides
    // below as given.
    BandEngine(QPainter* target, const QRectF& band)
        : QPaintEngine(QPaintEngine::AllFeatures)
        , m_target(target)
        , m_band(band) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return User; }

    // The clip is the target's own (the page); everything else follows the drawing painter.
    void updateState(const QPaintEngineState& state) override {
        const DirtyFlags dirty = state.state();
        if (dirty & DirtyPen)
            m_target->setPen(state.pen());
        if (dirty & DirtyBrush)
            m_target->setBrush(state.brush());
        if (dirty & DirtyBrushOrigin)
            m_target->setBrushOrigin(state.brushOrigin());
        if (dirty & DirtyFont)
            m_target->setFont(state.font());
        if (dirty & DirtyBackground)
            m_target->setBackground(state.backgroundBrush());
        if (dirty & DirtyBackgroundMode)
            m_target->setBackgroundMode(state.backgroundMode());
        // The drawing painter's transform replaces the target's, which is why the caller saves and
        // restores the target around the band; the copy lets drawTextItem place baselines.
        if (dirty & DirtyTransform) {
            m_transform = state.transform();
            m_target->setTransform(m_transform);
        }
        if (dirty & DirtyHints)
            m_target->setRenderHints(state.renderHints());
        if (dirty & DirtyCompositionMode)
            m_target->setCompositionMode(state.compositionMode());
        if (dirty & DirtyOpacity)
            m_target->setOpacity(state.opacity());
    }

    void drawTextItem(const QPointF& position, const QTextItem& text) override {
        // The baseline is mapped to target coordinates and kept only inside the band, ends
        // included. With a body 1000 high on page index 2, the painter is shifted by -2000: a line
        // at 2990 lands at 990 and is drawn, one at 3010 lands at 1010 and is left to the next
        // page.
        const qreal baseline = m_transform.map(position).y();
        if (baseline >= m_band.top() && baseline <= m_band.bottom())
            m_target->drawTextItem(position, text);
    }

    void drawRects(const QRectF* rects, int count) override { m_target->drawRects(rects, count); }
    void drawLines(const QLineF* lines, int count) override { m_target->drawLines(lines, count); }
    void drawEllipse(const QRectF& rect) override { m_target->drawEllipse(rect); }
    void drawPath(const QPainterPath& path) override { m_target->drawPath(path); }
    void drawPoints(const QPointF* points, int count) override { m_target->drawPoints(points, count); }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
        if (mode == PolylineMode)
            m_target->drawPolyline(points, count);
        else
            m_target->drawPolygon(points, count, mode == WindingMode ? Qt::WindingFill : Qt::OddEvenFill);
    }
    void drawPixmap(const QRectF& rect, const QPixmap& pixmap, const QRectF& source) override {
        m_target->drawPixmap(rect, pixmap, source);
    }
    void drawImage(const QRectF& rect, const QImage& image, const QRectF& source,
                   Qt::ImageConversionFlags flags) override {
        m_target->drawImage(rect, image, source, flags);
    }
    void drawTiledPixmap(const QRectF& rect, const QPixmap& pixmap, const QPointF& offset) override {
        m_target->drawTiledPixmap(rect, pixmap, offset);
    }

private:
    QPainter* m_target;
    QRectF m_band;
    QTransform m_transform;
};

} // namespace

PageBand::PageBand(QPainter* target, const QPaintDevice* like, const QRectF& band)
    : m_like(like)
    , m_engine(std::make_unique<BandEngine>(target, band)) {}

PageBand::~PageBand() = default;

QPaintEngine* PageBand::paintEngine() const {
    return m_engine.get();
}

// Reports the metrics of like one for one, so text laid out for that device keeps its positions
// when drawn through the band; the pixel ratio is truncated to an int, and any other metric gives
// 0.
int PageBand::metric(PaintDeviceMetric metric) const {
    switch (metric) {
    case PdmWidth:
        return m_like->width();
    case PdmHeight:
        return m_like->height();
    case PdmWidthMM:
        return m_like->widthMM();
    case PdmHeightMM:
        return m_like->heightMM();
    case PdmNumColors:
        return m_like->colorCount();
    case PdmDepth:
        return m_like->depth();
    case PdmDpiX:
        return m_like->logicalDpiX();
    case PdmDpiY:
        return m_like->logicalDpiY();
    case PdmPhysicalDpiX:
        return m_like->physicalDpiX();
    case PdmPhysicalDpiY:
        return m_like->physicalDpiY();
    case PdmDevicePixelRatio:
        return int(m_like->devicePixelRatio());
    case PdmDevicePixelRatioScaled:
        return int(m_like->devicePixelRatio() * QPaintDevice::devicePixelRatioFScale());
    }
    return 0;
}
