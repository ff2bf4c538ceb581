#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class QAbstractButton;
class QLabel;

namespace marlek {

class SymbolView;

// The panel's footer, a column 360 wide centred on (220, 650) with 4 between its rows:
//   the engine row: the engine's symbol, its line, and at the right the link that reopens the
//     apps the last run quit (when the panel offers it); interface font 11, medium, white 0.78;
//   the notice row, only while there is a notice: one line in orange at 10.5, cut off when longer.
// Both rows cast a small dark shadow so that they read on the dark strip. Presses anywhere but on
// the link go on to the panel.
class PanelFooter : public QWidget {
    Q_OBJECT
public:
    explicit PanelFooter(QWidget* parent);

    void setEngine(const QString& symbol, const QString& text);
    // The reopen link with the number of apps it reopens, or none to hide it.
    void setReopenCount(std::optional<int> count);
    void setNotice(const std::optional<QString>& notice);

    QString engineSymbol() const;
    QString engineText() const;
    QAbstractButton* reopenLink() const { return m_reopen; }
    // The notice as shown, or none while the row is hidden.
    std::optional<QString> shownNotice() const;

Q_SIGNALS:
    void reopenClicked();

private:
    void relayout();

    SymbolView* m_symbol;
    QLabel* m_engine;
    QAbstractButton* m_reopen;
    QLabel* m_notice;
    std::optional<QString> m_noticeText;
};

} // namespace marlek
