#pragma once

// What the benchmarks on a real desktop (scripts/x11-session.sh) share: the test applications,
// waiting for the inventory to see them, and the main. Header only: each benchmark is one program.
#include "core/ActivityTracker.h"
#include "core/Inventory.h"
#include "platform/Defaults.h"
#include "platform/linux/LinuxPlatform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <benchmark/benchmark.h>
#include <functional>
#include <memory>
#include <vector>

namespace marlek::bench {

// The test applications of one desktop, closed again when the object goes.
class TestDesktop {
public:
    // Starts `apps` test applications, the i-th with `arguments(i)`.
    TestDesktop(int apps, const std::function<QStringList(int)>& arguments) {
        for (int i = 0; i < apps; ++i) {
            auto process = std::make_unique<QProcess>();
            process->start(QStringLiteral(VESK_TEST_APP_PATH), arguments(i));
            m_processes.push_back(std::move(process));
        }
    }
    ~TestDesktop() {
        for (auto& process : m_processes) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    QList<qint32> pids() const {
        QList<qint32> result;
        for (const auto& process : m_processes)
            result << qint32(process->processId());
        return result;
    }

    // The desktop the inventory benchmarks measure: `apps` applications of their own window
    // class, every tenth from the second on playing and the sixth recording.
    static QStringList inventoryApp(int i) {
        QStringList arguments{QStringLiteral("--class"), QStringLiteral("VeskBench%1").arg(i)};
        if (i % 10 == 1)
            arguments << QStringLiteral("--play");
        if (i == 5)
            arguments << QStringLiteral("--record");
        return arguments;
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// Snapshots until `apps` apps are listed with their memory measured and the sound of the
// inventory desktop's players and recorder heard; false after 30 seconds without.
inline bool waitForInventory(const ActivityTracker& tracker, int apps) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
        QCoreApplication::processEvents();
        const QList<AppSnapshot> listed = Inventory::snapshot(&tracker);
        int measured = 0;
        int sounding = 0;
        for (const AppSnapshot& app : listed) {
            measured += app.memoryMB > 0;
            sounding += app.playingAudio || app.recordingAudio;
        }
        if (listed.size() >= apps && measured >= apps && sounding >= 4)
            return true;
        QThread::msleep(50);
    }
    return false;
}

// The main of a benchmark on the private desktop: the Linux platform as the application installs
// it, in-memory user defaults, Chinese texts.
inline int runOnLinuxPlatform(int argc, char** argv) {
    qputenv("MARLEK_VESK_LANG", "zh");
    QCoreApplication app(argc, argv);
    Defaults::setStandard(std::make_shared<MemoryDefaults>());
    installLinuxPlatform();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace marlek::bench
