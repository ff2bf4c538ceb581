// The hot key's shortcut in GNOME's keyboard settings (GSettings on a keyfile in the test's own
// folder): made once, kept as the user changes it, not made again once the user removed it.
#include "platform/linux/wayland/GnomeHotKey.h"

#include "platform/Defaults.h"
#include "support/Waits.h"

#include <QCoreApplication>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <memory>

namespace marlek {
namespace {

constexpr char kPlugin[] = "org.gnome.settings-daemon.plugins.media-keys";
constexpr char kBinding[] = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";

// Reads and writes the settings as GNOME's keyboard settings do.
class KeyboardSettings {
public:
    KeyboardSettings() {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        GSettingsSchema* plugin = source ? g_settings_schema_source_lookup(source, kPlugin, TRUE) : nullptr;
        GSettingsSchema* binding = source ? g_settings_schema_source_lookup(source, kBinding, TRUE) : nullptr;
        if (plugin && binding) {
            m_plugin = g_settings_new_full(plugin, nullptr, nullptr);
            m_binding =
                g_settings_new_full(binding, nullptr, GnomeHotKey::bindingPath().toUtf8().constData());
        }
        if (plugin)
            g_settings_schema_unref(plugin);
        if (binding)
            g_settings_schema_unref(binding);
    }
    ~KeyboardSettings() {
        if (m_plugin)
            g_object_unref(m_plugin);
        if (m_binding)
            g_object_unref(m_binding);
    }
    bool exists() const { return m_plugin && m_binding; }

    QStringList list() const {
        gchar** values = g_settings_get_strv(m_plugin, "custom-keybindings");
        QStringList result;
        for (gchar** value = values; *value; ++value)
            result.append(QString::fromUtf8(*value));
        g_strfreev(values);
        return result;
    }
    void setList(const QStringList& list) {
        QList<QByteArray> bytes;
        std::vector<const gchar*> values;
        for (const QString& value : list)
            bytes.append(value.toUtf8());
        for (const QByteArray& value : bytes)
            values.push_back(value.constData());
        values.push_back(nullptr);
        g_settings_set_strv(m_plugin, "custom-keybindings", values.data());
        g_settings_sync();
    }
    QString get(const char* key) const {
        gchar* value = g_settings_get_string(m_binding, key);
        const QString text = QString::fromUtf8(value);
        g_free(value);
        return text;
    }
    void set(const char* key, const QString& value) {
        g_settings_set_string(m_binding, key, value.toUtf8().constData());
        g_settings_sync();
    }

private:
    GSettings* m_plugin = nullptr;
    GSettings* m_binding = nullptr;
};

class GnomeHotKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_settings.exists())
            GTEST_SKIP() << "GNOME's settings daemon schemas are not installed";
        ASSERT_STREQ(qgetenv("GSETTINGS_BACKEND").constData(), "keyfile");
        Defaults::setStandard(std::make_shared<MemoryDefaults>());
        GnomeHotKey::remove();
        m_settings.setList({m_other});
    }

    KeyboardSettings m_settings;
    const QString m_other =
        QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/");
};

TEST_F(GnomeHotKeyTest, MakesTheShortcutOnceAndKeepsWhatTheUserChanges) {
    const QString program = QStringLiteral("/opt/My Apps/marlek-vesk");
    GnomeHotKey hotKey(program);
    EXPECT_TRUE(hotKey.register_([] {}));
    EXPECT_EQ(m_settings.list(), (QStringList{m_other, GnomeHotKey::bindingPath()}));
    EXPECT_EQ(m_settings.get("name"), QStringLiteral("MARLEK Vesk"));
    EXPECT_EQ(m_settings.get("binding"), QStringLiteral("<Control><Alt><Super>s"));
    // The settings daemon splits the command as a shell does: the program path with its blank
    // stays one argument.
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(m_settings.get("command").toUtf8().constData(), nullptr, &argv, nullptr));
    QStringList arguments;
    for (gchar** argument = argv; *argument; ++argument)
        arguments.append(QString::fromUtf8(*argument));
    g_strfreev(argv);
    EXPECT_EQ(arguments, (QStringList{program, HotKey::startArgument()}));
    // Registered again (each showing of the window does): nothing changes.
    EXPECT_TRUE(hotKey.register_([] {}));
    EXPECT_EQ(m_settings.list().count(GnomeHotKey::bindingPath()), 1);

    // The user picks other keys; the program later starts from another place.
    m_settings.set("binding", QStringLiteral("<Super>v"));
    GnomeHotKey moved(QStringLiteral("/usr/bin/marlek-vesk"));
    EXPECT_TRUE(moved.register_([] {}));
    EXPECT_EQ(m_settings.get("binding"), QStringLiteral("<Super>v"));
    EXPECT_EQ(m_settings.get("command"), GnomeHotKey::commandFor(QStringLiteral("/usr/bin/marlek-vesk")));

    // Removed in GNOME's keyboard settings: not made again.
    m_settings.setList({m_other});
    GnomeHotKey later(program);
    EXPECT_FALSE(later.register_([] {}));
    EXPECT_EQ(m_settings.list(), QStringList{m_other});

    // Turned off by the program: only its own shortcut goes.
    m_settings.setList({m_other, GnomeHotKey::bindingPath()});
    EXPECT_TRUE(GnomeHotKey::remove());
    EXPECT_EQ(m_settings.list(), QStringList{m_other});
    EXPECT_EQ(m_settings.get("command"), QString());
}

TEST_F(GnomeHotKeyTest, APressHandedOnRunsTheHandlerAfterTheCurrentEvent) {
    GnomeHotKey hotKey(QStringLiteral("/usr/bin/marlek-vesk"));
    int pressed = 0;
    // Not registered yet: a press has nowhere to go.
    hotKey.deliverPress();
    QCoreApplication::processEvents();
    EXPECT_EQ(pressed, 0);

    ASSERT_TRUE(hotKey.register_([&] { ++pressed; }));
    hotKey.deliverPress();
    EXPECT_EQ(pressed, 0);
    EXPECT_TRUE(test::waitUntil([&] { return pressed == 1; }));
    // The handler of the latest registration runs.
    int replaced = 0;
    ASSERT_TRUE(hotKey.register_([&] { ++replaced; }));
    hotKey.deliverPress();
    EXPECT_TRUE(test::waitUntil([&] { return replaced == 1; }));
    EXPECT_EQ(pressed, 1);
}

} // namespace
} // namespace marlek
