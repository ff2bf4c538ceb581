#pragma once

#include "ui/kit/FocusRingButton.h"

namespace marlek {

// A check box whose label is any view: the box at the leading edge, the label beside it taking the
// rest of the width (a text that wraps, a row with an icon and a badge...). A click anywhere on
// the row toggles it, as on a check box's label; clicked(bool) and toggled(bool) as for any
// button. The box is centred on the label's height, or on its first line of text when the label
// wraps (`Qt::AlignTop`).
class CheckRow : public FocusRingButton {
    Q_OBJECT
public:
    static constexpr int boxSize = 14;
    static constexpr int gap = 8;

    explicit CheckRow(QWidget* label, Qt::Alignment boxAlignment = Qt::AlignVCenter,
                      QWidget* parent = nullptr);

    QWidget* label() const { return m_label; }
    // The box, in the row's coordinates.
    QRect boxRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    QWidget* m_label;
    Qt::Alignment m_boxAlignment;
};

} // namespace marlek
