/*
 * Builds the grouped settings page. SettingsForm scrolls a page whose vertical layout ends in a
 * stretch, and each addSection inserts a FormSection above that stretch. A FormSection is an
 * optional header over a RowBox. Every row added to the box wraps its content in a padded row
 * widget in the box's inner layout, and the box paints its own rounded background and the
 * separators between shown rows. formButton gives the window's buttons their font and extra width.
 */
#include "ui/settings/SettingsForm.h"

#include "ui/kit/Colors.h"
#include "ui/kit/Fonts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace marlek {

namespace {

// kRowPaddingX also sets where separators start and, less two, the header's indent, so headers and
// lines stay level with the row content.
constexpr int kRadius = 8;
constexpr int kRowPaddingX = 12;
constexpr int kRowPaddingY = 6;

QLabel* formLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Fonts::body());
    return label;
}

} // namespace

SettingsForm::SettingsForm(QWidget* parent)
    : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    m_sections = new QVBoxLayout(page);
    m_sections->setContentsMargins(16, 10, 16, 12);
    m_sections->setSpacing(12);
    // The stretch stays last. With two sections the layout holds 3 items, and the next section
    // goes in at index 2, which keeps the sections packed at the top.
    m_sections->addStretch(1);
    setWidget(page);
    viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
}

FormSection* SettingsForm::addSection(const QString& header) {
    auto* section = new FormSection(header);
    m_sections->insertWidget(m_sections->count() - 1, section);
    return section;
}

RowBox::RowBox(QWidget* parent)
    : QWidget(parent)
    , m_rows(new QVBoxLayout) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    column->addLayout(m_rows);
    // This stretch sits below the rows, so they stay at the top when the box is taller than they
    // are, as in the protection tab, where the box fills the scroller.
    column->addStretch(1);
}

QWidget* RowBox::insertRow(int index, QWidget* content) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(kRowPaddingX, kRowPaddingY, kRowPaddingX, kRowPaddingY);
    layout->addWidget(content);
    m_rows->insertWidget(index, row);
    return row;
}

QWidget* RowBox::addRow(QWidget* content) {
    return insertRow(m_rows->count(), content);
}

int RowBox::rowCount() const {
    return m_rows->count();
}

void RowBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the one-pixel outline falls on whole pixels inside the widget: for
    // a width of 200 the box runs from 0.5 to 199.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(box, kRadius, kRadius);
    painter.fillPath(outline, palette().color(QPalette::Base));
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.12f);
    painter.setPen(QPen(edge, 1));
    painter.drawPath(outline);

    // A hairline under every shown row but the last, inset from the leading edge.
    QList<const QWidget*> shown;
    for (int i = 0; i < m_rows->count(); ++i) {
        const QWidget* row = m_rows->itemAt(i)->widget();
        if (row && !row->isHidden())
            shown.append(row);
    }
    edge.setAlphaF(0.09f);
    painter.setPen(QPen(edge, 1));
    // i + 1 < size skips the last row, and with no shown rows the loop does not run.
    for (qsizetype i = 0; i + 1 < shown.size(); ++i) {
        // bottom() is the row's last pixel row, so adding 0.5 draws on it: a row at y 0 that is 32
        // high gets its line at 31.5.
        const qreal y = shown[i]->geometry().bottom() + 0.5;
        painter.drawLine(QPointF(kRowPaddingX, y), QPointF(width() - 1, y));
    }
}

FormSection::FormSection(const QString& header, QWidget* parent)
    : QWidget(parent)
    , m_box(new RowBox(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    if (!header.isEmpty()) {
        m_header = new QLabel(header, this);
        m_header->setTextFormat(Qt::PlainText);
        m_header->setFont(Fonts::system(12, QFont::DemiBold));
        m_header->setContentsMargins(kRowPaddingX - 2, 0, 0, 0);
        m_header->setWordWrap(true);
        column->addWidget(m_header);
    }
    column->addWidget(m_box);
}

QWidget* FormSection::addRow(const QString& label, QWidget* value, Qt::Alignment labelAlignment) {
    auto* content = new QWidget;
    auto* layout = new QHBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    QLabel* key = formLabel(label);
    layout->addWidget(key, 0, labelAlignment | Qt::AlignLeft);
    // A value that wants the width takes all that is left; any other keeps to the trailing edge.
    if (value->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag) {
        // A line edit, expanding by default, lands here, while a push button, whose policy has no
        // expand flag, takes the else branch.
        layout->addWidget(value, 1);
    } else {
        layout->addStretch(1);
        layout->addWidget(value, 0, Qt::AlignVCenter | Qt::AlignRight);
    }
    return addRow(content);
}

QLabel* FormSection::addTextRow(const QString& label, const QString& value) {
    QLabel* text = formLabel(value);
    text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Selectable so the shown value can be copied.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(text, SystemColors::secondaryText(palette()));
    addRow(label, text);
    return text;
}

QPushButton* formButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(Fonts::body());
    // The 24 pixels beyond the text's size hint leave room round the title and for a menu's arrow.
    button->setMinimumWidth(button->sizeHint().width() + 24);
    return button;
}

} // namespace marlek
