#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <optional>

class QVBoxLayout;
class QWidget;

namespace marlek {

class WrappingLabel;

// The column of one wizard step: 28 of padding left, right and below, the step's spacing between
// every two items (flexible spaces included, which count as items), and one alignment for the
// items unless an item is given its own. Fixed spaces (a title's space above it) come on top of
// the spacing only where they stand between two items.
class StepColumn {
public:
    static constexpr int sidePadding = 28;
    static constexpr int bottomPadding = 28;

    StepColumn(QWidget* page, int spacing, Qt::Alignment alignment);

    QVBoxLayout* layout() const { return m_layout; }

    // Adds a widget at the end; no alignment (Qt::Alignment()) stretches it to the full width.
    template <typename W>
    W* add(W* widget, std::optional<Qt::Alignment> alignment = std::nullopt) {
        addWidget(widget, alignment);
        return widget;
    }
    void addWidget(QWidget* widget, std::optional<Qt::Alignment> alignment = std::nullopt);
    // A fixed space; no spacing is added on its sides.
    void addSpace(int points);
    // Space that grows to fill what the column does not need.
    QWidget* addFlexibleSpace();
    // A text that wraps onto as many lines as the column's width needs.
    WrappingLabel* addText(const QString& text, qreal size, QFont::Weight weight, const QColor& color,
                           std::optional<Qt::Alignment> alignment = std::nullopt);

private:
    QVBoxLayout* m_layout;
    Qt::Alignment m_alignment;
};

// A text of the wizard: the given size, weight and colour, wrapping onto as many lines as it
// needs, its lines aligned as told.
WrappingLabel* wizardText(const QString& text, qreal size, QFont::Weight weight, const QColor& color,
                          Qt::Alignment lines = Qt::AlignHCenter);

} // namespace marlek
