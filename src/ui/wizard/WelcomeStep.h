#pragma once

#include <QWidget>

namespace marlek {

class OnboardingView;
class PrimaryButton;

// The wizard's first step: the red button in small, the product's name and promise, four points of
// what it does, and the button that starts the set-up (and the check-up with it).
class WelcomeStep : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeStep(OnboardingView& view, QWidget* parent = nullptr);

    PrimaryButton* button() const { return m_button; }

private:
    PrimaryButton* m_button;
};

} // namespace marlek
