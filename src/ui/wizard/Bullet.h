#pragma once

#include <QString>
#include <QWidget>

namespace marlek {

class SymbolView;
class WrappingLabel;

// One point of a list in the wizard: a red symbol in a 20 wide column, then the text (13, white
// at 85%) wrapping onto as many lines as it needs, never cut off. Texts come translated.
class Bullet : public QWidget {
    Q_OBJECT
public:
    Bullet(const QString& icon, const QString& text, QWidget* parent = nullptr);

    WrappingLabel* textLabel() const { return m_text; }

private:
    SymbolView* m_icon;
    WrappingLabel* m_text;
};

} // namespace marlek
