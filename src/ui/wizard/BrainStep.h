#pragma once

#include <QWidget>

class QToolButton;

namespace marlek {

class BrainCard;
class CheckRow;
class OnboardingView;
class PrimaryButton;
class WrappingLabel;

// The wizard's engine choice: a card for the recommended local model (with a menu of the other
// models that fit the machine), one for the system's model while it is available, one for the
// rules alone; the consent to a download when the chosen model is not on the disk yet; and the
// button that writes the choice and goes on.
//
// What it shows follows the wizard's state, the model store and the system model's availability,
// read again at every change of the state, every showing and every activation of the window.
class BrainStep : public QWidget {
    Q_OBJECT
public:
    explicit BrainStep(OnboardingView& view, QWidget* parent = nullptr);

    BrainCard* localCard() const { return m_local; }
    QToolButton* modelMenu() const { return m_menu; }
    BrainCard* appleCard() const { return m_apple; }
    BrainCard* rulesCard() const { return m_rules; }
    CheckRow* consentBox() const { return m_consent; }
    WrappingLabel* consentText() const { return m_consentText; }
    PrimaryButton* button() const { return m_button; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void fillMenu();

    OnboardingView& m_view;
    BrainCard* m_local;
    QWidget* m_menuRow;
    QToolButton* m_menu;
    BrainCard* m_apple;
    BrainCard* m_rules;
    WrappingLabel* m_consentText;
    CheckRow* m_consent;
    PrimaryButton* m_button;
};

} // namespace marlek
