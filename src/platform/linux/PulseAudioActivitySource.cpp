/*
 * Keeps one libpulse context on the Qt main loop and mirrors the server's clients, playback
 * streams and recording streams in hashes keyed by server index, which are then folded into
 * activity per process and per bundle. Once the context is ready it subscribes to changes, then
 * lists all three kinds; ready is set only when all three listings have ended. Each later
 * notification re-queries or removes one entry. A failed or lost connection clears the mirror, and
 * a single-shot retry timer starts again from a fresh context.
 */
#include "platform/linux/PulseAudioActivitySource.h"

#include "platform/linux/PulseQtMainloop.h"

#include <QCoreApplication>
#include <QHash>
#include <QTimer>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>

namespace marlek {

namespace AudioClients {

namespace {

// Deep enough for any real process tree; a bound guards against a cycle of reused ids read while
// processes come and go.
constexpr int kMaxAncestors = 64;

// Starts from pid's parent, not pid itself, and returns the bundle of the first listed ancestor.
// Example: 900 has parent 800 (unlisted), whose parent 700 is listed as "com.x", so the result is
// "com.x" after two steps. It returns nothing when a lookup fails, when there is no parent, or
// after kMaxAncestors steps.
std::optional<QString> nearestListedAncestor(qint32 pid, const QHash<qint32, QString>& listedApps,
                                             const ProcessLookup& process) {
    qint32 current = pid;
    for (int depth = 0; depth < kMaxAncestors; ++depth) {
        const std::optional<LinuxProcessInfo::Entry> entry = process(current);
        // A parent id of zero or less marks the top of the tree; a process naming itself as parent
        // would otherwise loop until the bound.
        if (!entry || entry->parentPid <= 0 || entry->parentPid == current)
            return std::nullopt;
        current = entry->parentPid;
        const auto listed = listedApps.constFind(current);
        if (listed != listedApps.cend())
            return *listed;
    }
    return std::nullopt;
}

} // namespace

// A process's own pid always receives its state. A process that is not listed is also credited
// under "<owner>.<name>". Example: pid 1234, named "aplay", under listed "org.term" adds to
// "org.term.aplay". Clients sharing a key have their states ORed together.
AudioProcessActivity attribute(const QList<Client>& clients, const QHash<qint32, QString>& listedApps,
                               const ProcessLookup& process) {
    AudioProcessActivity activity;
    for (const Client& client : clients) {
        // Idle clients and clients without a real pid reach neither map.
        if (client.pid < 1 || !(client.state.input || client.state.output))
            continue;
        activity.byPID[client.pid] |= client.state;
        if (listedApps.contains(client.pid))
            continue;
        const std::optional<QString> owner = nearestListedAncestor(client.pid, listedApps, process);
        if (!owner)
            continue;
        const std::optional<LinuxProcessInfo::Entry> self = process(client.pid);
        // Without a known name, the pid's digits stand in, so "org.term.1234" for an unnamed 1234.
        const QString name = self && !self->name.isEmpty() ? self->name : QString::number(client.pid);
        activity.byBundle[*owner + QLatin1Char('.') + name] |= client.state;
    }
    return activity;
}

} // namespace AudioClients

namespace {

// A process id given as text in a property list; nothing when absent or malformed.
std::optional<qint32> pidProperty(const pa_proplist* properties, const char* key) {
    if (!properties)
        return std::nullopt;
    const char* text = pa_proplist_gets(properties, key);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint32 pid = QByteArray(text).toInt(&ok);
    // Text that does not parse, such as "abc", or parses to zero or less, such as "-5", yields
    // nothing.
    return ok && pid > 0 ? std::optional<qint32>(pid) : std::nullopt;
}

// PipeWire fills this from the connection's credentials; application.process.id is whatever the
// client says about itself.
constexpr const char* kVouchedPid = "pipewire.sec.pid";

} // namespace

struct PulseAudioActivitySource::Private {
    PulseAudioActivitySource* q = nullptr;
    QByteArray server;
    std::chrono::milliseconds retryInterval;
    AudioClients::ProcessLookup process;

