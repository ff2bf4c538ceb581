#pragma once

#include <QString>
#include <QWidget>

namespace marlek {

// The check-up's score: a ring 150 across with a 12 wide line, faint white all round and the
// red accent over the share score / 100, from the top clockwise with round ends; in its middle
// the score (40, heavy) over the tier line (13, semibold, white at 70%). The line is centred on
// the circle, so it reaches 6 beyond the 150: the widget is that much larger on every side.
class ScoreRing : public QWidget {
    Q_OBJECT
public:
    static constexpr int diameter = 150;
    static constexpr int lineWidth = 12;
    // How far the line reaches beyond the circle's frame.
    static constexpr int overhang = lineWidth / 2;

    ScoreRing(int score, const QString& tierLine, QWidget* parent = nullptr);

    int score() const { return m_score; }
    QString tierLine() const { return m_tierLine; }

    // The share of the ring drawn red: score / 100, limited to 0 to 1.
    double trim() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_score;
    QString m_tierLine;
};

} // namespace marlek
