#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace marlek {

// SIGTERM and SIGINT, which a session's log-out and a terminal's Ctrl+C send, as a request to end
// the program the orderly way: their handler only writes the signal's number into a pipe, which is
// read on the event loop of the thread that made this object, where `received` follows. Whoever
// listens ends the program through its usual quit path, so that what it holds on the desktop (a
// tray item, the single-instance socket) goes with it and the exit status is 0.
//
// One object per process at a time: making it takes both signals over, its end gives them back to
// their default action.
class EndSignals : public QObject {
    Q_OBJECT
public:
    explicit EndSignals(QObject* parent = nullptr);
    ~EndSignals() override;

    // Whether both signals are taken over (a pipe could be made and the handlers set).
    bool isListening() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPending();

    int m_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace marlek
