#pragma once

#include <QString>
#include <memory>

namespace marlek {

// The system's short sounds. Main thread only.
class Sound {
public:
    virtual ~Sound() = default;

    // Starts the system sound with this name ("Tink": the short click of a lamp going dark) and
    // returns at once: it never waits for the sound, nor for a sound server that is slow to answer.
    // A name the system has no sound for, or a desktop without a sound server, plays nothing.
    virtual void play(const QString& name) = 0;

    // The process's sounds: the one installed last, else silence.
    static Sound& current();
    static void setCurrent(std::shared_ptr<Sound> sound);
};

// Plays nothing: for platforms and processes without sound.
class SilentSound : public Sound {
public:
    void play(const QString&) override {}
};

} // namespace marlek
