#include "core/CancelToken.h"

#include "core/Completion.h"
#include "platform/Clock.h"

#include <QObject>
#include <map>
#include <vector>

namespace marlek {

struct CancelToken::State {
    bool cancelled = false;
    quint64 nextId = 1;
    std::map<quint64, std::function<void()>> handlers;
    // A child's link to its parent; dropping the child unregisters it there.
    CancelRegistration parentLink;
};

CancelToken::CancelToken()
    : m_state(std::make_shared<State>()) {}

void CancelToken::cancel() const {
    if (m_state->cancelled)
        return;
    m_state->cancelled = true;
    // Handlers may drop registrations (even their own) while they run, so run from a copy.
    auto handlers = std::exchange(m_state->handlers, {});
    for (auto& [id, handler] : handlers)
        handler();
}

bool CancelToken::isCancelled() const {
    return m_state->cancelled;
}

CancelRegistration CancelToken::onCancel(std::function<void()> handler) const {
    if (m_state->cancelled) {
        handler();
        return {};
    }
    const quint64 id = m_state->nextId++;
    m_state->handlers.emplace(id, std::move(handler));
    return CancelRegistration(m_state, id);
}

CancelToken CancelToken::child() const {
    CancelToken child;
    if (m_state->cancelled) {
        child.cancel();
        return child;
    }
    // Each side holds the other weakly: the parent cancels the child while both live, and a child
    // dropped early takes its handler out of the parent.
    std::weak_ptr<State> weakChild = child.m_state;
    child.m_state->parentLink = onCancel([weakChild] {
        if (auto state = weakChild.lock()) {
            CancelToken token;
            token.m_state = std::move(state);
            token.cancel();
        }
    });
    return child;
}

void CancelToken::throwIfCancelled() const {
    if (m_state->cancelled)
        throw CancelledError();
}

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(std::exchange(other.m_id, 0)) {}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

CancelRegistration::~CancelRegistration() {
    reset();
}

void CancelRegistration::reset() {
    if (auto state = m_state.lock())
        state->handlers.erase(m_id);
    m_state.reset();
    m_id = 0;
}

QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, CancelToken token) {
    if (token.isCancelled())
        co_return false;
    Completion<bool> done;
    // The alarm goes with its context: a sleep cut short leaves nothing behind to fire.
    const QObject alarm;
    Clock::current().singleShot(duration, &alarm, [done]() mutable { done.set(true); });
    const CancelRegistration registration = token.onCancel([done]() mutable { done.set(false); });
    co_return co_await done;
}

} // namespace marlek
