#pragma once

// Header only: for the test programs that link the interface's shell.
#include "ui/shell/MainWindow.h"

#include <QWidget>

namespace marlek::test {

// A stand-in for the main window's wizard or panel, of a fixed size, with the window flags the real
// one asks for (the panel draws its own frame): the shell only places it.
inline MainWindow::Content standInContent(const char* name, int width, int height, Qt::WindowFlags flags) {
    auto* widget = new QWidget;
    widget->setObjectName(QString::fromLatin1(name));
    widget->setFixedSize(width, height);
    return {widget, flags};
}

} // namespace marlek::test
