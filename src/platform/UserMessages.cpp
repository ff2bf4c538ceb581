/*
 * Queues messages in one static list. take() swaps in an empty list, so each posted message is
 * returned exactly once.
 */
#include "platform/UserMessages.h"

namespace marlek::UserMessages {

namespace {
QList<Message>& pending() {
    static QList<Message> messages;
    return messages;
}
} // namespace

void post(Message message) {
    pending().append(std::move(message));
}

QList<Message> take() {
    return std::exchange(pending(), {});
}

} // namespace marlek::UserMessages
