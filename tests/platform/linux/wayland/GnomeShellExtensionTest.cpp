// The GNOME Shell extension's files for each form of the shell, and its installation into a
// user's data folder and the shell's settings (GSettings on a keyfile in the test's own folder).
#include "platform/linux/wayland/GnomeShellExtension.h"

#include "platform/UserMessages.h"
#include "support/Files.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gio/gio.h>
#include <gtest/gtest.h>

namespace marlek {
namespace {

// With nothing on the private bus but the daemon, tell keeps the message in UserMessages instead
// of running its callback; the callback runs only once the queued message's shown() is called.
TEST(GnomeShellExtension, AMessageNoNotificationServiceTakesWaitsForTheProgramsWindow) {
    test::PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    const QString name = QStringLiteral("no-notifications");
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), name);
    ASSERT_TRUE(connection.isConnected());
    // Drains anything queued by earlier tests, so the size check below counts only the message
    // this test adds.
    UserMessages::take();

    int told = 0;
    GnomeShellExtension::tell(connection, QStringLiteral("log out once"), [&] { ++told; });
    EXPECT_EQ(told, 0) << "nobody has seen it yet";
    QList<UserMessages::Message> pending = UserMessages::take();
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].text, QStringLiteral("log out once"));
    // Calling shown() on the taken message is what runs the lambda given to tell, taking told from
    // 0 to 1; the following take() comes back empty, so each message is handed out once.
    pending[0].shown();
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(UserMessages::take().isEmpty());
    // Drops the named connection made for this test, so the name can be used again.
    QDBusConnection::disconnectFromBus(name);
}

