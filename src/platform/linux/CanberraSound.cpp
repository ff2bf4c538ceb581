#include "platform/linux/CanberraSound.h"

#include <canberra.h>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace marlek {

namespace {

// Clicks that pile up behind a server that does not answer would all sound at once when it
// finally does; beyond a few, new ones are dropped.
constexpr std::size_t kMostPending = 4;

} // namespace

// Shared by the sound object and its thread, so that a thread still waiting on a server that does
// not answer can outlive the object.
struct CanberraSound::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::deque<QByteArray> pending;
    bool stopping = false;
    bool done = false;
    ca_context* context = nullptr; // the worker thread's alone

    void run() {
        for (;;) {
            QByteArray event;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !pending.empty(); });
                if (stopping)
                    break;
                event = pending.front();
                pending.pop_front();
            }
            playNow(event);
        }
        close();
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        finished.notify_all();
    }

    bool open() {
        if (ca_context_create(&context) != CA_SUCCESS) {
            context = nullptr;
            return false;
        }
        ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "MARLEK Vesk", CA_PROP_APPLICATION_ID,
                                VESK_BUNDLE_ID, nullptr);
        if (ca_context_open(context) != CA_SUCCESS) {
            close();
            return false;
        }
        return true;
    }

    void close() {
        if (context)
            ca_context_destroy(context);
        context = nullptr;
    }

    void playNow(const QByteArray& event) {
        if (!context && !open())
            return; // no sound server: no sound
        const int result = ca_context_play(context, 0, CA_PROP_EVENT_ID, event.constData(),
                                           CA_PROP_MEDIA_ROLE, "event", nullptr);
        // A theme without the sound, or sounds switched off, is the desktop's choice; anything else
        // means the connection is gone, and the next sound connects anew.
        if (result != CA_SUCCESS && result != CA_ERROR_NOTFOUND && result != CA_ERROR_DISABLED)
            close();
    }
};

CanberraSound::CanberraSound()
    : m_worker(std::make_shared<Worker>()) {
    std::thread([worker = m_worker] { worker->run(); }).detach();
}

CanberraSound::~CanberraSound() {
    std::unique_lock lock(m_worker->mutex);
    m_worker->stopping = true;
    m_worker->wake.notify_all();
    // A sound being started finishes first; a server that does not answer is not waited for, and
    // the thread ends on its own once the connection fails.
    m_worker->finished.wait_for(lock, std::chrono::seconds(1), [this] { return m_worker->done; });
}

void CanberraSound::play(const QString& name) {
    QByteArray event = eventFor(name);
    if (event.isEmpty())
        return;
    {
        std::lock_guard lock(m_worker->mutex);
        if (m_worker->pending.size() >= kMostPending)
            return;
        m_worker->pending.push_back(std::move(event));
    }
    m_worker->wake.notify_one();
}

QByteArray CanberraSound::eventFor(const QString& name) {
    // The freedesktop theme's short tick, played when a volume step changes, is the nearest to a
    // light metallic click.
    if (name == u"Tink")
        return QByteArrayLiteral("audio-volume-change");
    return {};
}

} // namespace marlek
