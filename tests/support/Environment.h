#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace marlek::test {

// Sets (or, given nothing, removes) one environment variable for the life of the object, and puts
// back what was there before.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, std::optional<QByteArray> value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    QByteArray m_name;
    std::optional<QByteArray> m_previous;
};

// Points HOME, every XDG variable, the runtime folder, TMPDIR and the D-Bus addresses into `folder`
// and pins the locale, whatever the calling environment says: what the test main does before
// anything else runs.
void isolateEnvironment(const QString& folder);

} // namespace marlek::test
