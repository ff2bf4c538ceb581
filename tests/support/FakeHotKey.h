#pragma once

#include "platform/HotKey.h"

#include <QCoreApplication>
#include <QObject>
#include <memory>

namespace marlek::test {

// A hot key the test presses itself. `heldByAnother` makes registrations fail as when another
// program holds the combination; the first registration that succeeds holds it for good, as the
// real one does.
class FakeHotKey : public HotKey {
public:
    bool heldByAnother = false;
    int registrations = 0; // calls of register_
    int grabs = 0;         // attempts to take the combination (only while not held)

    bool register_(std::function<void()> handler) override {
        ++registrations;
        m_handler = std::move(handler);
        if (!m_held) {
            ++grabs;
            m_held = !heldByAnother;
        }
        return m_held;
    }

    bool isHeld() const { return m_held; }

    // A press handed on by a later start of the program: counted, and run as a press.
    int deliveredPresses = 0;
    void deliverPress() override {
        ++deliveredPresses;
        press();
    }

    // The user presses the combination: like the real one, the handler runs on the main thread
    // after the current event. Nothing happens while the combination is not held.
    void press() {
        if (!m_held)
            return;
        QMetaObject::invokeMethod(
            m_context.get(),
            [this] {
                if (m_handler)
                    m_handler();
            },
            Qt::QueuedConnection);
    }

private:
    bool m_held = false;
    std::function<void()> m_handler;
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
};

} // namespace marlek::test
