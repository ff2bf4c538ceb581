#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QRectF>
#include <memory>

class QPainter;

// A paint device that passes everything drawn on it on to another painter, except text whose
// baseline lies outside a band of the page.
//
// A text document draws one page by drawing with the page as its clip, and Qt's text layout does
// not leave out every line above or below that clip: a heading moved to the next page, or the
// first lines of a paragraph that goes on over the page break, are drawn again, clipped. On screen
// the clip hides them; in a PDF they stay in the page's text, so a reader copies or finds them
// twice. Drawn through this device, text outside the page is left out instead.
class PageBand : public QPaintDevice {
public:
    // Draws on `target`, whose device `like` gives the measures (resolution, size); keeps text whose
    // baseline, in `like`'s coordinates, lies within `band`.
    PageBand(QPainter* target, const QPaintDevice* like, const QRectF& band);
    ~PageBand() override;

    QPaintEngine* paintEngine() const override;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    const QPaintDevice* m_like;
    std::unique_ptr<QPaintEngine> m_engine;
};
