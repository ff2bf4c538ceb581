#pragma once

#include <QHash>
#include <QWidget>

namespace marlek {

class CheckRow;
class OnboardingView;
class PrimaryButton;

// The wizard's protection list: one row with a check box per running app the wizard listed
// (icon, name, and a red badge when it is recording audio, which does not lock the row), the
// common ones ticked in advance, and the button that saves the ticks as the protection list.
class ProtectStep : public QWidget {
    Q_OBJECT
public:
    explicit ProtectStep(OnboardingView& view, QWidget* parent = nullptr);

    // The rows in the list's order, and the one of a process.
    QList<CheckRow*> rows() const { return m_rows; }
    CheckRow* row(qint32 pid) const { return m_byPid.value(pid); }
    PrimaryButton* button() const { return m_button; }

private:
    void refresh();

    OnboardingView& m_view;
    QList<CheckRow*> m_rows;
    QHash<qint32, CheckRow*> m_byPid;
    QHash<CheckRow*, QString> m_bundleIDs;
    PrimaryButton* m_button;
};

} // namespace marlek
