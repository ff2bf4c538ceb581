#pragma once

#include "platform/Workspace.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

namespace marlek {

// The modal questions the windows ask: an alert with a default and a cancelling button, and the
// chooser of installed applications. Both wait for the user's answer and take the palette of the
// window they are opened from. Tests install answers of their own, so that no test ever waits on a
// dialog. Main thread only.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    struct Alert {
        QString message;     // the question, in bold
        QString informative; // what answering it means
        QString accept;      // the first and default button
        QString reject;      // the button that declines; Esc and closing the alert decline too
    };
    // True only when the user chose the accepting button.
    virtual bool confirm(QWidget* parent, const Alert& alert) = 0;

    struct AppChoice {
        QString title;
        QList<InstalledApplication> apps; // what is offered, in this order
    };
    // The bundle identifiers of the applications the user chose, several at once, in the order
    // offered; empty when cancelled.
    virtual QStringList chooseApplications(QWidget* parent, const AppChoice& choice) = 0;

    // The process's dialogs: the ones installed last, else our own (QMessageBox, AppChooser).
    static Dialogs& current();
    static void setCurrent(std::shared_ptr<Dialogs> dialogs);
};

} // namespace marlek
