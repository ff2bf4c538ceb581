#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace marlek {

// One symbol (see Symbols) as a widget: `size` high and, unless given a wider frame, `size` wide,
// the glyph centred in it. The colour is its own, not the palette's, since symbols carry meaning
// by colour (a red selection, an orange warning).
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& name, qreal size, const QColor& color, QWidget* parent = nullptr);

    QString symbol() const { return m_name; }
    void setSymbol(const QString& name);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    // A frame wider than the glyph (as a column of icons aligns its texts); 0 for the glyph's size.
    void setFrameWidth(int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    qreal m_size;
    QColor m_color;
    int m_frameWidth = 0;
};

} // namespace marlek
