#include "platform/BackgroundProcessInfo.h"

#include "support/ManualClock.h"
#include "support/Waits.h"

#include <QMutex>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace marlek;
using namespace std::chrono_literals;

namespace {

// Footprints the test changes while measurements run on worker threads; remembers which processes
// each reading asked for.
class ScriptedReader : public ProcessInfo {
public:
    void set(qint32 pid, std::optional<quint64> footprint) {
        QMutexLocker lock(&m_mutex);
        if (footprint)
            m_footprints.insert(pid, *footprint);
        else
            m_footprints.remove(pid);
    }
    QList<qint32> asked() const {
        QMutexLocker lock(&m_mutex);
        return m_asked;
    }
    std::optional<quint64> physicalFootprint(qint32 pid) const override {
        QMutexLocker lock(&m_mutex);
        m_asked.append(pid);
        const auto found = m_footprints.constFind(pid);
        return found == m_footprints.cend() ? std::nullopt : std::optional<quint64>(*found);
    }

private:
    mutable QMutex m_mutex;
    QHash<qint32, quint64> m_footprints;
    mutable QList<qint32> m_asked;
};

// Lets the clock start what is due and waits for the measurement on the worker thread to end.
void measure(BackgroundProcessInfo& info, test::ManualClock& clock) {
    QSignalSpy measured(&info, &BackgroundProcessInfo::measured);
    clock.settle();
    ASSERT_TRUE(info.isMeasuring() || !measured.isEmpty()) << "no measurement started";
    ASSERT_TRUE(test::waitForSignals(measured));
}

} // namespace

TEST(BackgroundProcessInfo, AnswersAtOnceFromTheLastMeasurementAndMeasuresAgainMeanwhile) {
    test::ScopedManualClock clock;
    auto reader = std::make_shared<ScriptedReader>();
    reader->set(10, 100);
    reader->set(11, 110);
    BackgroundProcessInfo info(reader, 0ms);

    // Not measured yet: nothing, until the measurement of both questions of this turn ends.
    EXPECT_FALSE(info.physicalFootprint(10));
    EXPECT_FALSE(info.physicalFootprint(11));
    EXPECT_FALSE(info.isMeasuring()) << "started inside the question";
    measure(info, *clock);
    QList<qint32> asked = reader->asked();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (QList<qint32>{10, 11}));

    reader->set(10, 200);
    EXPECT_EQ(info.physicalFootprint(10), 100u); // the last measurement, not a fresh read
    EXPECT_EQ(info.physicalFootprint(11), 110u);
    measure(info, *clock);
    EXPECT_EQ(info.physicalFootprint(10), 200u);
}

TEST(BackgroundProcessInfo, WaitsTheMinimumIntervalAfterTheLastMeasurement) {
    test::ScopedManualClock clock;
    auto reader = std::make_shared<ScriptedReader>();
    reader->set(10, 100);
    BackgroundProcessInfo info(reader, 2s);

    // The first measurement starts at once.
    info.physicalFootprint(10);
    measure(info, *clock);
    ASSERT_EQ(reader->asked().size(), 1);

    info.physicalFootprint(10);
    clock->advance(1999ms);
    EXPECT_FALSE(info.isMeasuring());
    EXPECT_EQ(reader->asked().size(), 1);
    clock->pass(1ms);
    measure(info, *clock);
    EXPECT_EQ(reader->asked().size(), 2);
}

TEST(BackgroundProcessInfo, ForgetsProcessesThatAreGoneOrNoLongerAskedAbout) {
    test::ScopedManualClock clock;
    auto reader = std::make_shared<ScriptedReader>();
    reader->set(20, 100);
    reader->set(21, 110);
    reader->set(23, 130);
    BackgroundProcessInfo info(reader, 0ms, 50ms);
    for (const qint32 pid : {20, 21, 23})
        info.physicalFootprint(pid);
    measure(info, *clock);
    ASSERT_EQ(info.physicalFootprint(20), 100u);

    // 20 ends: its footprint goes with the measurement that finds it gone.
    reader->set(20, std::nullopt);
    measure(info, *clock);
    EXPECT_FALSE(info.physicalFootprint(20));

    // 21 and 23 were last asked about 50 ms ago: still known.
    clock->advance(50ms);
    info.physicalFootprint(22);
    measure(info, *clock);
    EXPECT_EQ(info.physicalFootprint(21), 110u);

    // One millisecond more: 23 is forgotten; 21, asked again just now, is not.
    clock->advance(1ms);
    info.physicalFootprint(22);
    measure(info, *clock);
    EXPECT_FALSE(info.physicalFootprint(23));
    EXPECT_EQ(info.physicalFootprint(21), 110u);
}

TEST(BackgroundProcessInfo, InvalidIdsAreNeverMeasured) {
    test::ScopedManualClock clock;
    auto reader = std::make_shared<ScriptedReader>();
    BackgroundProcessInfo info(reader, 0ms);
    EXPECT_FALSE(info.physicalFootprint(0));
    EXPECT_FALSE(info.physicalFootprint(-5));
    EXPECT_EQ(clock->pending(), 0) << "a measurement was scheduled";
    clock->settle();
    EXPECT_FALSE(info.isMeasuring());
    EXPECT_TRUE(reader->asked().isEmpty());
}
