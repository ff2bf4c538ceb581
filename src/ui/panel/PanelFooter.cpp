/*
 * Builds the footer column: an engine row (symbol, line, stretch, reopen link) above a notice
 * label, both shadowed and fixed at the footer width. The setters write into the child widgets.
 * relayout, called after construction and on each notice change, sizes the column to its layout's
 * height and keeps it centred on kFooterCentre. m_noticeText holds the whole notice, while the
 * label shows a shortened copy.
 */
#include "ui/panel/PanelFooter.h"

#include "core/Lang.h"
#include "ui/kit/Colors.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/SymbolView.h"
#include "ui/panel/PanelGeometry.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace marlek {

namespace {

constexpr qreal kEngineSize = 11;
constexpr qreal kNoticeSize = 10.5;

QColor grey(double white, double alpha = 1) {
    return QColor::fromRgbF(float(white), float(white), float(white), float(alpha));
}

// Text that reads as a link on the dark strip, underlined under the pointer.
class LinkButton : public QAbstractButton {
public:
    explicit LinkButton(QWidget* parent)
        : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
        setFont(Fonts::system(kEngineSize, QFont::Medium));
    }

    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        // The hint is the text's advance plus 2, one line high.
        return QSizeF(metrics.horizontalAdvance(text()) + 2, metrics.height()).toSize();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont shown = font();
        // Keyboard focus underlines the link just as the pointer does.
        shown.setUnderline(underMouse() || hasFocus());
        painter.setFont(shown);
        painter.setPen(isDown() ? linkColor().darker(130) : linkColor());
        painter.drawText(rect(), Qt::AlignRight | Qt::AlignVCenter, text());
    }

private:
    static QColor linkColor() { return QColor::fromRgbF(0.42f, 0.68f, 1.0f); }
};

void addShadow(QWidget* widget) {
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.6f));
    shadow->setBlurRadius(2);
    shadow->setOffset(0, 1);
    widget->setGraphicsEffect(shadow);
}

} // namespace

PanelFooter::PanelFooter(QWidget* parent)
    : QWidget(parent)
    , m_symbol(new SymbolView(QString(), kEngineSize, grey(0.78)))
    , m_engine(new QLabel)
    , m_reopen(new LinkButton(nullptr))
    , m_notice(new QLabel) {
    // The children are made without parents, and adding them to the layouts reparents them into
    // engineRow and this footer.
    auto* engineRow = new QWidget;
    auto* row = new QHBoxLayout(engineRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addWidget(m_engine, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_reopen, 0, Qt::AlignVCenter);
    m_engine->setFont(Fonts::system(kEngineSize, QFont::Medium));
    setTextColor(m_engine, grey(0.78));
    addShadow(engineRow);

    m_notice->setFont(Fonts::system(kNoticeSize, QFont::Medium));
    setTextColor(m_notice, SystemColors::orange());
    addShadow(m_notice);
    m_notice->hide();
    // Both optional parts start hidden, and only setNotice and setReopenCount show them.
    m_reopen->hide();
    connect(m_reopen, &QAbstractButton::clicked, this, &PanelFooter::reopenClicked);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(engineRow);
    column->addWidget(m_notice);
    setFixedWidth(int(PanelGeometry::kFooterWidth));
    // Runs last, so the first position uses the column's height with the notice hidden.
    relayout();
}

void PanelFooter::setEngine(const QString& symbol, const QString& text) {
    m_symbol->setSymbol(symbol);
    m_engine->setText(text);
}

void PanelFooter::setReopenCount(std::optional<int> count) {
    // With no count the previous text stays, and the accessible name copies it.
    if (count)
        m_reopen->setText(L("恢復剛剛關掉的 %@ 個", *count));
    m_reopen->setAccessibleName(m_reopen->text());
    // Skips setVisible when the link already matches, for example when it is hidden and given
    // none. No relayout follows here.
    if (m_reopen->isHidden() == !count.has_value())
        return;
    m_reopen->setVisible(count.has_value());
}

void PanelFooter::setNotice(const std::optional<QString>& notice) {
    // Equal optionals (both empty, or the same text) change nothing and skip the relayout.
    if (notice == m_noticeText)
        return;
    m_noticeText = notice;
    if (notice) {
        m_notice->setText(
            QFontMetricsF(m_notice->font()).elidedText(*notice, Qt::ElideRight, PanelGeometry::kFooterWidth));
        m_notice->setToolTip(*notice);
    }
    m_notice->setVisible(notice.has_value());
    relayout();
}

QString PanelFooter::engineSymbol() const {
    return m_symbol->symbol();
}

QString PanelFooter::engineText() const {
    return m_engine->text();
}

std::optional<QString> PanelFooter::shownNotice() const {
    if (m_notice->isHidden())
        return std::nullopt;
    return m_noticeText;
}

// The column keeps its centre on the footer strip whether it holds one row or two.
void PanelFooter::relayout() {
    // Example: a layout height of 30 puts the top-left at (40, 635), since 220 - 360/2 = 40 and
    // 650 - 15 = 635.
    const int height = layout()->sizeHint().height();
    resize(int(PanelGeometry::kFooterWidth), height);
    move(QPointF(PanelGeometry::kFooterCentre.x() - PanelGeometry::kFooterWidth / 2,
                 PanelGeometry::kFooterCentre.y() - height / 2.0)
             .toPoint());
}

} // namespace marlek
