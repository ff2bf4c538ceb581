/*
 * Keeps the process's login item service in one static pointer, read by current() and replaced by
 * setCurrent(), where null installs the unavailable service.
 */
#include "platform/LoginItemService.h"

namespace marlek {

namespace {
std::shared_ptr<LoginItemService>& installed() {
    static std::shared_ptr<LoginItemService> service = std::make_shared<UnavailableLoginItemService>();
    return service;
}
} // namespace

LoginItemService& LoginItemService::current() {
    return *installed();
}

void LoginItemService::setCurrent(std::shared_ptr<LoginItemService> service) {
    installed() = service ? std::move(service) : std::make_shared<UnavailableLoginItemService>();
}

void UnavailableLoginItemService::register_() {
    // Throwing keeps register_()'s contract: a refusal, with the status staying notRegistered.
    throw LoginItemError("This system cannot open applications at login.");
}

} // namespace marlek
