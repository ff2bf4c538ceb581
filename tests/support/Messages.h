#pragma once

#include <QStringList>
#include <QtMessageHandler>

namespace marlek::test {

// Collects the warnings (qWarning and worse) written while it lives, instead of printing them.
// Main thread only; one at a time.
class CapturedWarnings {
public:
    CapturedWarnings();
    ~CapturedWarnings();
    CapturedWarnings(const CapturedWarnings&) = delete;
    CapturedWarnings& operator=(const CapturedWarnings&) = delete;

    const QStringList& texts() const;
    void clear();

private:
    QtMessageHandler m_previous;
};

} // namespace marlek::test
