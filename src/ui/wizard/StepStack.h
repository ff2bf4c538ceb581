#pragma once

#include <QEasingCurve>
#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace marlek {

// Shows one page at a time, filling the whole widget, and animates a change of page: the new page
// comes in from the trailing edge while it fades in, and the old one fades out where it stands.
//
// While the change runs, both pages are drawn as pictures (the old one as it was when it left,
// the new one as it is at each frame), so every frame costs two drawn images, and neither page
// takes clicks or keys until its motion has ended.
class StepStack : public QWidget {
    Q_OBJECT
public:
    explicit StepStack(QWidget* parent = nullptr);

    QWidget* page() const { return m_page; }

    // Puts `page` in place of the current page, which is hidden and deleted later. With no page
    // before, or a
    // duration of 0, at once; otherwise with the motion `curve` over `milliseconds`. A change that
    // comes while another is moving first ends that one.
    void setPage(QWidget* page, const QEasingCurve& curve, int milliseconds);

    // The change under way; tests drive it with setCurrentTime.
    QVariantAnimation& transition() { return m_transition; }
    // Under way until the change has ended: a paused change is still drawn at its point.
    bool isMoving() const { return m_transition.state() != QAbstractAnimation::Stopped; }

    // At the current point of the motion: how far the new page stands from its place, towards the
    // trailing edge, and the opacity of each page.
    double incomingOffset() const;
    double incomingOpacity() const { return progress(); }
    double outgoingOpacity() const { return 1 - progress(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double progress() const;
    void finish();

    QPointer<QWidget> m_page;
    QPixmap m_outgoing;
    QPixmap m_incoming;
    QVariantAnimation m_transition;
};

} // namespace marlek
