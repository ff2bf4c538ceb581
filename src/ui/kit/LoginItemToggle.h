#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;

namespace marlek {

class ToggleSwitch;

// The open-at-login switch of the wizard's last step and the settings' behaviour tab: the switch
// "Open at login", a caption saying what that means, a button to approve the item in the system's
// settings while the system waits for that approval, and the last registration failure in orange.
//
// The switch shows what the system did, not what the user asked: after each change it reads the
// status again, so a failed registration springs back. The status is read afresh whenever the view
// is shown or its window becomes active (the user may have approved or removed the item in the
// meantime); the switch's own position is taken once, when the view is made, from whether the item
// is enabled. Uses LoginItem and LoginItemService::current(); main thread.
class LoginItemToggle : public QWidget {
    Q_OBJECT
public:
    explicit LoginItemToggle(QWidget* parent = nullptr);

    ToggleSwitch* toggle() const { return m_switch; }
    QPushButton* approvalButton() const { return m_approve; }
    QLabel* errorLabel() const { return m_error; }
    std::optional<QString> error() const { return m_errorText; }

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void flip(bool on);
    void refresh();
    void applyColours();

    ToggleSwitch* m_switch;
    QLabel* m_caption;
    QPushButton* m_approve;
    QLabel* m_error;
    std::optional<QString> m_errorText;
};

} // namespace marlek
