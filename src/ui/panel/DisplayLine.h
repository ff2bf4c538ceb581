#pragma once

#include <QString>
#include <QWidget>

namespace marlek {

// The panel's one-line amber display: its text at the left, inset 10, on one line (cut off with
// an ellipsis when longer), in the interface font at 12, medium, with an amber glow under it. It
// draws only the text (the glass is artwork) and never takes the pointer. The text can be dimmed
// as a whole, glow included, as the thinking pulse does.
class DisplayLine : public QWidget {
    Q_OBJECT
public:
    static constexpr int inset = 10;

    explicit DisplayLine(QWidget* parent);

    QString text() const { return m_text; }
    void setText(const QString& text);
    double textOpacity() const { return m_opacity; }
    void setTextOpacity(double opacity);
    // The text as it fits: cut off with an ellipsis when it is wider than the line.
    QString shownText() const;

    static QFont font();
    // The glow the display's content casts (also used on the note field that takes its place).
    static void addGlow(QWidget* widget);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    double m_opacity = 1;
};

} // namespace marlek