// Each case pairs a shell's major version with whether the module form is expected and with
// versions the metadata must list: 43 and 44 get the script form, 45 and later the module form.
TEST(GnomeShellExtension, FilesForEachFormOfTheShell) {
    struct Case {
        int shell;
        bool module;
        QStringList mustList;
    };
    const Case cases[] = {
        {43, false, {"43", "44"}},
        {44, false, {"43", "44"}},
        {45, true, {"45", "46", "47", "48"}},
        {47, true, {"45", "47"}},
        // A shell newer than any the extension was tried on is named too.
        {52, true, {"45", "52"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shell);
        const auto files = GnomeShellExtension::files(c.shell);
        // The names must be exactly these two, in this order; any extra file fails the case.
        ASSERT_EQ(files.keys(), (QStringList{"extension.js", "metadata.json"}));
        const QJsonObject metadata = QJsonDocument::fromJson(files.value("metadata.json")).object();
        EXPECT_EQ(metadata.value("uuid").toString(), GnomeShellExtension::uuid());
        QStringList versions;
        for (const auto& version : metadata.value("shell-version").toArray())
            versions.append(version.toString());
        for (const QString& version : c.mustList)
            EXPECT_TRUE(versions.contains(version)) << version.toStdString();
        // The two forms never claim each other's shells.
        EXPECT_EQ(versions.contains("44"), !c.module);
        // With the check above: for shell 47 the module flag is true, so "45" must be listed and
        // "44" must not.
        EXPECT_EQ(versions.contains("45"), c.module);

        const QByteArray code = files.value("extension.js");
        EXPECT_TRUE(code.contains("com.marlek.Vesk.Windows1"));
        EXPECT_TRUE(code.contains("class WindowService"));
        EXPECT_EQ(code.contains("imports.gi"), !c.module);
        EXPECT_EQ(code.contains("function init()"), !c.module);
        EXPECT_EQ(code.contains("export default class"), c.module);
        EXPECT_EQ(code.contains("import Gio from 'gi://Gio'"), c.module);
    }
    // Shell 42 has no form at all, so files() returns nothing.
    EXPECT_TRUE(GnomeShellExtension::files(42).isEmpty());
}

// If the org.gnome.shell schema is not found, m_settings stays null and exists() is false; get and
// set must then not be called.
class ShellSettings {
public:
    ShellSettings() {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        GSettingsSchema* schema =
            source ? g_settings_schema_source_lookup(source, "org.gnome.shell", TRUE) : nullptr;
        if (schema) {
            m_settings = g_settings_new_full(schema, nullptr, nullptr);
            g_settings_schema_unref(schema);
        }
    }
    ~ShellSettings() {
        if (m_settings)
            g_object_unref(m_settings);
    }
    bool exists() const { return m_settings; }
    QStringList get(const char* key) const {
        gchar** values = g_settings_get_strv(m_settings, key);
        QStringList list;
        for (gchar** value = values; *value; ++value)
            list.append(QString::fromUtf8(*value));
        g_strfreev(values);
        return list;
    }
    void set(const char* key, const QStringList& list) {
        // The UTF-8 copies sit in bytes, and pointers into them are collected only after every
        // conversion is done; bytes outlives the set call, and the trailing nullptr ends the
        // string array.
        QList<QByteArray> bytes;
        std::vector<const gchar*> values;
        for (const QString& value : list)
            bytes.append(value.toUtf8());
        for (const QByteArray& value : bytes)
            values.push_back(value.constData());
        values.push_back(nullptr);
        g_settings_set_strv(m_settings, key, values.data());
        // Writes the change through to the keyfile before anything reads the list back.
        g_settings_sync();
    }

private:
    GSettings* m_settings = nullptr;
};

TEST(GnomeShellExtension, InstallEnablesItAndRemoveTakesOutOnlyItsOwn) {
    ShellSettings settings;
    if (!settings.exists())
        GTEST_SKIP() << "GNOME Shell's settings schema is not installed";
    // Only the keyfile backend keeps these writes in the test's own folder.
    ASSERT_STREQ(qgetenv("GSETTINGS_BACKEND").constData(), "keyfile");
    QTemporaryDir data;
    const QString uuid = GnomeShellExtension::uuid();
    const QString folder = GnomeShellExtension::folderIn(data.path());
    EXPECT_EQ(folder, data.path() + "/gnome-shell/extensions/" + uuid);
    // The user has another extension, and had switched ours off in the shell's extension list.
    settings.set("enabled-extensions", {"other@example.org"});
    settings.set("disabled-extensions", {uuid, "spare@example.org"});

    using Install = GnomeShellExtension::Install;
    EXPECT_EQ(GnomeShellExtension::install(data.path(), 43), Install::installed);
    EXPECT_EQ(settings.get("enabled-extensions"), (QStringList{"other@example.org", uuid}));
    EXPECT_EQ(settings.get("disabled-extensions"), QStringList{"spare@example.org"});
    for (const auto& [name, contents] : GnomeShellExtension::files(43).asKeyValueRange())
        EXPECT_EQ(test::readFile(folder + '/' + name), contents) << name.toStdString();
    // Same shell and files already in place: nothing to write.
    EXPECT_EQ(GnomeShellExtension::install(data.path(), 43), Install::unchanged);
    // The shell was upgraded: the module form replaces the script.
    EXPECT_EQ(GnomeShellExtension::install(data.path(), 46), Install::installed);
    EXPECT_EQ(test::readFile(folder + "/extension.js"), GnomeShellExtension::files(46).value("extension.js"));
    // A user who took it out of the enabled list gets it back with the next installation.
    settings.set("enabled-extensions", {"other@example.org"});
    // The files match those of the last run, yet putting the uuid back in the enabled list still
    // counts as installed.
    EXPECT_EQ(GnomeShellExtension::install(data.path(), 46), Install::installed);
    // A shell too old for any form is reported apart from a failure.
    EXPECT_EQ(GnomeShellExtension::install(data.path(), 40), Install::unsupported);

    // Only the uuid's folder goes; the shared extensions folder and the other extensions' entries
    // stay. A second remove with nothing left still succeeds.
    EXPECT_TRUE(GnomeShellExtension::remove(data.path()));
    EXPECT_FALSE(QDir(folder).exists());
    EXPECT_TRUE(QDir(data.path() + "/gnome-shell/extensions").exists());
    EXPECT_EQ(settings.get("enabled-extensions"), QStringList{"other@example.org"});
    EXPECT_EQ(settings.get("disabled-extensions"), QStringList{"spare@example.org"});
    EXPECT_TRUE(GnomeShellExtension::remove(data.path()));
}

TEST(GnomeShellExtension, AFolderThatCannotBeWrittenFailsTheInstallation) {
    if (!ShellSettings().exists())
        GTEST_SKIP() << "GNOME Shell's settings schema is not installed";
    QTemporaryDir data;
    // A file where the extensions folder should be.
    QDir().mkpath(data.path() + "/gnome-shell");
    // A plain file named like the extensions folder, so that folder cannot be made there.
    QFile blocker(data.path() + "/gnome-shell/extensions");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(GnomeShellExtension::install(data.path(), 43), GnomeShellExtension::Install::failed);
}

} // namespace
} // namespace marlek
