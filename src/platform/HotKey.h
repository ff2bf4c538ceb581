#pragma once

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
};

// A desktop without system-wide keys: never held.
class UnavailableHotKey : public HotKey {
public:
    bool register_(std::function<void()>) override { return false; }
};

} // namespace marlek
