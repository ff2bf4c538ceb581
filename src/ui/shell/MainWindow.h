#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

namespace marlek {

class AppModel;

// The window "main", titled "MARLEK Vesk": the first-run wizard while the settings are not
// onboarded, the panel once they are. It follows the setting live: the wizard that marks the
// settings onboarded is replaced by the panel at once, and a new wizard (from its first step) takes
// the panel's place whenever onboarding is undone. The window is exactly as large as its content
// and cannot be resized. Whenever it is shown, or takes new content in place, it is moved as little
// as needed to lie wholly inside its screen's available area (the panel is taller than the wizard it
// replaces, and would otherwise reach under a taskbar). A change of content otherwise leaves the
// window as it was: on screen or minimised, with the focus or without it.
//
// Closing the window only hides it; the application lives on and shows it again.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    static inline const QString identifier = QStringLiteral("main");
    static inline const QString title = QStringLiteral("MARLEK Vesk");

    // One content of the window, as a factory makes it: the widget (the window takes it over) and
    // the window flags it needs (the panel draws its own title strip, for instance).
    struct Content {
        QWidget* widget = nullptr;
        Qt::WindowFlags flags = Qt::Window;
    };
    using ContentFactory = std::function<Content(AppModel&)>;

    // Shows nothing yet; the content matching the settings is made at once.
    MainWindow(AppModel& model, ContentFactory wizard, ContentFactory panel);

    // The content on show, and whether it is the panel.
    QWidget* content() const { return m_content; }
    bool showsPanel() const { return m_showsPanel; }

    // Where a window whose frame is `frame` goes to lie inside `available`: moved as little as
    // needed; one larger than the area keeps its top left corner inside it, with its title bar.
    static QPoint placedInside(const QRect& frame, const QRect& available);

Q_SIGNALS:
    // The content has been shown: the window appeared (it was hidden or had never been shown), or
    // new content replaced the old while it was on screen. Not sent when the window only comes back
    // from being minimised.
    void contentShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The window flags and size a content asks for.
    struct Frame {
        Qt::WindowFlags flags;
        QSize size;
    };

    void follow();
    void setContent(bool panel);
    // Gives the window the pending frame and size, and keeps it on screen.
    void applyFrame();
    // Moves the window from `place` into its screen's available area.
    void keepOnScreen(QPoint place);

    AppModel& m_model;
    ContentFactory m_wizard;
    ContentFactory m_panel;
    QPointer<QWidget> m_content;
    bool m_showsPanel = false;
    std::optional<Frame> m_pendingFrame; // for a minimised window, until it comes back
};

} // namespace marlek
