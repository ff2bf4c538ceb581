#pragma once

#include <memory>
#include <pulse/mainloop-api.h>

namespace marlek {

// libpulse's main-loop interface served by the Qt event loop of the thread that creates it: file
// descriptors through socket notifiers, timers through QTimer, deferred calls at the next turn of
// the loop. A context running on it calls back on that thread only, and never blocks it.
//
// Every event the library made must be freed before the main loop is destroyed (free the context
// first).
class PulseQtMainloop {
public:
    PulseQtMainloop();
    ~PulseQtMainloop();
    PulseQtMainloop(const PulseQtMainloop&) = delete;
    PulseQtMainloop& operator=(const PulseQtMainloop&) = delete;

    pa_mainloop_api* api() { return &m_api; }

private:
    pa_mainloop_api m_api{};
};

} // namespace marlek
