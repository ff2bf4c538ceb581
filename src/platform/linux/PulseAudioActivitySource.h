#pragma once

#include "platform/AudioActivitySource.h"
#include "platform/linux/LinuxProcessInfo.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

namespace marlek {

// Assigning the audio server's clients to applications.
namespace AudioClients {

// One process with streams on the audio server, and what its unpaused streams do.
struct Client {
    qint32 pid = 0;
    AudioStreamState state;

    bool operator==(const Client&) const = default;
};

using ProcessLookup = std::function<std::optional<LinuxProcessInfo::Entry>(qint32 pid)>;

// Every active client by its process id; a client that is not itself a listed application is also
// entered by bundle identifier as "<nearest listed ancestor's bundle identifier>.<program name>".
// A listed application counts only for itself, whoever started it. Idle clients and clients
// without a process id are left out.
AudioProcessActivity attribute(const QList<Client>& clients, const QHash<qint32, QString>& listedApps,
                               const ProcessLookup& process);

} // namespace AudioClients

// The machine's audio activity from a PulseAudio server (or PipeWire's PulseAudio service):
// unpaused playback streams (sink inputs) are output, unpaused recording streams (source outputs)
// are input, each for the process that the stream's client runs in.
//
// One connection is kept and kept up to date by the server's change notifications, on the Qt event
// loop of the creating thread, so `activity` answers from memory. Without a server there is no
// activity; a lost connection is tried again every `retryInterval`.
class PulseAudioActivitySource : public QObject, public AudioActivitySource {
    Q_OBJECT
public:
    // `server`: a server address as libpulse takes it; empty for the user's default server.
    explicit PulseAudioActivitySource(QByteArray server = {},
                                      std::chrono::milliseconds retryInterval = std::chrono::seconds(5),
                                      AudioClients::ProcessLookup process = {});
    ~PulseAudioActivitySource() override;

    AudioProcessActivity activity(const QHash<qint32, QString>& listedApps) override;

    // Whether the connection is up and the server's streams have been read once.
    bool isReady() const;
    // Ready, or the last attempt found no server (no socket, refused, the connection lost) and
    // none has taken a connection since: a server that is being reached for the first time, or
    // that took the connection but has not listed its streams yet, has not answered.
    bool hasAnswered() const override;
    // The processes with streams, and what their unpaused streams do (idle ones included).
    QList<AudioClients::Client> clients() const;

Q_SIGNALS:
    // The known streams changed, or the connection came up or went down.
    void changed();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace marlek
