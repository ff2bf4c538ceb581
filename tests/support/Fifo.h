#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace marlek::test {

// A FIFO put where the program expects one of its files. Opening a FIFO waits for its other end,
// so code that opens it as a file hangs for good; a test must not hang with it. While the FIFO
// lives, it is opened from both ends after each `patience`, which lets any waiter go on (a reader
// finds it empty, a writer is told that nobody reads); wasWaitedOn() then says that the code under
// test hung on it. Removed with the object, unless something else took its place.
class Fifo {
public:
    explicit Fifo(QString path);
    ~Fifo();
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    const QString& path() const { return m_path; }
    bool made() const { return m_made; }
    // Whether the code under test was still waiting on the FIFO after `patience`.
    bool wasWaitedOn() const { return m_released.load(); }
    // Whether it is still a FIFO: nobody replaced it with a file of their own.
    bool isStillAFifo() const;

private:
    QString m_path;
    bool m_made = false;
    std::atomic<bool> m_released{false};
    std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_stopping = false;
    std::thread m_watchdog;
};

} // namespace marlek::test
