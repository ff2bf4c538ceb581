#pragma once

#include <QHash>
#include <QString>
#include <memory>

namespace marlek {

// What one process does with audio right now: records (input) and plays (output).
struct AudioStreamState {
    bool input = false;
    bool output = false;

    AudioStreamState& operator|=(const AudioStreamState& other) {
        input = input || other.input;
        output = output || other.output;
        return *this;
    }
    bool operator==(const AudioStreamState&) const = default;
};

// The processes of the machine that play or record right now. Idle clients of the audio server
// have no entry.
struct AudioProcessActivity {
    // By the process that runs the streams.
    QHash<qint32, AudioStreamState> byPID;
    // A process that is none of the caller's listed applications but was started, directly or not,
    // by one of them (a browser's audio helper) is also entered here as "<bundle identifier of its
    // nearest listed ancestor>.<its program name>", so that it counts for that application.
    QHash<QString, AudioStreamState> byBundle;

    bool operator==(const AudioProcessActivity&) const = default;
};

// The machine's audio activity. Main thread only. Answers at once from what the source already
// knows, never waiting on the audio server; with no audio server it knows no activity.
class AudioActivitySource {
public:
    virtual ~AudioActivitySource() = default;

    // `listedApps`: the applications the caller lists, as process id and bundle identifier, which
    // decide how helper processes are entered in `byBundle`.
    virtual AudioProcessActivity activity(const QHash<qint32, QString>& listedApps) = 0;

    // Whether `activity` speaks for the machine: the audio server has answered once, or the source
    // knows there is no server to ask. Before that it knows no activity at all, which a snapshot
    // must not take for silence (an app that records would look idle). A source that keeps no
    // server answers at once.
    virtual bool hasAnswered() const { return true; }

    // The process's source: the one installed last, else one that knows no activity.
    static AudioActivitySource& current();
    static void setCurrent(std::shared_ptr<AudioActivitySource> source);
};

// A fixed answer whatever the listed applications, for tests and for platforms without audio
// facts (the default knows no activity).
class FixedAudioActivitySource : public AudioActivitySource {
public:
    explicit FixedAudioActivitySource(AudioProcessActivity activity = {})
        : m_activity(std::move(activity)) {}
    AudioProcessActivity activity(const QHash<qint32, QString>&) override { return m_activity; }

private:
    AudioProcessActivity m_activity;
};

} // namespace marlek
