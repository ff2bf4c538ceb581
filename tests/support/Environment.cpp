#include "support/Environment.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

namespace marlek::test {

ScopedEnvironment::ScopedEnvironment(const char* name, std::optional<QByteArray> value)
    : m_name(name) {
    if (qEnvironmentVariableIsSet(name))
        m_previous = qgetenv(name);
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (m_previous)
        qputenv(m_name.constData(), *m_previous);
    else
        qunsetenv(m_name.constData());
}

void isolateEnvironment(const QString& folder) {
    // Whatever XDG the caller set describes the user's session (its folders, desktop, seat):
    // none of it may steer a test.
    for (const QString& name : QProcessEnvironment::systemEnvironment().keys()) {
        if (name.startsWith(QLatin1String("XDG_")))
            qunsetenv(name.toLocal8Bit().constData());
    }
    const QByteArray root = QFile::encodeName(QDir::cleanPath(folder));
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("XDG_STATE_HOME", root + "/.local/state");
    qputenv("XDG_CACHE_HOME", root + "/.cache");
    // The runtime folder must exist and be private, or Qt and GLib refuse it.
    QDir().mkpath(QString::fromLocal8Bit(root + "/runtime"));
    QFile::setPermissions(QString::fromLocal8Bit(root + "/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", root + "/runtime");
    // The system-wide search folders are only read, and hold the icon and sound themes: their
    // standard values, never a list the caller extended with folders of their own.
    qputenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    qputenv("XDG_CONFIG_DIRS", "/etc/xdg");
    // Temporary files and folders of the tests, too, go into the run folder.
    QDir().mkpath(QString::fromLocal8Bit(root + "/tmp"));
    qputenv("TMPDIR", root + "/tmp");
    // No bus listens here: a test that needs one starts its own (support/PrivateBus.h), and
    // nothing autostarts one or reaches the user's session or system services.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/runtime/bus");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root + "/runtime/system_bus_socket");

    // Texts read from the system (desktop entries' names, error messages) in one language.
    qputenv("LANG", "C.UTF-8");
    qputenv("LC_ALL", "C.UTF-8");
    qunsetenv("LANGUAGE");
}

} // namespace marlek::test