    PulseQtMainloop mainloop;
    pa_context* context = nullptr;
    QTimer retry;
    bool ready = false;
    // The last attempt found no server: there is nothing to wait for until one takes a connection.
    bool unreachable = false;
    // Set to 3 when the context becomes ready and counted down once per ended listing.
    int listingsPending = 0;

    struct ClientPids {
        std::optional<qint32> vouched;
        std::optional<qint32> claimed;
    };
    struct Stream {
        quint32 client = PA_INVALID_INDEX;
        ClientPids pids;
        bool corked = true;
    };
    // Keyed by the server's client index, which each Stream's client field refers to.
    QHash<quint32, ClientPids> clientPids;
    QHash<quint32, Stream> playback;  // sink inputs
    QHash<quint32, Stream> recording; // source outputs

    void connectToServer();
    void dropConnection();
    void forget();
    void listingDone();
    // No server answers this attempt: try again later.
    void giveUp();
    std::optional<qint32> pidOf(const Stream& stream) const;

    static void onState(pa_context* context, void* userdata);
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, quint32 index,
                        void* userdata);
    static void onClient(pa_context*, const pa_client_info* info, int eol, void* userdata);
    static void onClientListed(pa_context*, const pa_client_info* info, int eol, void* userdata);
    static void onPlayback(pa_context*, const pa_sink_input_info* info, int eol, void* userdata);
    static void onPlaybackListed(pa_context*, const pa_sink_input_info* info, int eol, void* userdata);
    static void onRecording(pa_context*, const pa_source_output_info* info, int eol, void* userdata);
    static void onRecordingListed(pa_context*, const pa_source_output_info* info, int eol, void* userdata);

    static ClientPids pidsOf(const pa_proplist* properties) {
        return {pidProperty(properties, kVouchedPid),
                pidProperty(properties, PA_PROP_APPLICATION_PROCESS_ID)};
    }
    // Insert replaces any earlier entry for the same index, so a re-query after a change notice
    // overwrites it.
    void storeClient(const pa_client_info* info) {
        clientPids.insert(info->index, pidsOf(info->proplist));
        Q_EMIT q->changed();
    }
    void storePlayback(const pa_sink_input_info* info) {
        playback.insert(info->index, {info->client, pidsOf(info->proplist), info->corked != 0});
        Q_EMIT q->changed();
    }
    void storeRecording(const pa_source_output_info* info) {
        recording.insert(info->index, {info->client, pidsOf(info->proplist), info->corked != 0});
        Q_EMIT q->changed();
    }
    static void release(pa_operation* operation) {
        if (operation)
            pa_operation_unref(operation);
    }
};

// Any earlier context is dropped first, so a retry always starts from nothing. A null context or a
// connect that fails at once goes straight to giveUp. Otherwise the outcome arrives later in
// onState.
void PulseAudioActivitySource::Private::connectToServer() {
    dropConnection();
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "MARLEK Vesk");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, VESK_BUNDLE_ID);
    context = pa_context_new_with_proplist(mainloop.api(), "MARLEK Vesk", properties);
    pa_proplist_free(properties);
    if (!context) {
        giveUp();
        return;
    }
    pa_context_set_state_callback(context, &Private::onState, this);
    // Never start a server of our own: no server simply means no audio facts.
    if (pa_context_connect(context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
        dropConnection();
        giveUp();
    }
}

// Marks the source as answered, so hasAnswered turns true, and arms the single-shot retry.
// Starting the timer again only restarts its countdown, so attempts never pile up.
void PulseAudioActivitySource::Private::giveUp() {
    unreachable = true;
    retry.start(retryInterval);
}

void PulseAudioActivitySource::Private::dropConnection() {
    if (!context)
        return;
    // Callbacks are cleared before disconnecting, so that no state change from the disconnect runs
    // onState and arms another retry.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
    forget();
}

void PulseAudioActivitySource::Private::forget() {
    // Client pids alone produce no clients, so only readiness or streams count as something
    // observable. A second forget in a row emits nothing.
    const bool hadAny = ready || !playback.isEmpty() || !recording.isEmpty();
    ready = false;
    listingsPending = 0;
    clientPids.clear();
    playback.clear();
    recording.clear();
    if (hadAny)
        Q_EMIT q->changed();
}

