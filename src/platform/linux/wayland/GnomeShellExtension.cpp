#include "platform/linux/wayland/GnomeShellExtension.h"

#include "platform/Defaults.h"
#include "platform/RegularFile.h"
#include "platform/UserMessages.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <gio/gio.h>

namespace marlek::GnomeShellExtension {

namespace {

Q_LOGGING_CATEGORY(lcExtension, "vesk.gnome.extension")

constexpr char kShellSchema[] = "org.gnome.shell";
constexpr char kEnabled[] = "enabled-extensions";
constexpr char kDisabled[] = "disabled-extensions";
// Set once the user has been told that the extension waits for the next login.
const QString kToldKey = QStringLiteral("gnomeExtensionLogOutTold");
// Raised whenever the extension's code changes, so that the shell's extension list shows which
// one it runs.
constexpr int kVersion = 1;
constexpr int kFirstShell = 43;
constexpr int kFirstModuleShell = 45;
// The newest shell the module form is known to run on; GNOME refuses an extension whose list
// lacks the running version.
constexpr int kLastShell = 49;
// Asked once at start-up, of a shell that may be busy starting too; `gnome-shell --version` loads
// the whole shell.
constexpr int kAnswerMs = 10000;

QByteArray resource(const QString& name) {
    QFile file(QStringLiteral(":/gnome-extension/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("the GNOME Shell extension's %s is missing from the program", qPrintable(name));
    return file.readAll();
}

// The shell's settings, when GNOME Shell's schemas are installed (g_settings_new aborts the
// process on a schema it cannot find).
GSettings* shellSettings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kShellSchema, TRUE) : nullptr;
    if (!schema)
        return nullptr;
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    return settings;
}

QStringList readList(GSettings* settings, const char* key) {
    gchar** values = g_settings_get_strv(settings, key);
    QStringList list;
    for (gchar** value = values; *value; ++value)
        list.append(QString::fromUtf8(*value));
    g_strfreev(values);
    return list;
}

bool writeList(GSettings* settings, const char* key, const QStringList& list) {
    QList<QByteArray> bytes;
    for (const QString& value : list)
        bytes.append(value.toUtf8());
    std::vector<const gchar*> values;
    for (const QByteArray& value : bytes)
        values.push_back(value.constData());
    values.push_back(nullptr);
    return g_settings_set_strv(settings, key, values.data());
}

// Adds or takes out the extension in the enabled list (and the opposite in the disabled list).
// Returns whether anything changed, or nothing when the settings could not be written.
std::optional<bool> setEnabled(bool enabled) {
    GSettings* settings = shellSettings();
    if (!settings)
        return std::nullopt;
    QStringList on = readList(settings, kEnabled);
    QStringList off = readList(settings, kDisabled);
    const bool changeOn = on.contains(uuid()) != enabled;
    const bool changeOff = enabled && off.contains(uuid());
    bool written = true;
    if (changeOn) {
        if (enabled)
            on.append(uuid());
        else
            on.removeAll(uuid());
        written = writeList(settings, kEnabled, on);
    }
    if (written && changeOff) {
        off.removeAll(uuid());
        written = writeList(settings, kDisabled, off);
    }
    g_settings_sync();
    g_object_unref(settings);
    if (!written) {
        qCWarning(lcExtension) << "cannot change GNOME Shell's enabled extensions";
        return std::nullopt;
    }
    return changeOn || changeOff;
}

// Writes `contents` unless the file holds it already; nothing on failure, else whether it wrote.
std::optional<bool> writeFile(const QString& path, const QByteArray& contents) {
    // Anything but a file of the same bytes (a FIFO is not waited on) is written over.
    if (RegularFile::readWhole(path, contents.size()).bytes == contents)
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit()) {
        qCWarning(lcExtension) << "cannot write" << path << ":" << file.errorString();
        return std::nullopt;
    }
    return true;
}

std::optional<int> majorOf(const QString& version) {
    const auto match = QRegularExpression(QStringLiteral("(\\d+)")).match(version);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

} // namespace

QString uuid() {
    return QStringLiteral("vesk-windows@marlek.com");
}

QString folderIn(const QString& dataHome) {
    return dataHome + QStringLiteral("/gnome-shell/extensions/") + uuid();
}

QMap<QString, QByteArray> files(int shellMajor) {
    if (shellMajor < kFirstShell)
        return {};
    const bool module = shellMajor >= kFirstModuleShell;
    const QString form = module ? QStringLiteral("module") : QStringLiteral("legacy");
    QJsonArray versions;
    for (int version = module ? kFirstModuleShell : kFirstShell; version <= (module ? kLastShell : 44);
         ++version)
        versions.append(QString::number(version));
    // A shell newer than the list still gets a list naming it: the interface the extension uses has
    // stayed the same since 45.
    if (shellMajor > kLastShell)
        versions.append(QString::number(shellMajor));
    const QJsonObject metadata{
        {QStringLiteral("uuid"), uuid()},
        {QStringLiteral("name"), QStringLiteral("MARLEK Vesk windows")},
        {QStringLiteral("description"),
         QStringLiteral("Lets MARLEK Vesk list, close and bring forward the windows of your apps. "
                        "Installed and removed by MARLEK Vesk.")},
        {QStringLiteral("shell-version"), versions},
        {QStringLiteral("version"), kVersion},
    };
    return {
        {QStringLiteral("metadata.json"), QJsonDocument(metadata).toJson()},
        {QStringLiteral("extension.js"), resource(form + QStringLiteral("-header.js")) + '\n' +
                                             resource(QStringLiteral("WindowService.js")) +
                                             resource(form + QStringLiteral("-footer.js"))},
    };
}

std::optional<int> shellMajorVersion(const QDBusConnection& bus) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.gnome.Shell") << QStringLiteral("ShellVersion");
    const QDBusMessage reply = bus.call(get, QDBus::Block, kAnswerMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        if (const auto major = majorOf(reply.arguments().first().value<QDBusVariant>().variant().toString()))
            return major;
    }
    // Not in a running GNOME session (or one that does not answer): the installed program says.
    QProcess program;
    program.start(QStringLiteral("gnome-shell"), {QStringLiteral("--version")});
    if (!program.waitForFinished(kAnswerMs) || program.exitStatus() != QProcess::NormalExit ||
        program.exitCode() != 0)
        return std::nullopt;
    return majorOf(QString::fromUtf8(program.readAllStandardOutput()));
}

