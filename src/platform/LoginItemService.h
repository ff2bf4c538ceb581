#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace marlek {

// Registering or unregistering the login item failed; the text is the system's own description.
class LoginItemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The application's own entry among the programs the desktop opens at login, and what the system
// tells about how this launch came about. Main thread only; every call is synchronous.
class LoginItemService {
public:
    // The raw values are those the platforms report.
    enum class Status {
        notRegistered = 0,
        enabled = 1,
        requiresApproval = 2, // registered, waiting for the user's approval in the system's settings
        notFound = 3,         // the system cannot find the application to register
    };

    virtual ~LoginItemService() = default;

    // Read afresh at every call: the user may change it in the desktop's own settings meanwhile.
    virtual Status status() const = 0;

    // Open the application at login from now on, or no longer. Each throws LoginItemError when the
    // system refused; the status is then what it was.
    virtual void register_() = 0;
    virtual void unregister() = 0;

    // Opens the system's settings of the login items, where the user approves one. False when the
    // system has no such place.
    virtual bool openSystemSettingsLoginItems() = 0;

    // Whether the system says that it launched this process as a login item.
    virtual bool launchedAsLoginItem() const = 0;

    // The time since the system started, in seconds; nothing when it cannot be read.
    virtual std::optional<double> systemUptime() const = 0;

    // The process's service: the one installed last, else one that has no login items.
    static LoginItemService& current();
    static void setCurrent(std::shared_ptr<LoginItemService> service);
};

// A system without login items: never registered, and registering fails with a clear message.
class UnavailableLoginItemService : public LoginItemService {
public:
    Status status() const override { return Status::notRegistered; }
    void register_() override;
    void unregister() override {}
    bool openSystemSettingsLoginItems() override { return false; }
    bool launchedAsLoginItem() const override { return false; }
    std::optional<double> systemUptime() const override { return std::nullopt; }
};

} // namespace marlek
