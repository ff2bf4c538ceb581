#pragma once

#include "platform/Workspace.h"

#include <QDialog>
#include <QList>
#include <QStringList>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace marlek {

// The chooser of installed applications: each with its icon and the name the desktop's menus
// show, filtered as the user types (by name or identifier, ignoring case), ticked one or several
// at a time by a click on the row or Space. "Add" returns the ticked applications' bundle
// identifiers, in the order offered; it waits for at least one. Ticks survive the filter.
class AppChooser : public QDialog {
    Q_OBJECT
public:
    explicit AppChooser(QList<InstalledApplication> apps, QWidget* parent = nullptr);

    // The identifiers ticked now, in the order offered.
    QStringList chosen() const;
    // Ticks or unticks an application by its identifier.
    void setChosen(const QString& bundleID, bool chosen);
    // The identifiers of the rows the filter lets through, in their order.
    QStringList shownIDs() const;

    QLineEdit* filterField() const { return m_filter; }
    QListWidget* list() const { return m_list; }
    QPushButton* addButton() const { return m_add; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyFilter(const QString& text);
    void toggle(QListWidgetItem* item);
    void refreshButton();

    QList<InstalledApplication> m_apps;
    QLineEdit* m_filter;
    QListWidget* m_list;
    QPushButton* m_add;
};

} // namespace marlek
