#pragma once

#include "ui/wizard/StepColumn.h"

#include <QWidget>

namespace marlek {

class LinearProgress;
class OnboardingView;
class PrimaryButton;
class ScoreRing;
class SpecRow;
class WrappingLabel;

// The wizard's machine check-up: a bar with a caption while the check runs; then the score ring,
// the machine's facts and the button on to the engine choice, all at once when the bar is full.
class CheckUpStep : public QWidget {
    Q_OBJECT
public:
    explicit CheckUpStep(OnboardingView& view, QWidget* parent = nullptr);

    LinearProgress* bar() const { return m_bar; }
    WrappingLabel* caption() const { return m_caption; }
    // Once the check has ended; null before.
    ScoreRing* ring() const { return m_ring; }
    QWidget* facts() const { return m_facts; }
    PrimaryButton* button() const { return m_button; }
    // The fact rows in order, once the check has ended.
    QList<SpecRow*> factRows() const;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void showReport();
    void refreshSystemModel();

    OnboardingView& m_view;
    StepColumn m_column;
    LinearProgress* m_bar;
    WrappingLabel* m_caption;
    QWidget* m_waitSpace;
    ScoreRing* m_ring = nullptr;
    QWidget* m_facts = nullptr;
    SpecRow* m_systemModelRow = nullptr;
    PrimaryButton* m_button = nullptr;
};

} // namespace marlek
