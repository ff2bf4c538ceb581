/*
 * Routes Qt warnings, criticals and fatals into a process-wide list while a CapturedWarnings
 * lives, passing debug and info messages on to the handler that was installed before.
 * Function-local statics hold the list and the previous handler, because the free handler function
 * cannot reach the object.
 */
#include "support/Messages.h"

namespace marlek::test {

namespace {

QStringList& captured() {
    static QStringList texts;
    return texts;
}

QtMessageHandler& previousHandler() {
    static QtMessageHandler handler = nullptr;
    return handler;
}

void capture(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtDebugMsg || type == QtInfoMsg) {
        if (previousHandler())
            previousHandler()(type, context, text);
        return;
    }
    captured().append(text);
}

} // namespace

CapturedWarnings::CapturedWarnings()
    : m_previous(qInstallMessageHandler(capture)) {
    previousHandler() = m_previous;
    captured().clear();
}

CapturedWarnings::~CapturedWarnings() {
    qInstallMessageHandler(m_previous);
    captured().clear();
}

const QStringList& CapturedWarnings::texts() const {
    return captured();
}

void CapturedWarnings::clear() {
    captured().clear();
}

} // namespace marlek::test
