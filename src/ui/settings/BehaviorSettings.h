#pragma once

#include <QWidget>

class QPushButton;

namespace marlek {

class AppModel;
class LanguagePicker;
class LoginItemToggle;
class Stepper;
class ToggleSwitch;

// The settings window's behaviour tab: the general switches (open at login, interface language),
// the automatic keeps of the planner, what the red button does (preview, countdown, quit time
// limit), a button that runs the first-run wizard again, and where the shortcut and the action log
// are. Each change is one write of the whole settings value through the controller; the tab shows
// the settings again whenever they change, from here or elsewhere.
class BehaviorSettings : public QWidget {
    Q_OBJECT
public:
    explicit BehaviorSettings(AppModel& model, QWidget* parent = nullptr);

    // The countdown's label for a stored value: below 1 the preview waits for the button.
    static QString countdownText(int seconds);
    // The quit time limit's label: its whole seconds.
    static QString quitTimeoutText(double seconds);

    ToggleSwitch* keepPlayingSwitch() const { return m_keepPlaying; }
    ToggleSwitch* keepBusySwitch() const { return m_keepBusy; }
    ToggleSwitch* keepFrontmostSwitch() const { return m_keepFrontmost; }
    ToggleSwitch* keepNetworkSwitch() const { return m_keepNetwork; }
    ToggleSwitch* recordingSwitch() const { return m_recording; }
    ToggleSwitch* previewSwitch() const { return m_preview; }
    Stepper* countdownStepper() const { return m_countdown; }
    Stepper* quitTimeoutStepper() const { return m_quitTimeout; }
    QPushButton* wizardButton() const { return m_wizard; }
    LanguagePicker* languagePicker() const { return m_language; }
    LoginItemToggle* loginItem() const { return m_loginItem; }

private:
    void showSettings();

    AppModel& m_model;
    LoginItemToggle* m_loginItem;
    LanguagePicker* m_language;
    ToggleSwitch* m_keepPlaying;
    ToggleSwitch* m_keepBusy;
    ToggleSwitch* m_keepFrontmost;
    ToggleSwitch* m_keepNetwork;
    ToggleSwitch* m_recording;
    ToggleSwitch* m_preview;
    Stepper* m_countdown;
    Stepper* m_quitTimeout;
    QPushButton* m_wizard;
};

} // namespace marlek
