/*
 * Decides once per run whether the launch came from the login item, and turns that item on or off
 * through LoginItemService, turning its errors into text.
 */
#include "app/LoginItem.h"

namespace marlek::LoginItem {

bool launchedAtLogin = false;

void detectLaunch() {
    LoginItemService& service = LoginItemService::current();
    if (service.launchedAsLoginItem()) {
        launchedAtLogin = true;
        return;
    }
    if (service.status() == LoginItemService::Status::enabled) {
        const std::optional<double> uptime = service.systemUptime();
        // A missing uptime counts as a launch by hand; e.g. an uptime of 120 s is below the 180 s
        // limit, so with the item enabled the launch counts as one from login.
        launchedAtLogin = uptime && *uptime < uptimeLimitSeconds;
        return;
    }
    launchedAtLogin = false;
}

std::optional<QString> set(bool on) {
    try {
        if (on)
            LoginItemService::current().register_();
        else
            LoginItemService::current().unregister();
    } catch (const LoginItemError& error) {
        // Only LoginItemError is caught; its text becomes the returned description.
        return QString::fromStdString(error.what());
    }
    return std::nullopt;
}

QString statusWord(LoginItemService::Status status) {
    switch (status) {
    case LoginItemService::Status::notRegistered:
        return QStringLiteral("notRegistered");
    case LoginItemService::Status::enabled:
        return QStringLiteral("enabled");
    case LoginItemService::Status::requiresApproval:
        return QStringLiteral("requiresApproval");
    case LoginItemService::Status::notFound:
        return QStringLiteral("notFound");
    }
    return QStringLiteral("unknown");
}

} // namespace marlek::LoginItem
