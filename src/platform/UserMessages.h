#pragma once

#include <QList>
#include <QString>
#include <functional>

namespace marlek {

// What the platform layer has to tell the user and could not hand to the desktop (no notification
// service answered): the application shows each message in a window of its own, once, and then
// runs its `shown`. Main thread only.
namespace UserMessages {

struct Message {
    QString text;
    // Runs once the user has the message in front of them (what remembers that it was told).
    std::function<void()> shown;
};

// Keeps the message until the application takes it.
void post(Message message);
// The messages posted so far, in order; none are kept afterwards.
QList<Message> take();

} // namespace UserMessages

} // namespace marlek