Install install(const QString& dataHome, int shellMajor) {
    const auto contents = files(shellMajor);
    if (contents.isEmpty())
        return Install::unsupported;
    GSettings* probe = shellSettings();
    if (!probe)
        return Install::unsupported;
    g_object_unref(probe);

    const QString folder = folderIn(dataHome);
    if (!QDir().mkpath(folder)) {
        qCWarning(lcExtension) << "cannot create" << folder;
        return Install::failed;
    }
    bool changed = false;
    for (auto file = contents.begin(); file != contents.end(); ++file) {
        const auto wrote = writeFile(folder + QLatin1Char('/') + file.key(), file.value());
        if (!wrote)
            return Install::failed;
        changed = changed || *wrote;
    }
    const auto enabled = setEnabled(true);
    if (!enabled)
        return Install::failed;
    return changed || *enabled ? Install::installed : Install::unchanged;
}

bool remove(const QString& dataHome) {
    const bool disabled = !shellSettings() || setEnabled(false).has_value();
    QDir folder(folderIn(dataHome));
    const bool removed = !folder.exists() || folder.removeRecursively();
    if (!removed)
        qCWarning(lcExtension) << "cannot remove" << folder.path();
    return disabled && removed;
}

void prepare(const QDBusConnection& bus, bool answering, const QString& dataHome,
             const std::function<void(std::function<void()> told)>& tellLogOut) {
    const auto major = shellMajorVersion(bus);
    if (!major) {
        qCWarning(lcExtension) << "cannot tell which GNOME Shell runs: its extension is not installed";
        return;
    }
    const Install result = install(dataHome, *major);
    if (result == Install::unsupported)
        qCWarning(lcExtension) << "GNOME Shell" << *major << "cannot run the extension";
    // Files replaced under a running extension take effect at the next login too, but the
    // extension answers meanwhile: nothing to tell.
    const bool waiting = !answering && (result == Install::installed || result == Install::unchanged);
    Defaults& defaults = Defaults::standard();
    if (waiting && !defaults.boolean(kToldKey).value_or(false))
        tellLogOut([] { Defaults::standard().setValue(kToldKey, true); });
}

bool notify(const QDBusConnection& bus, const QString& text) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    message << QStringLiteral("MARLEK Vesk") << quint32(0) << QStringLiteral(VESK_BUNDLE_ID)
            << QStringLiteral("MARLEK Vesk") << text << QStringList() << QVariantMap() << qint32(-1);
    const QDBusMessage reply = bus.call(message, QDBus::Block, kAnswerMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCWarning(lcExtension) << "cannot show a notification:" << reply.errorMessage();
        return false;
    }
    return true;
}

void tell(const QDBusConnection& bus, const QString& text, std::function<void()> told) {
    if (notify(bus, text)) {
        told();
        return;
    }
    UserMessages::post({text, std::move(told)});
}

} // namespace marlek::GnomeShellExtension
