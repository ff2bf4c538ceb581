/*
 * A card button made of a symbol, a title line, a detail label and a radio symbol set in one row.
 * Every part ignores the mouse, so clicks reach the FocusRingButton underneath. The private
 * TitleLine widget places the title and puts the badge right after it. The card's size hints and
 * height-for-width all come from its layout, so the wrapping labels decide its height. Selection
 * changes only colours, the radio symbol, and the fill and border drawn in paintEvent. setTitle
 * and setBadge relayout the title line because its size depends on both.
 */
#include "ui/wizard/BrainCard.h"

#include "ui/kit/Colors.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/SymbolView.h"
#include "ui/kit/WrappingLabel.h"
#include "ui/wizard/Badge.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

namespace marlek {

namespace {

// The card's first line: the title, wrapping onto a second line when it must, and the badge right
// after the title's widest line, centred on the title's height. A box layout would give the title
// the whole width it lets it have, and the badge would stand apart from a wrapped title.
class TitleLine : public QWidget {
public:
    // Pixels between the end of the title's widest line and the badge.
    static constexpr int gap = 6;

    TitleLine(WrappingLabel* title, Badge* badge)
        : m_title(title)
        , m_badge(badge) {
        // The title and the badge start as children of the card. Here they become children of this
        // widget, which places them by hand in place() rather than through a layout.
        title->setParent(this);
        badge->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // With height-for-width set in the policy, the enclosing layout asks heightForWidth when
        // the title wraps.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Texts and the badge's presence changed.
    void relayout() {
        updateGeometry();
        place();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // The title gets the width left once the badge's space is taken away. For example, a width
        // of 300 and a 60-wide badge leave 300 − 66 = 234 for the title. The result is whichever
        // is taller, the wrapped title or the badge (0 when the badge is hidden).
        return std::max(m_title->heightForWidth(titleWidth(width)),
                        badgeShown() ? m_badge->sizeHint().height() : 0);
    }
    QSize sizeHint() const override {
        // The preferred width is the title on one line plus the badge and its gap.
        const int width = m_title->sizeHint().width() + badgeSpace();
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override {
        const int width = m_title->minimumSizeHint().width() + badgeSpace();
        return {width, heightForWidth(width)};
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    bool badgeShown() const { return !m_badge->isHidden(); }
    int badgeSpace() const { return badgeShown() ? m_badge->sizeHint().width() + gap : 0; }
    // The floor of 1 keeps the title's width positive even when the badge needs more than the
    // whole width.
    int titleWidth(int width) const { return std::max(1, width - badgeSpace()); }

    void place() {
        const int available = titleWidth(width());
        // The title is sized to the width it actually uses, so the badge follows a wrapped title's
        // widest line instead of the far edge.
        const int used = m_title->usedWidth(available);
        const int titleHeight = m_title->heightForWidth(available);
        // The title is centred vertically; it is only off-centre when the badge is taller than the
        // title.
        m_title->setGeometry(0, (height() - titleHeight) / 2, used, titleHeight);
        if (badgeShown()) {
            const QSize badge = m_badge->sizeHint();
            // The badge starts one gap after the title's used width and is centred on the line's
            // height.
            m_badge->setGeometry(used + gap, (height() - badge.height()) / 2, badge.width(), badge.height());
        }
    }

    WrappingLabel* m_title;
    Badge* m_badge;
};

} // namespace

BrainCard::BrainCard(bool selected, const QString& icon, const QString& title, const QString& detail,
                     std::optional<QString> badge, QWidget* parent)
    : FocusRingButton(parent)
    , m_selected(selected)
    , m_icon(new SymbolView(icon, 18, SystemColors::secondaryText(), this))
    , m_title(new WrappingLabel(title, this))
    , m_badge(new Badge(badge.value_or(QString()), stopRed(), this))
    , m_detail(new WrappingLabel(detail, this))
    , m_radio(new SymbolView(QStringLiteral("circle"), 15, SystemColors::secondaryText(), this)) {
    // Tab focus only: a mouse click does not move keyboard focus onto the card.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred, QSizePolicy::PushButton));
    // The button text is set to the title for its name; paintEvent never draws it.
    setText(title);
    setAccessibleDescription(detail);

    m_icon->setFrameWidth(26);
    m_title->setFont(Fonts::system(13, QFont::DemiBold));
    m_title->setMaximumLineCount(2);
    // Without a badge the Badge widget still exists, with empty text, but hidden.
    m_badge->setVisible(badge.has_value());
    m_detail->setFont(Fonts::system(11));
    setTextColor(m_detail, SystemColors::secondaryText());
    setTextColor(m_title, Qt::white);

    // The parts only show; the card takes every click.
    for (QWidget* part :
         {static_cast<QWidget*>(m_icon), static_cast<QWidget*>(m_title), static_cast<QWidget*>(m_badge),
          static_cast<QWidget*>(m_detail), static_cast<QWidget*>(m_radio)})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Created after the title and the badge exist, because it takes both of them over.
    m_titleLine = new TitleLine(m_title, m_badge);
    m_titleLine->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(m_titleLine);
    column->addWidget(m_detail);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    // Stretch 1 gives the column all the width between the icon and the radio, which stay at their
    // own size.
    row->addLayout(column, 1);
    row->addWidget(m_radio, 0, Qt::AlignTop);
    // Sets the colours and the radio symbol for the starting selection, since setSelected returns
    // early when nothing changes.
    applySelection();
}

void BrainCard::setSelected(bool selected) {
    if (selected == m_selected)
        return;
    m_selected = selected;
    applySelection();
}

void BrainCard::applySelection() {
    m_icon->setColor(m_selected ? stopRed() : SystemColors::secondaryText());
    m_radio->setSymbol(m_selected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"));
    m_radio->setColor(m_selected ? stopRed() : SystemColors::secondaryText());
    update();
}

void BrainCard::setIcon(const QString& icon) {
    m_icon->setSymbol(icon);
}

void BrainCard::setTitle(const QString& title) {
    m_title->setText(title);
    setText(title);
    static_cast<TitleLine*>(m_titleLine)->relayout();
}

void BrainCard::setDetail(const QString& detail) {
    m_detail->setText(detail);
    setAccessibleDescription(detail);
}

void BrainCard::setBadge(std::optional<QString> badge) {
    m_badge->setText(badge.value_or(QString()));
    m_badge->setVisible(badge.has_value());
    static_cast<TitleLine*>(m_titleLine)->relayout();
}

QSize BrainCard::sizeHint() const {
    // The card's sizes come from its layout, so margins of 12 and the wrapped texts are included.
    return layout()->sizeHint();
}

QSize BrainCard::minimumSizeHint() const {
    return layout()->minimumSize();
}

bool BrainCard::hasHeightForWidth() const {
    return true;
}

int BrainCard::heightForWidth(int width) const {
    return layout()->totalHeightForWidth(width);
}

void BrainCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(box, 12, 12);
    // Fill alpha is 0.04 when unselected and 0.09 when selected, plus 0.04 while pressed; a
    // pressed selected card gets 0.13.
    qreal fill = m_selected ? 0.09 : 0.04;
    if (isDown())
        fill += 0.04;
    painter.fillPath(shape, QColor::fromRgbF(1, 1, 1, float(fill)));
    // The border lies inside the edge: a 1.5 line centred 0.75 in.
    const qreal inset = 0.75;
    QPainterPath border;
    // The radius shrinks by the inset as well, so the border's curve follows the curve of the
    // fill.
    border.addRoundedRect(box.adjusted(inset, inset, -inset, -inset), 12 - inset, 12 - inset);
    // The red selection border takes the place of the focus ring; a selected card with focus shows
    // only the red border.
    if (m_selected) {
        QColor red = stopRed();
        red.setAlphaF(0.7f);
        painter.setPen(QPen(red, 1.5));
        painter.drawPath(border);
    } else if (showsFocusRing()) {
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.35f), 1.5));
        painter.drawPath(border);
    }
}

} // namespace marlek