void PulseAudioActivitySource::Private::listingDone() {
    // Runs once per listing, at its end marker. Only the step that reaches exactly zero sets ready
    // and emits.
    if (--listingsPending == 0) {
        ready = true;
        Q_EMIT q->changed();
    }
}

// Order of trust: the client's vouched pid, then the stream's vouched pid, then the stream's
// claimed pid, then the client's claimed pid. Example: with nothing vouched, a stream claiming 42
// under a client claiming 40 gives 42. A client index missing from clientPids yields an empty
// ClientPids.
std::optional<qint32> PulseAudioActivitySource::Private::pidOf(const Stream& stream) const {
    const ClientPids client = clientPids.value(stream.client);
    if (client.vouched)
        return client.vouched;
    if (stream.pids.vouched)
        return stream.pids.vouched;
    return stream.pids.claimed ? stream.pids.claimed : client.claimed;
}

void PulseAudioActivitySource::Private::onState(pa_context* context, void* userdata) {
    auto* d = static_cast<Private*>(userdata);
    switch (pa_context_get_state(context)) {
    // Clearing unreachable makes hasAnswered false again until the listings end.
    case PA_CONTEXT_READY:
        // A server is there: its answer is awaited from now on.
        d->unreachable = false;
        pa_context_set_subscribe_callback(context, &Private::onEvent, d);
        release(pa_context_subscribe(context,
                                     pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                            PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                                            PA_SUBSCRIPTION_MASK_CLIENT),
                                     nullptr, nullptr));
        // Listed after subscribing, so that no change falls between the listing and the first
        // notification.
        d->listingsPending = 3;
        // These three requests match the count of 3 above; each ends in exactly one listingDone.
        release(pa_context_get_client_info_list(context, &Private::onClientListed, d));
        release(pa_context_get_sink_input_info_list(context, &Private::onPlaybackListed, d));
        release(pa_context_get_source_output_info_list(context, &Private::onRecordingListed, d));
        break;
    // Only the mirror is cleared here. The dead context stays in place until the timer's
    // connectToServer drops it.
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // The context is freed from the timer, not inside its own callback.
        d->forget();
        d->giveUp();
        break;
    default:
        break;
    }
}

void PulseAudioActivitySource::Private::onEvent(pa_context* context, pa_subscription_event_type_t type,
                                                quint32 index, void* userdata) {
    auto* d = static_cast<Private*>(userdata);
    // The event type packs a facility and an event kind into separate bit ranges; the two masks
    // split them apart.
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
        if (removed) {
            d->playback.remove(index);
            Q_EMIT d->q->changed();
        } else {
            // A new or changed stream is asked for again in full; its answer replaces the entry in
            // onPlayback.
            release(pa_context_get_sink_input_info(context, index, &Private::onPlayback, d));
        }
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
        if (removed) {
            d->recording.remove(index);
            Q_EMIT d->q->changed();
        } else {
            release(pa_context_get_source_output_info(context, index, &Private::onRecording, d));
        }
        break;
    case PA_SUBSCRIPTION_EVENT_CLIENT:
        if (removed)
            d->clientPids.remove(index);
        else
            release(pa_context_get_client_info(context, index, &Private::onClient, d));
        break;
    default:
        break;
    }
}

// The server answers requests and sends notifications in order, so an answer about a stream that
// has meanwhile gone away arrives before the notice of its removal, never after it.

void PulseAudioActivitySource::Private::onClient(pa_context*, const pa_client_info* info, int eol,
                                                 void* userdata) {
    // A nonzero eol is the end marker of this one query; only the listing variants count it.
    if (eol == 0 && info)
        static_cast<Private*>(userdata)->storeClient(info);
}

void PulseAudioActivitySource::Private::onClientListed(pa_context*, const pa_client_info* info, int eol,
                                                       void* userdata) {
    auto* d = static_cast<Private*>(userdata);
    // Rows are stored as they come. The end marker, or a row without info, ends this listing's
    // share of listingsPending.
    if (eol == 0 && info)
        d->storeClient(info);
    else
        d->listingDone();
}

