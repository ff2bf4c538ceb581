/*
 * Turns SIGTERM and SIGINT into the Qt signal received: the handler only writes the signal's
 * number as one byte into a non-blocking pipe, and a socket notifier on the read end drains it on
 * the event loop, emitting once per byte.
 */
#include "app/EndSignals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace marlek {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

// The pipe's writing end, for the handler; -1 while nobody listens.
volatile sig_atomic_t g_writeEnd = -1;

void onSignal(int number) {
    // errno is saved and restored because write may change it while the interrupted code still
    // relies on it.
    const int saved = errno;
    const int end = g_writeEnd;
    if (end >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // A full pipe already holds an end request: nothing is lost by dropping this one.
        [[maybe_unused]] const ssize_t written = ::write(end, &byte, 1);
    }
    errno = saved;
}

void setHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals)
        ::sigaction(number, &action, nullptr);
}

} // namespace

EndSignals::EndSignals(QObject* parent)
    : QObject(parent) {
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("cannot listen for SIGTERM and SIGINT: %s", std::strerror(errno));
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &EndSignals::readPending);
    // The write end is published before the handler is set, so a signal arriving just after
    // setHandler already finds the pipe.
    g_writeEnd = m_pipe[1];
    setHandler(&onSignal);
}

EndSignals::~EndSignals() {
    if (!m_notifier)
        return;
    // Default actions come back before g_writeEnd is cleared and the pipe closed, so no handler
    // can write to a closed descriptor.
    setHandler(SIG_DFL);
    g_writeEnd = -1;
    m_notifier.reset();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void EndSignals::readPending() {
    unsigned char bytes[16];
    for (;;) {
        const ssize_t count = ::read(m_pipe[0], bytes, sizeof bytes);
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i)
            Q_EMIT received(bytes[i]);
    }
}

} // namespace marlek
