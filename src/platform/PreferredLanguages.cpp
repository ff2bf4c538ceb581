/*
 * Keeps the process-wide PreferredLanguages source, which defaults to the system's list, and
 * implements that default by filtering QLocale's interface languages.
 */
#include "platform/PreferredLanguages.h"

#include <QLocale>

namespace marlek {

namespace {
std::shared_ptr<const PreferredLanguages>& installed() {
    // Created on the first call of current() or setCurrent(), as a function-local static.
    static std::shared_ptr<const PreferredLanguages> source = std::make_shared<SystemPreferredLanguages>();
    return source;
}
} // namespace

const PreferredLanguages& PreferredLanguages::current() {
    return *installed();
}

void PreferredLanguages::setCurrent(std::shared_ptr<const PreferredLanguages> source) {
    // Installing null brings back a new SystemPreferredLanguages rather than leaving nothing to
    // dereference.
    installed() = source ? std::move(source) : std::make_shared<SystemPreferredLanguages>();
}

QStringList SystemPreferredLanguages::languages() const {
    QStringList tags = QLocale::system().uiLanguages();
    // "C" and "POSIX" name no language at all.
    tags.removeIf([](const QString& tag) { return tag == u"C" || tag == u"POSIX"; });
    return tags;
}

} // namespace marlek
