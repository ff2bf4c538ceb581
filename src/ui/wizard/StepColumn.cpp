#include "ui/wizard/StepColumn.h"

#include "ui/kit/Colors.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/WrappingLabel.h"

#include <QVBoxLayout>
#include <QWidget>

namespace marlek {

StepColumn::StepColumn(QWidget* page, int spacing, Qt::Alignment alignment)
    : m_layout(new QVBoxLayout(page))
    , m_alignment(alignment) {
    m_layout->setContentsMargins(sidePadding, 0, sidePadding, bottomPadding);
    // Qt leaves the spacing out around fixed spaces and hidden items, which is what the steps
    // want; a flexible space is a widget and so gets it on both sides.
    m_layout->setSpacing(spacing);
}

void StepColumn::addWidget(QWidget* widget, std::optional<Qt::Alignment> alignment) {
    m_layout->addWidget(widget, 0, alignment.value_or(m_alignment));
    // A widget added to a page on show would otherwise appear only at the next turn of the event
    // loop, and until then its button would not take the Return key.
    widget->show();
}

void StepColumn::addSpace(int points) {
    m_layout->addSpacing(points);
}

QWidget* StepColumn::addFlexibleSpace() {
    auto* space = new QWidget;
    space->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    space->setMinimumSize(0, 0);
    space->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_layout->addWidget(space, 1);
    space->show();
    return space;
}

WrappingLabel* StepColumn::addText(const QString& text, qreal size, QFont::Weight weight, const QColor& color,
                                   std::optional<Qt::Alignment> alignment) {
    const Qt::Alignment placed = alignment.value_or(m_alignment);
    WrappingLabel* label =
        wizardText(text, size, weight, color, placed & Qt::AlignLeft ? Qt::AlignLeft : Qt::AlignHCenter);
    addWidget(label, placed);
    return label;
}

WrappingLabel* wizardText(const QString& text, qreal size, QFont::Weight weight, const QColor& color,
                          Qt::Alignment lines) {
    auto* label = new WrappingLabel(text);
    label->setFont(Fonts::system(size, weight));
    label->setAlignment(lines);
    setTextColor(label, color);
    return label;
}

} // namespace marlek
