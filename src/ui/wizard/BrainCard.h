#pragma once

#include "ui/kit/FocusRingButton.h"

#include <QString>
#include <optional>

namespace marlek {

class Badge;
class SymbolView;
class WrappingLabel;

// A selectable card for one AI engine in the wizard: the engine's symbol, its title (at most two
// lines, with an optional red badge after it), a detail text that wraps without limit, and a radio
// mark at the trailing edge. The whole card is one button: a click anywhere on it emits clicked()
// (the card does not select itself; its owner decides and calls setSelected). It takes the full
// width offered to it. Texts come translated.
class BrainCard : public FocusRingButton {
    Q_OBJECT
public:
    BrainCard(bool selected, const QString& icon, const QString& title, const QString& detail,
              std::optional<QString> badge, QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    void setIcon(const QString& icon);
    void setTitle(const QString& title);
    void setDetail(const QString& detail);
    void setBadge(std::optional<QString> badge);

    WrappingLabel* titleLabel() const { return m_title; }
    WrappingLabel* detailLabel() const { return m_detail; }
    Badge* badge() const { return m_badge; } // hidden when the card has no badge

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applySelection();

    bool m_selected;
    SymbolView* m_icon;
    QWidget* m_titleLine = nullptr; // the title with the badge after it
    WrappingLabel* m_title;
    Badge* m_badge;
    WrappingLabel* m_detail;
    SymbolView* m_radio;
};

} // namespace marlek
