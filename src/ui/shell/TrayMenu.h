#pragma once

#include <QMenu>
#include <functional>

class QAction;
class QActionGroup;

namespace marlek {

class AppModel;

// The menu of the tray item, following the controller's state:
//
//   STOP：<scenario>              activates the application and presses (the window is not raised)
//   恢復剛剛關掉的 <n> 個          only while the last run left apps to reopen; reopens them
//   ───
//   情境 ▸ <the five scenarios>   the current one checked; choosing one writes the settings
//   ───
//   打開面板                       the show-panel action
//   設定…                          opens the settings window
//   使用說明                       only when the manual of the interface language exists; opens it
//   結束 MARLEK Vesk               ends the application
//
// No entry is ever disabled and none has a shortcut: a press outside idle and done reaches the
// controller, which ignores it.
class TrayMenu : public QMenu {
    Q_OBJECT
public:
    // What the entries do beyond calling the controller; the application fills them in.
    struct Actions {
        std::function<void()> activateApplication; // before the press of the first entry
        std::function<void()> showPanel;
        std::function<void()> openSettings;
        std::function<void()> quit;
    };

    TrayMenu(AppModel& model, Actions actions, QWidget* parent = nullptr);

    // The entries, for the tray and for tests.
    QAction* stopEntry() const { return m_stop; }
    QAction* restoreEntry() const { return m_restore; }
    QMenu* scenarioMenu() const { return m_scenarios; }
    QAction* showPanelEntry() const { return m_showPanel; }
    QAction* settingsEntry() const { return m_settings; }
    QAction* manualEntry() const { return m_manual; }
    QAction* quitEntry() const { return m_quit; }

    // Brings the texts, the checked scenario and which entries are shown up to date; runs whenever
    // the controller's state changes and before the menu opens (the manual may have come or gone).
    void refresh();

private:
    AppModel& m_model;
    Actions m_actions;
    QAction* m_stop;
    QAction* m_restore;
    QMenu* m_scenarios;
    QActionGroup* m_scenarioGroup;
    QAction* m_showPanel;
    QAction* m_settings;
    QAction* m_manual;
    QAction* m_quit;
};

} // namespace marlek
