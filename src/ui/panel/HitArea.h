#pragma once

#include <QAccessible>
#include <QPointF>
#include <QWidget>

class QPainterPath;

namespace marlek {

// An invisible control laid over a control painted in the panel's artwork: the red button, a
// lamp, a scenario switch, the gear. The pointer, the keyboard and assistive technology all act
// through it. It reports the primary button's drag (press and moves: dragChanged; release:
// dragEnded, in its own coordinates) and leaves what they mean to its owner; a press outside
// `hits()` is not its own and goes on to the widget underneath. Its accessible element is one
// button with a name, optionally marked selected, whose default action (and the space bar while
// it has the focus) emits `triggered`.
class HitArea : public QWidget {
    Q_OBJECT
public:
    explicit HitArea(QWidget* parent);

    // Whether a point (in the widget's coordinates) belongs to the control; everything by default.
    virtual bool hits(const QPointF& point) const;

    bool isHeld() const { return m_held; }

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

    // What the accessible element's default action does: emits triggered.
    void trigger() { Q_EMIT triggered(); }

Q_SIGNALS:
    void dragChanged(QPointF position);
    void dragEnded(QPointF position);
    void triggered();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

    // A ring round `shape` while the keyboard has brought the focus here; nothing otherwise (a
    // click gives no ring).
    void paintFocusRing(QPainter& painter, const QPainterPath& shape) const;

private:
    bool m_held = false;
    bool m_selected = false;
    bool m_keyboardFocus = false;
};

} // namespace marlek