void PulseAudioActivitySource::Private::onPlayback(pa_context*, const pa_sink_input_info* info, int eol,
                                                   void* userdata) {
    if (eol == 0 && info)
        static_cast<Private*>(userdata)->storePlayback(info);
}

void PulseAudioActivitySource::Private::onPlaybackListed(pa_context*, const pa_sink_input_info* info, int eol,
                                                         void* userdata) {
    auto* d = static_cast<Private*>(userdata);
    if (eol == 0 && info)
        d->storePlayback(info);
    else
        d->listingDone();
}

void PulseAudioActivitySource::Private::onRecording(pa_context*, const pa_source_output_info* info, int eol,
                                                    void* userdata) {
    if (eol == 0 && info)
        static_cast<Private*>(userdata)->storeRecording(info);
}

void PulseAudioActivitySource::Private::onRecordingListed(pa_context*, const pa_source_output_info* info,
                                                          int eol, void* userdata) {
    auto* d = static_cast<Private*>(userdata);
    if (eol == 0 && info)
        d->storeRecording(info);
    else
        d->listingDone();
}

// With no lookup given, a LinuxProcessInfo is captured by value inside the lambda, so it lives as
// long as d->process. The first attempt runs at once; later ones run only from the retry timer.
PulseAudioActivitySource::PulseAudioActivitySource(QByteArray server, std::chrono::milliseconds retryInterval,
                                                   AudioClients::ProcessLookup process)
    : d(std::make_unique<Private>()) {
    d->q = this;
    d->server = std::move(server);
    d->retryInterval = retryInterval;
    d->process =
        process ? std::move(process) : [info = LinuxProcessInfo()](qint32 pid) { return info.entry(pid); };
    d->retry.setSingleShot(true);
    connect(&d->retry, &QTimer::timeout, this, [this] { d->connectToServer(); });
    // The connection is given up while the event loop still runs, as its events are Qt objects.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            d->retry.stop();
            d->dropConnection();
        });
    d->connectToServer();
}

// The retry timer is stopped so no reconnect fires after destruction. The context is freed before
// Private, and with it the main loop, goes away.
PulseAudioActivitySource::~PulseAudioActivitySource() {
    d->retry.stop();
    d->dropConnection();
}

// The pid removed is the running process's own, before any attribution happens.
AudioProcessActivity PulseAudioActivitySource::activity(const QHash<qint32, QString>& listedApps) {
    // This application's own sounds (its clicks) must not make whoever started it count as playing.
    QList<AudioClients::Client> others = clients();
    const qint32 self = qint32(QCoreApplication::applicationPid());
    others.removeIf([self](const AudioClients::Client& client) { return client.pid == self; });
    return AudioClients::attribute(others, listedApps, d->process);
}

bool PulseAudioActivitySource::isReady() const {
    return d->ready;
}

bool PulseAudioActivitySource::hasAnswered() const {
    return d->ready || d->unreachable;
}

// Every stream with a pid creates an entry, even a corked one, because byPid[*pid] inserts an idle
// state. Example: pid 50 with a corked playback and an uncorked recording gives {50, input only}.
// The list's order follows the hash.
QList<AudioClients::Client> PulseAudioActivitySource::clients() const {
    QHash<qint32, AudioStreamState> byPid;
    const auto add = [&](const QHash<quint32, Private::Stream>& streams, bool input) {
        for (const Private::Stream& stream : streams) {
            const std::optional<qint32> pid = d->pidOf(stream);
            if (!pid)
                continue;
            AudioStreamState& state = byPid[*pid];
            if (!stream.corked)
                state |= input ? AudioStreamState{.input = true} : AudioStreamState{.output = true};
        }
    };
    add(d->playback, false);
    add(d->recording, true);
    QList<AudioClients::Client> result;
    for (auto it = byPid.cbegin(); it != byPid.cend(); ++it)
        result.append({it.key(), it.value()});
    return result;
}

} // namespace marlek
