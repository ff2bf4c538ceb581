/*
 * Gives the panel's invisible controls their behaviour. A left-button press, the moves after it
 * and its release become dragChanged and dragEnded, while the space bar and the accessible press
 * action become triggered. A focus ring is drawn only for keyboard focus. An accessibility
 * factory, installed on the first construction, presents each HitArea as a selectable button, and
 * setSelected tells assistive technology when that flag changes.
 */
#include "ui/panel/HitArea.h"

#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace marlek {

namespace {

// The accessible element of a hit area: a button with the widget's accessible name and tooltip,
// selected when the owner says so, pressed through the owner's action.
class HitAreaAccessible : public QAccessibleWidget {
public:
    explicit HitAreaAccessible(HitArea* area)
        : QAccessibleWidget(area, QAccessible::Button) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        // Read from the owner at each query; setSelected only announces that it changed.
        state.selected = area()->isSelected();
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString& actionName) override {
        if (actionName == pressAction() && area()->isEnabled())
            area()->trigger();
    }

private:
    HitArea* area() const { return static_cast<HitArea*>(widget()); }
};

QAccessibleInterface* hitAreaFactory(const QString& className, QObject* object) {
    Q_UNUSED(className);
    // Returning null for any other object leaves it to Qt's other factories.
    if (auto* area = qobject_cast<HitArea*>(object))
        return new HitAreaAccessible(area);
    return nullptr;
}

} // namespace

HitArea::HitArea(QWidget* parent)
    : QWidget(parent) {
    // A function-local static is initialised once per process, so the factory is installed exactly
    // once however many areas are made.
    static const bool installed = (QAccessible::installFactory(hitAreaFactory), true);
    Q_UNUSED(installed);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_NoSystemBackground);
}

bool HitArea::hits(const QPointF& point) const {
    return rect().contains(point.toPoint());
}

void HitArea::setSelected(bool selected) {
    if (selected == m_selected)
        return;
    m_selected = selected;
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void HitArea::mousePressEvent(QMouseEvent* event) {
    // An ignored press goes on to the parent; on the machine panel that parent starts a window
    // move.
    if (event->button() != Qt::LeftButton || !hits(event->position())) {
        event->ignore();
        return;
    }
    // m_held gates moves and the release, so a drag that began elsewhere emits nothing here.
    m_held = true;
    Q_EMIT dragChanged(event->position());
}

void HitArea::mouseMoveEvent(QMouseEvent* event) {
    if (!m_held) {
        event->ignore();
        return;
    }
    Q_EMIT dragChanged(event->position());
}

void HitArea::mouseReleaseEvent(QMouseEvent* event) {
    // Another button's release leaves the drag held, so the left button's later release still ends
    // it.
    if (!m_held || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_held = false;
    Q_EMIT dragEnded(event->position());
}

void HitArea::mouseDoubleClickEvent(QMouseEvent* event) {
    // A second click is one more press, not a gesture of its own.
    mousePressEvent(event);
}

void HitArea::keyPressEvent(QKeyEvent* event) {
    // Auto-repeat is excluded, so holding the space bar triggers only once.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && !event->isAutoRepeat()) {
        trigger();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HitArea::focusInEvent(QFocusEvent* event) {
    // A click or programmatic focus gives no ring; only Tab and Shift+Tab do.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    update();
    QWidget::focusInEvent(event);
}

void HitArea::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    update();
    QWidget::focusOutEvent(event);
}

void HitArea::paintFocusRing(QPainter& painter, const QPainterPath& shape) const {
    if (!hasFocus() || !m_keyboardFocus)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.75f), 1.5));
    painter.drawPath(shape);
    painter.restore();
}

} // namespace marlek
