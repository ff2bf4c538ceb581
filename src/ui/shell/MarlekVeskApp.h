#pragma once

#include "app/AppModel.h"
#include "ui/shell/MainWindow.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QSystemTrayIcon;

namespace marlek {

class TrayMenu;

// The application: one controller for the whole process, the window "main" (the first-run wizard
// until the settings are onboarded, then the panel), the settings window and the tray item with its
// menu. It only wires: every entry, key and hook calls the controller, the login item, the hot key
// or the window system.
//
// Each time the main window's content is shown (the appear hook), in this order:
//   1. the hot key is registered with the show-panel action (taken only while not held, so a grab
//      refused now is tried again at the next showing);
//   2. the controller warms up the AI;
//   3. at the first showing after a launch from the login item, when it shows the panel (onboarding
//      done), the window is put away at the next turn of the event loop: hidden while a tray item
//      can bring it back, minimised when the desktop shows no tray, so that the program never
//      becomes unreachable (a second start and the hot key show it too). When that first showing
//      is the wizard, nothing is put away, not even the panel the finished wizard gives way to;
//   4. with the demo switch on and onboarding done: the preview is switched on, then (a second
//      write) its countdown off, and the red button is pressed.
//
// Closing the last window leaves the process running; the menu's last entry ends it.
class MarlekVeskApp : public QObject {
    Q_OBJECT
public:
    struct Options {
        // MARLEK_VESK_DEMO is "preview": each showing after onboarding presses with the preview held.
        bool demoPreview = false;
        // The contents of the windows; the real views unless a test gives others.
        MainWindow::ContentFactory wizard;
        MainWindow::ContentFactory panel;
        std::function<QWidget*(AppModel&)> settings;
        // Whether the desktop shows tray items now; asked when the window is put away.
        std::function<bool()> trayAvailable;
        // What the controller builds its AI engines with.
        AppModel::EngineFactory engines = AppModel::EngineFactory::standard();
    };

    // The options the environment asks for, with the real views.
    static Options standardOptions();

    explicit MarlekVeskApp(Options options = standardOptions(), QObject* parent = nullptr);
    ~MarlekVeskApp() override;

    AppModel& model() { return m_model; }
    MainWindow& mainWindow() { return *m_window; }
    TrayMenu& trayMenu() { return *m_menu; }
    QSystemTrayIcon& trayIcon() { return *m_tray; }
    // The settings window, once it has been opened.
    QWidget* settingsWindow() const { return m_settingsWindow; }

    // Shows the main window and the tray item, and beside them, each in a message window, what the
    // platform has to tell the user and no desktop notification carried (UserMessages).
    void start();

    // Brings the window "main" back (from hidden or minimised), to the front and with the focus,
    // dated by `userTime` (the key press or the launch that asked for it); never presses. Without
    // that window only the application is activated.
    void showPanel(std::optional<quint32> userTime = std::nullopt);
    // Gives the focus to the application's visible window, if it has one, without showing a hidden
    // one (the first menu entry's activation before it presses).
    void activateApplication(std::optional<quint32> userTime = std::nullopt);
    // Opens the settings window, or brings it to the front.
    void openSettings();
    // Ends the application.
    void quit();

private:
    void appear();
    void putAway();
    void showUserMessages();

    Options m_options;
    AppModel m_model;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<TrayMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QPointer<QWidget> m_settingsWindow;
};

} // namespace marlek
