#pragma once

#include "platform/linux/wayland/ToplevelSource.h"

#include <QSet>
#include <QStringList>
#include <algorithm>

namespace marlek::test {

// The compositor's side: its windows as the test sets them, and the requests it was sent.
class FakeToplevelSource : public ToplevelSource {
public:
    bool connected = true;
    bool answered = true; // the first listing has come
    QList<Toplevel> windows;
    QStringList closed;
    QStringList activated;
    QSet<QString> refusing; // handles whose requests the compositor refuses
    int listings = 0;

    bool isConnected() const override { return connected; }
    bool hasAnswered() const override { return answered; }
    QList<Toplevel> toplevels() override {
        ++listings;
        return connected ? windows : QList<Toplevel>{};
    }
    bool close(const QString& handle) override {
        closed.append(handle);
        return has(handle) && !refusing.contains(handle);
    }
    bool activate(const QString& handle) override {
        activated.append(handle);
        return has(handle) && !refusing.contains(handle);
    }
    // Changes the windows and says so, as a compositor does.
    void set(QList<Toplevel> now) {
        windows = std::move(now);
        Q_EMIT changed();
    }

private:
    bool has(const QString& handle) const {
        return std::any_of(windows.begin(), windows.end(),
                           [&](const Toplevel& w) { return w.handle == handle; });
    }
};

} // namespace marlek::test
