#include "ui/wizard/StepStack.h"

#include <QPainter>
#include <QResizeEvent>

namespace marlek {

StepStack::StepStack(QWidget* parent)
    : QWidget(parent) {
    m_transition.setStartValue(0.0);
    m_transition.setEndValue(1.0);
    connect(&m_transition, &QVariantAnimation::valueChanged, this, [this] {
        // The new page may change while it comes in (a progress bar moving): take it again.
        if (m_page && isMoving())
            m_incoming = m_page->grab();
        update();
    });
    connect(&m_transition, &QVariantAnimation::finished, this, &StepStack::finish);
}

void StepStack::setPage(QWidget* page, const QEasingCurve& curve, int milliseconds) {
    if (isMoving()) {
        m_transition.stop();
        finish();
    }
    QWidget* old = m_page;
    m_page = page;
    page->setParent(this);
    page->setGeometry(rect());
    // The old page may be the one whose button asked for the change: it goes once that click has
    // been handled.
    const auto dispose = [](QWidget* page) {
        if (!page)
            return;
        page->hide();
        page->deleteLater();
    };
    if (!old || milliseconds <= 0) {
        dispose(old);
        page->show();
        return;
    }
    m_outgoing = old->grab();
    dispose(old);
    // The page is laid out and drawn while hidden, so that only the pictures show until it is in
    // place.
    page->hide();
    m_incoming = page->grab();
    m_transition.setEasingCurve(curve);
    m_transition.setDuration(milliseconds);
    m_transition.setCurrentTime(0);
    m_transition.start();
    update();
}

double StepStack::progress() const {
    return isMoving() ? m_transition.currentValue().toDouble() : 1.0;
}

double StepStack::incomingOffset() const {
    return (1 - progress()) * width();
}

void StepStack::finish() {
    m_outgoing = QPixmap();
    m_incoming = QPixmap();
    if (m_page)
        m_page->show();
    update();
}

void StepStack::resizeEvent(QResizeEvent* event) {
    if (m_page)
        m_page->setGeometry(QRect(QPoint(), event->size()));
    QWidget::resizeEvent(event);
}

void StepStack::paintEvent(QPaintEvent*) {
    if (!isMoving())
        return;
    QPainter painter(this);
    const double t = progress();
    painter.setOpacity(1 - t);
    painter.drawPixmap(QPointF(0, 0), m_outgoing);
    const double offset = incomingOffset();
    painter.setOpacity(t);
    painter.drawPixmap(QPointF(layoutDirection() == Qt::RightToLeft ? -offset : offset, 0), m_incoming);
}

} // namespace marlek
