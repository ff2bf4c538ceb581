#include "ui/kit/WrappingLabel.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace marlek {

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_text(text) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

void WrappingLabel::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void WrappingLabel::setMaximumLineCount(int lines) {
    m_maximumLines = std::max(0, lines);
    updateGeometry();
    update();
}

void WrappingLabel::setAlignment(Qt::Alignment alignment) {
    m_alignment = alignment;
    update();
}

QList<WrappingLabel::Line> WrappingLabel::layoutLines(qreal width) const {
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<Line> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1.0));
        lines.append({line.textStart(), line.textLength(), line.naturalTextWidth()});
    }
    layout.endLayout();
    return lines;
}

int WrappingLabel::lineCount(int width) const {
    if (m_text.isEmpty())
        return 0;
    const int lines = int(layoutLines(width).size());
    return m_maximumLines > 0 ? std::min(lines, m_maximumLines) : lines;
}

int WrappingLabel::usedWidth(int width) const {
    const QList<Line> lines = layoutLines(width);
    const qsizetype shown =
        m_maximumLines > 0 ? std::min<qsizetype>(lines.size(), m_maximumLines) : lines.size();
    // A last line cut off with an ellipsis fills the width.
    if (shown < lines.size())
        return width;
    qreal widest = 0;
    for (qsizetype i = 0; i < shown; ++i)
        widest = std::max(widest, lines[i].naturalWidth);
    return std::min(width, int(std::ceil(widest)));
}

int WrappingLabel::heightForWidth(int width) const {
    return int(std::ceil(lineCount(width) * QFontMetricsF(font()).lineSpacing()));
}

QSize WrappingLabel::sizeHint() const {
    // As wide as the text on one line, measured by the same layout that wraps it: the font's own
    // advance can fall short of it by a fraction of a point in some faces and weights, and a text
    // given that width would wrap. The layout narrows it and the height follows.
    qreal natural = 0;
    for (const Line& line : layoutLines(QWIDGETSIZE_MAX))
        natural = std::max(natural, line.naturalWidth);
    const int width = int(std::ceil(natural));
    return {width, heightForWidth(std::max(width, 1))};
}

QSize WrappingLabel::minimumSizeHint() const {
    // Narrow enough for any layout; the height for that width is asked separately.
    const int width = std::min(sizeHint().width(), int(std::ceil(QFontMetricsF(font()).height() * 3)));
    return {width, int(std::ceil(QFontMetricsF(font()).lineSpacing()))};
}

void WrappingLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

void WrappingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.setFont(font());
    const QFontMetricsF metrics(font());
    const QList<Line> lines = layoutLines(width());
    const int shown = m_maximumLines > 0 ? std::min(int(lines.size()), m_maximumLines) : int(lines.size());
    qreal y = 0;
    for (int i = 0; i < shown; ++i) {
        QString text;
        if (i == shown - 1 && shown < lines.size())
            // The last line allowed takes the rest of the text, cut off with an ellipsis.
            text = metrics.elidedText(m_text.mid(lines[i].start).simplified(), Qt::ElideRight, width());
        else
            text = m_text.mid(lines[i].start, lines[i].length).trimmed();
        painter.drawText(QRectF(0, y, width(), metrics.lineSpacing()), int(m_alignment | Qt::AlignVCenter),
                         text);
        y += metrics.lineSpacing();
    }
}

} // namespace marlek
