#include "ui/shell/MainWindow.h"

#include "app/AppModel.h"

#include <QEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <utility>

namespace marlek {

MainWindow::MainWindow(AppModel& model, ContentFactory wizard, ContentFactory panel)
    : m_model(model)
    , m_wizard(std::move(wizard))
    , m_panel(std::move(panel)) {
    setObjectName(identifier);
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setContent(m_model.settings().onboarded);
    // After the write that changed it has reached everyone: the wizard that marked the settings
    // onboarded is still inside its own handler, and the new content's first showing writes the
    // settings again (the demo switch).
    connect(&m_model, &AppModel::settingsChanged, this, &MainWindow::follow, Qt::QueuedConnection);
}

void MainWindow::follow() {
    const bool onboarded = m_model.settings().onboarded;
    if (onboarded != m_showsPanel)
        setContent(onboarded);
}

void MainWindow::setContent(bool panel) {
    const Content made = panel ? m_panel(m_model) : m_wizard(m_model);
    const bool wasVisible = isVisible();
    if (m_content) {
        m_content->removeEventFilter(this);
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = made.widget;
    m_showsPanel = panel;
    m_content->setParent(this);
    m_content->installEventFilter(this);
    layout()->addWidget(m_content);
    const QSize size = m_content->minimumSize().isNull() ? m_content->sizeHint() : m_content->minimumSize();
    // A minimised window keeps its frame and size until it comes back: a window manager may bring
    // an iconified window back when either changes.
    m_pendingFrame = Frame{made.flags, size};
    if (!(wasVisible && isMinimized()))
        applyFrame();
    // The content was not in the window when it was shown: it is shown (and announced) now.
    if (wasVisible && !m_content->isVisible())
        m_content->show();
}

void MainWindow::applyFrame() {
    if (!m_pendingFrame)
        return;
    const Frame frame = *std::exchange(m_pendingFrame, std::nullopt);
    const QPoint place = pos();
    if (windowFlags() != frame.flags) {
        // The frame changes in place. A window made anew (setWindowFlags) would be mapped anew: it
        // would take the focus from the window the user works in (the settings, whose button runs
        // the wizard again), and a minimised one would come back.
        if (QWindow* native = windowHandle()) {
            overrideWindowFlags(frame.flags);
            native->setFlags(frame.flags);
        } else {
            setWindowFlags(frame.flags);
        }
    }
    setFixedSize(frame.size);
    if (isVisible())
        keepOnScreen(place);
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && !isMinimized())
        applyFrame();
    QWidget::changeEvent(event);
}

QPoint MainWindow::placedInside(const QRect& frame, const QRect& available) {
    const int x = std::max(available.left(), std::min(frame.left(), available.right() + 1 - frame.width()));
    const int y = std::max(available.top(), std::min(frame.top(), available.bottom() + 1 - frame.height()));
    return {x, y};
}

void MainWindow::keepOnScreen(QPoint place) {
    QScreen* shownOn = screen();
    if (!shownOn) {
        move(place);
        return;
    }
    // The desktop's frame around the window, once it has one (the wizard keeps the frame).
    const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QRect frame(place, size().grownBy(margins));
    move(placedInside(frame, shownOn->availableGeometry()));
}

void MainWindow::showEvent(QShowEvent* event) {
    // Where the desktop chose the place itself, it keeps the window on screen.
    if (testAttribute(Qt::WA_Moved))
        keepOnScreen(pos());
    QWidget::showEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // A window restored from the minimised state shows its children again spontaneously: the
    // window system did it, not the program, and the content did not appear anew.
    if (watched == m_content && event->type() == QEvent::Show && !event->spontaneous())
        Q_EMIT contentShown();
    return QWidget::eventFilter(watched, event);
}

} // namespace marlek
