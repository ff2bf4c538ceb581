#pragma once

#include "platform/LoginItemService.h"

#include <QStringList>

namespace marlek {

// The login item as an XDG autostart entry, <configuration folder>/autostart/<bundle id>.desktop,
// which every desktop that follows the freedesktop.org autostart rules opens at login. Its command
// passes `launchArgument`, by which such a launch is told from one by hand. An entry that the
// desktop's own settings switched off (Hidden, or GNOME's X-GNOME-Autostart-enabled) does not count
// as registered. Nothing here ever needs the user's approval.
class XdgLoginItemService : public LoginItemService {
public:
    static constexpr char launchArgument[] = "--launched-at-login";

    // `executable`: the program the entry opens, this one when empty. `arguments`: the process's
    // command line, this process's when none is given.
    explicit XdgLoginItemService(QString bundleIdentifier, QString executable = {},
                                 std::optional<QStringList> arguments = std::nullopt);

    Status status() const override;
    void register_() override;
    void unregister() override;
    bool openSystemSettingsLoginItems() override { return false; }
    bool launchedAsLoginItem() const override;
    std::optional<double> systemUptime() const override;

    // Where the entry is, read from the environment at every call.
    QString entryPath() const;

    // An Exec value that runs exactly this command: each argument quoted where the Desktop Entry
    // rules ask for it, percent signs doubled, and the whole escaped as a desktop-entry string.
    static QString execLine(const QStringList& command);

private:
    QByteArray entryText() const;

    QString m_bundleIdentifier;
    QString m_executable;
    std::optional<QStringList> m_arguments;
};

} // namespace marlek
