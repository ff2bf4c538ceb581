#pragma once

#include <QWidget>

namespace marlek {

// A small picture of the red button for the wizard's first and last steps: a glossy red disc
// filling the square the caller gives it (setFixedSize), with a red glow below it that spills
// outside that square as a shadow does. It is a picture only: clicks do nothing.
class MiniButton : public QWidget {
    Q_OBJECT
public:
    explicit MiniButton(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {130, 130}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace marlek
