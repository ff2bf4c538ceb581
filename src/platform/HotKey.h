#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

namespace marlek {

// The system-wide key combination that brings the panel forward: Control+Alt+Super+S (the
// Control+Option+Command+S of other desktops). Main thread only.
class HotKey {
public:
    virtual ~HotKey() = default;

    // Stores `handler` as what the combination runs, replacing the one before, and takes hold of
    // the combination unless it already holds it. The handler runs on the main thread, after the
    // event that carried the key press, wherever the user presses the keys. Returns whether the
    // combination is held after the call: while another program holds it, it is not, and the next
    // call tries again. Nothing ever lets the combination go again.
    virtual bool register_(std::function<void()> handler) = 0;

    // The display server's time of the latest press of the combination, for the handler to date
    // what it asks the window manager for (a window raised with an older time may be refused the
    // focus). Nothing before the first press, or where the platform gives no times.
    virtual std::optional<quint32> lastPressTime() const { return std::nullopt; }

    // The process's hot key: the one installed last, else one that can never be held.
    static HotKey& shared();
    static void setShared(std::shared_ptr<HotKey> hotKey);

    // A press that reached the program another way: where the desktop's own shortcut settings hold
    // the combination (no program may take keys on Wayland), the shortcut starts the program with
    // `startArgument()`, and that start hands the press to the running instance, which delivers it
    // here. Runs the handler as a press does; ignored where the combination is pressed only through
    // the hot key's own grab.
    virtual void deliverPress() {}

    // The program argument of a start that hands a press to the running instance.
    static QString startArgument() { return QStringLiteral("--hot-key"); }
};

// A desktop without system-wide keys: never held.
class UnavailableHotKey : public HotKey {
public:
    bool register_(std::function<void()>) override { return false; }
};

} // namespace marlek
