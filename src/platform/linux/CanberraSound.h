#pragma once

#include "platform/Sound.h"

#include <QByteArray>
#include <memory>

namespace marlek {

// The system's sounds from the desktop's sound theme through libcanberra (the freedesktop theme
// when the desktop names none), played on the user's sound server.
//
// libcanberra waits for the server while it connects and while a stream starts, so the sounds are
// started by a worker thread of their own and `play` only hands the name over. A server that is
// missing or went away is looked for again at the next sound.
class CanberraSound : public Sound {
public:
    CanberraSound();
    ~CanberraSound() override;

    void play(const QString& name) override;

    // The theme's event id that stands for a system sound; empty when none does.
    static QByteArray eventFor(const QString& name);

private:
    struct Worker;
    std::shared_ptr<Worker> m_worker;
};

} // namespace marlek
