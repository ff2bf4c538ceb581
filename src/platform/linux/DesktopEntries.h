#pragma once

#include "platform/linux/ProcFs.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace marlek {

// One installed application as its desktop entry describes it.
struct DesktopEntry {
    QString id;   // the entry's id without ".desktop": the application's bundle identifier
    QString path; // the .desktop file: the application's bundle location
    QString name; // the localized Name
    QStringList categories;
    QString startupWMClass;
    QString executable; // the file name of the program its Exec line starts
    bool shown = true;  // meant to be shown in menus (not NoDisplay, not hidden from this desktop)
    // The Exec line gives the program nothing but the files or addresses to open: the entry starts
    // the application itself rather than one of its modes ("editor --preferences").
    bool plainCommand = true;

    // The entry's category among the values of the known-apps catalogue, if any row matches.
    std::optional<QString> category() const;

    bool operator==(const DesktopEntry&) const = default;
};

// The category value for a desktop entry's Categories: the first row of our table that holds.
std::optional<QString> categoryForDesktopCategories(const QStringList& categories);

// What a process's windows tell about the application behind them.
struct WindowClass {
    QString gtkApplicationId; // _GTK_APPLICATION_ID
    QString instance;         // WM_CLASS, first part
    QString className;        // WM_CLASS, second part
    // The window manager gave the class lowered, not as the window set it: StartupWMClass is then
    // compared ignoring case.
    bool lowercased = false;
};

// The installed applications, read once; matching windows to entries is done against this copy.
class DesktopEntries {
public:
    // Every entry GIO knows now (the XDG data folders).
    static DesktopEntries installed();
    explicit DesktopEntries(QList<DesktopEntry> entries)
        : m_entries(std::move(entries)) {}

    // The entry of an application: by its GTK application id, else by WM_CLASS against
    // StartupWMClass (exactly, unless the class came lowered), else by WM_CLASS against the entry id
    // (ignoring case), else by the program the process runs against the entry's Exec line.
    std::optional<DesktopEntry> match(const WindowClass& window,
                                      const ProcFs::ExecutableNames& program) const;

    const QList<DesktopEntry>& entries() const { return m_entries; }

    // Single look-ups through GIO, without reading every entry.
    static std::optional<DesktopEntry> byId(const QString& id);
    static std::optional<DesktopEntry> atPath(const QString& path);

private:
    QList<DesktopEntry> m_entries;
};

} // namespace marlek
