/*
 * Fills libpulse's main-loop table with functions that wrap each io, time and defer event in a
 * heap struct. Each struct holds the library's callback and userdata, plus the Qt objects that do
 * the waiting: two socket notifiers per descriptor, a single-shot precise timer per deadline, and
 * a zero-interval timer per deferred call. The library's opaque event pointers are these structs
 * cast back and forth. Freeing an event disables its Qt objects, runs the library's destroy
 * callback, and hands the Qt objects to the event loop.
 */
#include "platform/linux/PulseQtMainloop.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <pulse/rtclock.h>
#include <pulse/timeval.h>
#include <sys/time.h>

// The library hands its events back to us as pointers to its own opaque types; ours live behind
// them.

namespace marlek {

namespace {

// A time event's deadline, when its timeval carries this bit in tv_usec, is on the monotonic clock
// of pa_rtclock_now() rather than on the wall clock.
constexpr suseconds_t kRtClockBit = suseconds_t(1) << 30;

// The read notifier serves input, hang-up and error; the write notifier serves output. Each can be
// switched on and off on its own.
struct IoEvent {
    pa_mainloop_api* api = nullptr;
    int fd = -1;
    pa_io_event_cb_t callback = nullptr;
    void* userdata = nullptr;
    pa_io_event_destroy_cb_t destroy = nullptr;
    QSocketNotifier* readable = nullptr;
    QSocketNotifier* writable = nullptr;
};

struct TimeEvent {
    pa_mainloop_api* api = nullptr;
    pa_time_event_cb_t callback = nullptr;
    void* userdata = nullptr;
    pa_time_event_destroy_cb_t destroy = nullptr;
    QTimer* timer = nullptr;
    // Kept exactly as given, clock bit included, because the callback receives this timeval back.
    timeval deadline{};
};

struct DeferEvent {
    pa_mainloop_api* api = nullptr;
    pa_defer_event_cb_t callback = nullptr;
    void* userdata = nullptr;
    pa_defer_event_destroy_cb_t destroy = nullptr;
    QTimer* timer = nullptr;
};

// Valid only for pointers made by the matching New function, since no other kind stands behind
// them.
IoEvent* io(pa_io_event* e) {
    return reinterpret_cast<IoEvent*>(e);
}
pa_io_event* pa(IoEvent* e) {
    return reinterpret_cast<pa_io_event*>(e);
}
TimeEvent* time(pa_time_event* e) {
    return reinterpret_cast<TimeEvent*>(e);
}
pa_time_event* pa(TimeEvent* e) {
    return reinterpret_cast<pa_time_event*>(e);
}
DeferEvent* defer(pa_defer_event* e) {
    return reinterpret_cast<DeferEvent*>(e);
}
pa_defer_event* pa(DeferEvent* e) {
    return reinterpret_cast<pa_defer_event*>(e);
}

// A Qt object freed from inside one of its own signals must outlive the signal: hand it to the
// event loop instead of deleting it at once.
void release(QObject* object) {
    if (!object)
        return;
    // Disconnecting first means a signal already queued cannot call into the struct, which is
    // deleted right after.
    object->disconnect();
    object->deleteLater();
}

// --- file descriptors ----------------------------------------------------------------------------

void ioEnable(pa_io_event* e, pa_io_event_flags_t events) {
    IoEvent* event = io(e);
    // Hang-up and error ride on the read notifier, so the callback sees them as PA_IO_EVENT_INPUT.
    event->readable->setEnabled(events & (PA_IO_EVENT_INPUT | PA_IO_EVENT_HANGUP | PA_IO_EVENT_ERROR));
    event->writable->setEnabled(events & PA_IO_EVENT_OUTPUT);
}

pa_io_event* ioNew(pa_mainloop_api* api, int fd, pa_io_event_flags_t events, pa_io_event_cb_t callback,
                   void* userdata) {
    auto* event = new IoEvent{.api = api, .fd = fd, .callback = callback, .userdata = userdata};
    event->readable = new QSocketNotifier(fd, QSocketNotifier::Read);
    event->writable = new QSocketNotifier(fd, QSocketNotifier::Write);
    // The callback may free the event; nothing touches it afterwards.
    QObject::connect(event->readable, &QSocketNotifier::activated, event->readable, [event] {
        event->callback(event->api, pa(event), event->fd, PA_IO_EVENT_INPUT, event->userdata);
    });
    QObject::connect(event->writable, &QSocketNotifier::activated, event->writable, [event] {
        event->callback(event->api, pa(event), event->fd, PA_IO_EVENT_OUTPUT, event->userdata);
    });
    ioEnable(pa(event), events);
    return pa(event);
}

void ioFree(pa_io_event* e) {
    IoEvent* event = io(e);
    event->readable->setEnabled(false);
    event->writable->setEnabled(false);
    if (event->destroy)
        event->destroy(event->api, e, event->userdata);
    release(event->readable);
    release(event->writable);
    delete event;
}

void ioSetDestroy(pa_io_event* e, pa_io_event_destroy_cb_t destroy) {
    io(e)->destroy = destroy;
}

// --- timers --------------------------------------------------------------------------------------

void timeRestart(pa_time_event* e, const timeval* tv) {
    // A null deadline only disarms the timer; the event stays alive for a later restart.
    TimeEvent* event = time(e);
    if (!tv) {
        event->timer->stop();
        return;
    }
    event->deadline = *tv;
    timeval deadline = *tv;
    pa_usec_t now = 0;
    // Example: a monotonic deadline of 1,500,400 µs against a now of 1,000,000 µs waits 500,400
    // µs, rounded up to 501 ms.
    if (deadline.tv_usec & kRtClockBit) {
        deadline.tv_usec &= ~kRtClockBit;
        now = pa_rtclock_now();
    } else {
        timeval wall{};
        now = pa_timeval_load(pa_gettimeofday(&wall));
    }
    const pa_usec_t target = pa_timeval_load(&deadline);
    // A deadline already past gives zero, which fires at the next turn of the loop.
    const pa_usec_t wait = target > now ? target - now : 0;
    const pa_usec_t milliseconds =
        std::min<pa_usec_t>((wait + 999) / 1000, 24u * 3600u * 1000u); // never early
    // Starting a running timer restarts it, so a new deadline replaces the old one.
    event->timer->start(int(milliseconds));
}

pa_time_event* timeNew(pa_mainloop_api* api, const timeval* tv, pa_time_event_cb_t callback, void* userdata) {
    auto* event = new TimeEvent{.api = api, .callback = callback, .userdata = userdata};
    event->timer = new QTimer;
    event->timer->setSingleShot(true);
    event->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(event->timer, &QTimer::timeout, event->timer,
                     [event] { event->callback(event->api, pa(event), &event->deadline, event->userdata); });
    timeRestart(pa(event), tv);
    return pa(event);
}

void timeFree(pa_time_event* e) {
    TimeEvent* event = time(e);
    event->timer->stop();
    if (event->destroy)
        event->destroy(event->api, e, event->userdata);
    release(event->timer);
    delete event;
}

void timeSetDestroy(pa_time_event* e, pa_time_event_destroy_cb_t destroy) {
    time(e)->destroy = destroy;
}

// --- deferred calls: once per turn of the loop while enabled -------------------------------------

void deferEnable(pa_defer_event* e, int enable) {
    DeferEvent* event = defer(e);
    // A zero-interval timer keeps firing once per loop turn until it is stopped.
    if (enable)
        event->timer->start();
    else
        event->timer->stop();
}

pa_defer_event* deferNew(pa_mainloop_api* api, pa_defer_event_cb_t callback, void* userdata) {
    auto* event = new DeferEvent{.api = api, .callback = callback, .userdata = userdata};
    event->timer = new QTimer;
    event->timer->setInterval(0);
    QObject::connect(event->timer, &QTimer::timeout, event->timer,
                     [event] { event->callback(event->api, pa(event), event->userdata); });
    // A new defer event starts enabled, so it runs at the next turn unless disabled first.
    event->timer->start();
    return pa(event);
}

void deferFree(pa_defer_event* e) {
    DeferEvent* event = defer(e);
    event->timer->stop();
    if (event->destroy)
        event->destroy(event->api, e, event->userdata);
    release(event->timer);
    delete event;
}

void deferSetDestroy(pa_defer_event* e, pa_defer_event_destroy_cb_t destroy) {
    defer(e)->destroy = destroy;
}

void quit(pa_mainloop_api*, int) {
    // The Qt event loop belongs to the application; the library has no say in when it ends.
}

} // namespace

PulseQtMainloop::PulseQtMainloop() {
    // None of the functions here read this userdata; each event carries its own.
    m_api.userdata = this;
    m_api.io_new = ioNew;
    m_api.io_enable = ioEnable;
    m_api.io_free = ioFree;
    m_api.io_set_destroy = ioSetDestroy;
    m_api.time_new = timeNew;
    m_api.time_restart = timeRestart;
    m_api.time_free = timeFree;
    m_api.time_set_destroy = timeSetDestroy;
    m_api.defer_new = deferNew;
    m_api.defer_enable = deferEnable;
    m_api.defer_free = deferFree;
    m_api.defer_set_destroy = deferSetDestroy;
    m_api.quit = quit;
}

PulseQtMainloop::~PulseQtMainloop() = default;

} // namespace marlek
