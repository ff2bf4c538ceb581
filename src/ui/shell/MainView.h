#pragma once

#include <QWidget>
#include <functional>

namespace marlek {

class AppModel;
class MachinePanel;

// The main window's content once the first-run wizard is done: the panel at its fixed 440 × 680,
// in the dark appearance, with the artwork in the interface's language. The window is meant to be
// frameless (the panel reaches the window's top edge and carries its own close and minimise caps
// and drag area); shown on its own, MainView is such a window. A window that hosts it among other
// content gives itself `windowFlags()`.
class MainView : public QWidget {
    Q_OBJECT
public:
    explicit MainView(AppModel& model, QWidget* parent = nullptr);

    // The flags of a window that shows the panel: a normal window without the desktop's frame,
    // so the window manager still lists it, moves it and closes it by its own keys.
    static Qt::WindowFlags windowFlags();

    MachinePanel* panel() const { return m_panel; }
    // What the panel's gear does.
    void setOpenSettings(std::function<void()> action);

private:
    MachinePanel* m_panel;
};

} // namespace marlek
