/*
 * Registers a GNOME custom keyboard shortcut in the settings daemon's media-keys settings whose
 * command reruns the program with `startArgument()`, and hands presses reported through
 * `deliverPress` to the stored handler. `register_` either rewrites the command of an entry
 * already in the list, or creates the entry once, remembering that in `Defaults` so a shortcut the
 * user deleted is not recreated, or writes nothing. `remove` takes the path out of the list and
 * resets the entry's keys. Every GSettings object opened is released on each way out.
 */
#include "platform/linux/wayland/GnomeHotKey.h"

#include "platform/Defaults.h"

#include <QLoggingCategory>
#include <QStringList>
#include <gio/gio.h>
#include <vector>

namespace marlek {

namespace {

// At QtWarningMsg, debug and info messages of this category are off unless enabled.
Q_LOGGING_CATEGORY(lcGnomeHotKey, "vesk.gnome.hotkey", QtWarningMsg)

constexpr char kPluginSchema[] = "org.gnome.settings-daemon.plugins.media-keys";
constexpr char kBindingSchema[] = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr char kList[] = "custom-keybindings";
// Set once the shortcut has been made, so that one the user removed stays removed.
const QString kMadeKey = QStringLiteral("gnomeHotKeyMade");

GSettingsSchema* lookup(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // TRUE also searches the parent schema sources; there may be no default source at all.
    return source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
}

// The plugin's settings, or the shortcut's at its path; null where the schema is not installed
// (g_settings_new aborts the process on a schema it cannot find).
GSettings* settings(const char* id, const QString& path = {}) {
    GSettingsSchema* schema = lookup(id);
    if (!schema)
        return nullptr;
    const QByteArray bytes = path.toUtf8();
    // The custom-keybinding schema is relocatable and needs a path; the plugin schema has its own,
    // so null is passed for it. `bytes` keeps the path's storage alive through the call.
    GSettings* result = g_settings_new_full(schema, nullptr, path.isEmpty() ? nullptr : bytes.constData());
    g_settings_schema_unref(schema);
    return result;
}

QStringList readList(GSettings* plugin) {
    gchar** values = g_settings_get_strv(plugin, kList);
    QStringList list;
    // The strv is null-terminated; an empty list yields no entries.
    for (gchar** value = values; *value; ++value)
        list.append(QString::fromUtf8(*value));
    g_strfreev(values);
    return list;
}

bool writeList(GSettings* plugin, const QStringList& list) {
    QList<QByteArray> bytes;
    // `values` points into `bytes`, which must outlive `g_settings_set_strv`; the trailing nullptr
    // terminates the array.
    std::vector<const gchar*> values;
    for (const QString& value : list)
        bytes.append(value.toUtf8());
    for (const QByteArray& value : bytes)
        values.push_back(value.constData());
    values.push_back(nullptr);
    return g_settings_set_strv(plugin, kList, values.data());
}

QString readString(GSettings* binding, const char* key) {
    gchar* value = g_settings_get_string(binding, key);
    const QString text = QString::fromUtf8(value);
    g_free(value);
    return text;
}

bool writeString(GSettings* binding, const char* key, const QString& value) {
    // An unchanged value counts as written without touching the key, even where the key is not
    // writable.
    return readString(binding, key) == value ||
           g_settings_set_string(binding, key, value.toUtf8().constData());
}

} // namespace

GnomeHotKey::GnomeHotKey(QString program)
    : m_program(std::move(program)) {}

GnomeHotKey::~GnomeHotKey() = default;

QString GnomeHotKey::bindingPath() {
    return QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/marlek-vesk/");
}

QString GnomeHotKey::commandFor(const QString& program) {
    // The settings daemon splits the command as a shell would (g_shell_parse_argv).
    gchar* quoted = g_shell_quote(program.toUtf8().constData());
    // For example "/opt/My App/vesk" becomes "'/opt/My App/vesk' " followed by the start argument.
    const QString command = QString::fromUtf8(quoted) + QLatin1Char(' ') + startArgument();
    g_free(quoted);
    return command;
}

bool GnomeHotKey::register_(std::function<void()> handler) {
    m_handler = std::move(handler);
    // Already held: only the handler is replaced; the settings are not touched again.
    if (m_held)
        return true;
    GSettings* plugin = settings(kPluginSchema);
    GSettings* binding = plugin ? settings(kBindingSchema, bindingPath()) : nullptr;
    if (!binding) {
        if (plugin)
            g_object_unref(plugin);
        qCWarning(lcGnomeHotKey) << "GNOME's settings daemon is not installed: no shortcut for the hot key";
        return false;
    }
    Defaults& defaults = Defaults::standard();
    QStringList list = readList(plugin);
    bool written = true;
    if (list.contains(bindingPath())) {
        // Made before: the program may have moved since; the keys stay as the user set them.
        written = writeString(binding, "command", commandFor(m_program));
        m_held = written;
    } else if (!defaults.boolean(kMadeKey).value_or(false)) {
        written = writeString(binding, "name", QStringLiteral("MARLEK Vesk")) &&
                  writeString(binding, "command", commandFor(m_program)) &&
                  writeString(binding, "binding", QStringLiteral("<Control><Alt><Super>s"));
        list.append(bindingPath());
        // Short-circuit: the list is not written when one of the strings failed.
        written = written && writeList(plugin, list);
        m_held = written;
        if (written)
            defaults.setValue(kMadeKey, true);
    }
    // Flushes the pending writes before the objects are released.
    g_settings_sync();
    g_object_unref(binding);
    g_object_unref(plugin);
    if (!written)
        qCWarning(lcGnomeHotKey) << "cannot write the hot key's shortcut into GNOME's settings";
    return m_held;
}

void GnomeHotKey::deliverPress() {
    // Presses are ignored unless the shortcut is held.
    if (!m_held)
        return;
    // Like a key press: the handler runs after the current event.
    QMetaObject::invokeMethod(
        m_context.get(),
        [this] {
            // The queued call runs against `m_context`, so it is dropped if this object is gone
            // first.
            if (m_handler)
                m_handler();
        },
        Qt::QueuedConnection);
}

bool GnomeHotKey::remove() {
    GSettings* plugin = settings(kPluginSchema);
    GSettings* binding = plugin ? settings(kBindingSchema, bindingPath()) : nullptr;
    if (!binding) {
        if (plugin)
            g_object_unref(plugin);
        // Without the schemas there is nothing to remove, which counts as success.
        return true;
    }
    QStringList list = readList(plugin);
    bool removed = true;
    // The list is rewritten only when it held the path.
    if (list.removeAll(bindingPath()) > 0)
        removed = writeList(plugin, list);
    // Reset even when the list write failed, returning the keys at this path to the schema's
    // defaults.
    for (const char* key : {"name", "command", "binding"})
        g_settings_reset(binding, key);
    g_settings_sync();
    g_object_unref(binding);
    g_object_unref(plugin);
    // Only the list write decides the result; the made-flag in `Defaults` stays set, so a later
    // `register_` does not recreate the shortcut.
    return removed;
}

} // namespace marlek
