#pragma once

#include "platform/LoginItemService.h"

#include <QString>

namespace marlek::test {

// A scriptable login-item service: registering turns the status on (or makes it wait for approval),
// unregistering turns it off, and either can be made to fail with a given text; the launch reason
// and the uptime are what the test sets.
class FakeLoginItemService : public LoginItemService {
public:
    // --- scripting
    Status currentStatus = Status::notRegistered;
    bool needsApproval = false;          // registering leaves the status at requiresApproval
    std::optional<QString> failure;      // registering and unregistering fail with this text
    bool launchedByTheSystem = false;    // what launchedAsLoginItem() answers
    std::optional<double> uptime = 3600; // what systemUptime() answers
    // --- the record
    int registrations = 0;
    int unregistrations = 0;
    int settingsOpened = 0;

    Status status() const override { return currentStatus; }
    void register_() override {
        ++registrations;
        if (failure)
            throw LoginItemError(failure->toStdString());
        currentStatus = needsApproval ? Status::requiresApproval : Status::enabled;
    }
    void unregister() override {
        ++unregistrations;
        if (failure)
            throw LoginItemError(failure->toStdString());
        currentStatus = Status::notRegistered;
    }
    bool openSystemSettingsLoginItems() override {
        ++settingsOpened;
        return true;
    }
    bool launchedAsLoginItem() const override { return launchedByTheSystem; }
    std::optional<double> systemUptime() const override { return uptime; }
};

} // namespace marlek::test
