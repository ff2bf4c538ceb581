#pragma once

#include "core/AppSnapshot.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

class QMenu;
class QPushButton;

namespace marlek {

class AppModel;
class RowBox;

// The settings window's protection tab: the apps a plan never quits (the settings' protected
// bundle identifiers), each with its icon and name, removable one by one; a menu that adds one of
// the apps that were running when the tab was shown; and the chooser of installed applications,
// which adds several at once. Each change is one write of the whole settings value
// through the controller.
class ProtectSettings : public QWidget {
    Q_OBJECT
public:
    explicit ProtectSettings(AppModel& model, QWidget* parent = nullptr);

    // The identifiers as the list shows them: ascending by code point, so upper case comes before
    // lower case and identifiers that differ only in case are separate rows.
    static QStringList sorted(const QSet<QString>& bundleIDs);
    // The running apps offered by the add menu: taken each time the tab is shown.
    const QList<AppSnapshot>& running() const { return m_running; }
    // The add menu's items now: the running apps not on the list, in the inventory's order.
    QList<AppSnapshot> addable() const;
    // The identifiers the list shows now, in its order.
    const QStringList& shownIDs() const { return m_shown; }

    // What the controls do.
    void add(const QString& bundleID);
    void remove(const QString& bundleID);
    // Offers the installed applications not yet on the list and adds each chosen one.
    void pickApp();

    QPushButton* addMenuButton() const { return m_addButton; }
    QMenu* addMenu() const { return m_addMenu; }
    QPushButton* pickButton() const { return m_pickButton; }
    // The row of an identifier, or null.
    QWidget* row(const QString& bundleID) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showList();
    void fillAddMenu();
    QWidget* makeRow(const QString& bundleID);

    AppModel& m_model;
    QList<AppSnapshot> m_running;
    QStringList m_shown;
    QList<QWidget*> m_rows;
    RowBox* m_box;
    QPushButton* m_addButton;
    QMenu* m_addMenu;
    QPushButton* m_pickButton;
};

} // namespace marlek
