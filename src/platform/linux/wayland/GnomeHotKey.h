#pragma once

#include "platform/HotKey.h"

#include <QObject>
#include <QString>
#include <memory>

namespace marlek {

// Control+Alt+Super+S in a GNOME session, where no program may take keys for itself on Wayland:
// a custom shortcut in GNOME's own keyboard settings (the settings daemon's media-keys plugin)
// that starts the program with the hot-key argument; that start hands the press to the running
// instance over its single-instance socket, which delivers it here. The shortcut is listed as
// "MARLEK Vesk" in GNOME's keyboard settings, where the user can change or remove it.
//
// Made once: if the user has removed it there, it is not made again. Where GNOME's settings
// daemon is not installed, nothing is ever held.
class GnomeHotKey : public HotKey {
public:
    // `program`: the program the shortcut starts.
    explicit GnomeHotKey(QString program);
    ~GnomeHotKey() override;

    bool register_(std::function<void()> handler) override;
    void deliverPress() override;

    // The settings path of the shortcut, under the media-keys plugin's custom keybindings.
    static QString bindingPath();
    // The command the shortcut runs for `program`, quoted as GNOME splits it.
    static QString commandFor(const QString& program);
    // Takes the shortcut out of GNOME's settings again. False when it could not.
    static bool remove();

private:
    QString m_program;
    std::function<void()> m_handler;
    bool m_held = false;
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
};

} // namespace marlek
