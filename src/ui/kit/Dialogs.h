#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

class QWidget;

namespace marlek {

// The modal questions the windows ask: an alert with a default and a cancelling button, and the
// dialog that picks existing files. Both wait for the user's answer. Tests install answers of their
// own, so that no test ever waits on a dialog. Main thread only.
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

    struct FileChoice {
        QString title;
        QString folder;          // where the dialog starts
        QStringList nameFilters; // e.g. "*.desktop"
        QList<QUrl> places;      // further folders offered at the side
    };
    // The files the user chose, several at once, in the dialog's order; empty when cancelled.
    virtual QStringList chooseFiles(QWidget* parent, const FileChoice& choice) = 0;

    // The process's dialogs: the ones installed last, else the desktop's own (QMessageBox,
    // QFileDialog).
    static Dialogs& current();
    static void setCurrent(std::shared_ptr<Dialogs> dialogs);
};

} // namespace marlek
