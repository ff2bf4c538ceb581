#include "platform/linux/XdgLoginItemService.h"

#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "platform/linux/ProcFs.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <filesystem>
#include <glib.h>
#include <system_error>

namespace marlek {

namespace {

constexpr char kGroup[] = "Desktop Entry";
// An autostart entry larger than this is not one the program wrote.
constexpr qint64 kLargestEntry = 1 << 20;

// Characters that the Desktop Entry rules allow in an argument only inside double quotes.
bool isReserved(QChar c) {
    return QStringView(u" \t\n\"'\\><~|&;$*?#()`").contains(c);
}

QString quoteArgument(const QString& argument) {
    QString quoted;
    const bool needsQuotes = argument.isEmpty() || std::any_of(argument.begin(), argument.end(), isReserved);
    for (const QChar c : argument) {
        if (needsQuotes && QStringView(u"\"`$\\").contains(c))
            quoted += QLatin1Char('\\');
        quoted += c;
        // A single percent sign would start a field code.
        if (c == u'%')
            quoted += c;
    }
    return needsQuotes ? QLatin1Char('"') + quoted + QLatin1Char('"') : quoted;
}

// The escapes of a desktop-entry string value.
QString escapeValue(const QString& value) {
    QString escaped;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'\\':
            escaped += QLatin1String("\\\\");
            break;
        case u'\n':
            escaped += QLatin1String("\\n");
            break;
        case u'\t':
            escaped += QLatin1String("\\t");
            break;
        case u'\r':
            escaped += QLatin1String("\\r");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// The key's Boolean value; `absent` when the entry does not have it or it is not a Boolean.
bool booleanKey(GKeyFile* keys, const char* key, bool absent) {
    GError* error = nullptr;
    const gboolean value = g_key_file_get_boolean(keys, kGroup, key, &error);
    if (error) {
        g_error_free(error);
        return absent;
    }
    return value;
}

} // namespace

XdgLoginItemService::XdgLoginItemService(QString bundleIdentifier, QString executable,
                                         std::optional<QStringList> arguments)
    : m_bundleIdentifier(std::move(bundleIdentifier))
    , m_executable(std::move(executable))
    , m_arguments(std::move(arguments)) {}

QString XdgLoginItemService::entryPath() const {
    return Paths::configHome() + QStringLiteral("/autostart/") + m_bundleIdentifier +
           QStringLiteral(".desktop");
}

LoginItemService::Status XdgLoginItemService::status() const {
    // Read at every start: whatever stands at the path (a FIFO would make a plain read wait for a
    // writer forever) is read only if it is a regular file, and an entry is a few hundred bytes.
    const RegularFile::Contents contents = RegularFile::readWhole(entryPath(), kLargestEntry);
    if (!contents.bytes)
        return Status::notRegistered;
    GKeyFile* keys = g_key_file_new();
    const bool loaded = g_key_file_load_from_data(keys, contents.bytes->constData(),
                                                  gsize(contents.bytes->size()), G_KEY_FILE_NONE, nullptr) &&
                        g_key_file_has_group(keys, kGroup);
    const bool on =
        loaded && !booleanKey(keys, "Hidden", false) && booleanKey(keys, "X-GNOME-Autostart-enabled", true);
    g_key_file_free(keys);
    return on ? Status::enabled : Status::notRegistered;
}

void XdgLoginItemService::register_() {
    const QString path = entryPath();
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(QFileInfo(path).path()).toStdString(), error);
    if (error)
        throw LoginItemError(error.message());
    // Written whole or not at all: a desktop reading it at login never sees half an entry.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw LoginItemError(file.errorString().toStdString());
    file.write(entryText());
    if (!file.commit())
        throw LoginItemError(file.errorString().toStdString());
}

void XdgLoginItemService::unregister() {
    QFile file(entryPath());
    if (!QFileInfo(file).exists() && !QFileInfo(file).isSymLink())
        return;
    if (!file.remove())
        throw LoginItemError(file.errorString().toStdString());
}

bool XdgLoginItemService::launchedAsLoginItem() const {
    const QStringList arguments = m_arguments ? *m_arguments : QCoreApplication::arguments();
    return arguments.mid(1).contains(QLatin1String(launchArgument));
}

std::optional<double> XdgLoginItemService::systemUptime() const {
    return ProcFs::uptime();
}

QString XdgLoginItemService::execLine(const QStringList& command) {
    QStringList quoted;
    for (const QString& argument : command)
        quoted.append(quoteArgument(argument));
    return escapeValue(quoted.join(QLatin1Char(' ')));
}

QByteArray XdgLoginItemService::entryText() const {
    const QString executable =
        m_executable.isEmpty() ? QCoreApplication::applicationFilePath() : m_executable;
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=MARLEK Vesk\n");
    text +=
        QStringLiteral("Exec=") + execLine({executable, QLatin1String(launchArgument)}) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");
    return text.toUtf8();
}

} // namespace marlek
