/*
 * Builds one list point: a symbol whose box is one text line tall beside a wrapping label that
 * takes the rest of the row, both held to the row's top, so however many lines the text wraps to,
 * the symbol stays beside the first.
 */
#include "ui/wizard/Bullet.h"

#include "ui/kit/Colors.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/WrappingLabel.h"

#include <QHBoxLayout>
#include <cmath>

namespace marlek {

namespace {
constexpr qreal symbolSize = 14;
}

Bullet::Bullet(const QString& icon, const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_icon(new SymbolView(icon, symbolSize, stopRed(), this))
    , m_text(new WrappingLabel(text, this)) {
    // A 20-wide frame gives every bullet's symbol the same column, whatever the symbol's own
    // width.
    m_icon->setFrameWidth(20);
    m_text->setFont(Fonts::system(13));
    setTextColor(m_text, QColor::fromRgbF(1, 1, 1, 0.85f));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // The symbol stands level with the text's first line.
    const qreal firstLine = QFontMetricsF(m_text->font()).lineSpacing();
    m_icon->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    row->addWidget(m_text, 1, Qt::AlignTop);
    // The height is the line spacing rounded up (a spacing of 15.6 gives 16), so the symbol's box
    // spans exactly the first line.
    m_icon->setFixedHeight(int(std::ceil(firstLine)));
}

} // namespace marlek
