/*
 * Keeps one activation service for the whole process in a function-local shared pointer that
 * starts as the Qt fallback, and reads the user-action time out of a startup id; the fallback asks
 * Qt to activate the window and ignores that time.
 */
#include "platform/WindowActivation.h"

#include <QRegularExpression>
#include <QWindow>

namespace marlek {

namespace {
std::shared_ptr<WindowActivation>& installed() {
    static std::shared_ptr<WindowActivation> activation = std::make_shared<QtWindowActivation>();
    return activation;
}
} // namespace

WindowActivation& WindowActivation::current() {
    return *installed();
}

void WindowActivation::setCurrent(std::shared_ptr<WindowActivation> activation) {
    // Installing an empty pointer brings the Qt fallback back, so current() always has an object
    // to dereference.
    installed() = activation ? std::move(activation) : std::make_shared<QtWindowActivation>();
}

std::optional<quint32> WindowActivation::timeOfStartupId(const QString& startupId) {
    // The startup-notification convention puts the time last: "<launcher>-<n>-<host>_TIME<time>".
    static const QRegularExpression pattern(QStringLiteral("_TIME([0-9]{1,10})$"));
    const QRegularExpressionMatch match = pattern.match(startupId);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    // Ten digits can still exceed 32 bits (e.g. 9999999999); toUInt then fails and no time is
    // returned.
    const quint32 time = match.captured(1).toUInt(&ok);
    // 0 means "no time" to the window manager.
    if (!ok || time == 0)
        return std::nullopt;
    return time;
}

void QtWindowActivation::activate(QWindow* window, std::optional<quint32>) {
    if (window)
        window->requestActivate();
}

} // namespace marlek
