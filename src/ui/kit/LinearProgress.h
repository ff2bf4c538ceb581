#pragma once

#include <QColor>
#include <QWidget>

namespace marlek {

// A thin progress bar: a faint track with the filled share in a tint (the red accent unless told
// otherwise), rounded at both ends. As wide as its frame gives it; set a fixed width for a bar of
// a given length.
class LinearProgress : public QWidget {
    Q_OBJECT
public:
    static constexpr int thickness = 6;

    explicit LinearProgress(QWidget* parent = nullptr);

    // The share shown, 0 to 1 (held to that range).
    double value() const { return m_value; }
    void setValue(double value);
    QColor tint() const { return m_tint; }
    void setTint(const QColor& tint);

    QSize sizeHint() const override { return {160, thickness}; }
    QSize minimumSizeHint() const override { return {thickness * 2, thickness}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_value = 0;
    QColor m_tint;
};

} // namespace marlek
