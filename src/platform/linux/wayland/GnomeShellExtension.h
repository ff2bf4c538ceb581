#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

namespace marlek {

// The GNOME Shell extension through which the program sees and acts on the windows of a GNOME
// session (GnomeToplevelSource): GNOME Shell offers other programs neither the owner of a window nor
// a polite close. The program installs it for its user only, into the user's data folder, and
// enables it in the shell's settings; the shell loads new extensions only when it starts, that is
// at the user's next login.
//
// Its code comes in two forms: GNOME Shell 43 and 44 load extensions as plain scripts, 45 and later
// as ES modules. Both are made from one body (src/platform/linux/wayland/gnome-extension).
namespace GnomeShellExtension {

QString uuid();

// The extension's folder under a data folder ($XDG_DATA_HOME): gnome-shell/extensions/<uuid>.
QString folderIn(const QString& dataHome);

// The files of the extension for a shell of major version `shellMajor`, by file name; empty for a
// shell too old for it (before 43).
QMap<QString, QByteArray> files(int shellMajor);

// The major version of the GNOME Shell that owns org.gnome.Shell on `bus`, else of the installed
// gnome-shell program; nothing when neither tells.
std::optional<int> shellMajorVersion(const QDBusConnection& bus);

enum class Install {
    unchanged,   // the files were in place and the extension enabled already
    installed,   // written or enabled now: the shell loads it at the next login
    unsupported, // no GNOME Shell settings, or a shell older than 43
    failed,      // a file or the setting could not be written (a warning says why)
};

// Puts the extension's files for `shellMajor` into `dataHome` and adds it to the shell's enabled
// extensions (org.gnome.shell enabled-extensions, through GSettings), taking it out of the
// extensions the user switched off there.
Install install(const QString& dataHome, int shellMajor);

// Takes the extension out of the enabled extensions and removes its folder. False when something
// of it could not be removed.
bool remove(const QString& dataHome);

// At start-up in a GNOME session: brings the extension's files up to date for the running shell
// and enables it. When that leaves the extension waiting for the next login (`answering` tells
// whether it already answers), `tellLogOut` runs, until the user has been told: it calls `told`
// once the message has reached the user (at once, or later from a window of the program), and
// only that is remembered in the user defaults. A message that reached no one is tried again at
// the next start.
void prepare(const QDBusConnection& bus, bool answering, const QString& dataHome,
             const std::function<void(std::function<void()> told)>& tellLogOut);

// Sends `text` as a desktop notification from the program (org.freedesktop.Notifications); false
// when no notification service took it.
bool notify(const QDBusConnection& bus, const QString& text);

// Tells the user `text`: as a notification, or, when no notification service takes it, in a window
// of the program (UserMessages). `told` runs once the user has it: at once, or when the window
// shows it.
void tell(const QDBusConnection& bus, const QString& text, std::function<void()> told);

} // namespace GnomeShellExtension

} // namespace marlek
