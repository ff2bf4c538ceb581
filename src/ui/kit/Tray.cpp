/*
 * Answers whether a system tray is available: an installed replacement function answers first, and
 * Qt answers only when none is set.
 */
#include "ui/kit/Tray.h"

#include <QSystemTrayIcon>

namespace marlek::Tray {

namespace {

std::function<bool()>& override_() {
    static std::function<bool()> answer;
    return answer;
}

} // namespace

bool isAvailable() {
    if (const auto& answer = override_())
        return answer();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void setAvailability(std::function<bool()> answer) {
    override_() = std::move(answer);
}

} // namespace marlek::Tray
