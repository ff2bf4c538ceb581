#include "support/Fifo.h"

#include "support/Waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marlek::test {

Fifo::Fifo(QString path)
    : m_path(std::move(path)) {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QFile::remove(m_path);
    m_made = ::mkfifo(QFile::encodeName(m_path).constData(), 0600) == 0;
    if (!m_made)
        return;
    // A writer released after its reader has gone would otherwise end the whole test program.
    std::signal(SIGPIPE, SIG_IGN);
    m_watchdog = std::thread([this] {
        std::unique_lock lock(m_mutex);
        // Code that opens it again after a release waits again, and is released again.
        while (!m_stop.wait_for(lock, patience, [this] { return m_stopping; })) {
            // Noted before the waiter is let go, which may look at once.
            m_released = true;
            // Both ends at once never wait; whoever waits for either end goes on. A waiter notices
            // that the other end came, even if it has gone again: a reader then finds the FIFO
            // empty and a writer is told that nobody reads.
            const int both = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (both < 0)
                return;
            ::close(both);
        }
    });
}

Fifo::~Fifo() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stop.notify_all();
    if (m_watchdog.joinable())
        m_watchdog.join();
    if (isStillAFifo())
        QFile::remove(m_path);
}

bool Fifo::isStillAFifo() const {
    struct stat info {};
    return ::lstat(QFile::encodeName(m_path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

} // namespace marlek::test
