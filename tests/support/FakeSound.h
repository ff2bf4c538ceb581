#pragma once

#include "platform/Sound.h"

#include <QList>
#include <QStringList>
#include <chrono>

namespace marlek::test {

// Records the sounds it is asked to play, with when each was asked for.
class FakeSound : public Sound {
public:
    struct Played {
        QString name;
        std::chrono::steady_clock::time_point at;
    };

    void play(const QString& name) override { m_played.append({name, std::chrono::steady_clock::now()}); }

    const QList<Played>& played() const { return m_played; }
    QStringList names() const {
        QStringList names;
        for (const Played& sound : m_played)
            names.append(sound.name);
        return names;
    }

private:
    QList<Played> m_played;
};

} // namespace marlek::test
