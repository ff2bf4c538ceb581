#include "platform/BackgroundProcessInfo.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTest>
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

void waitForMeasurement(BackgroundProcessInfo& info) {
    QSignalSpy measured(&info, &BackgroundProcessInfo::measured);
    ASSERT_TRUE(measured.wait(5000));
}

} // namespace

TEST(BackgroundProcessInfo, AnswersAtOnceFromTheLastMeasurementAndMeasuresAgainMeanwhile) {
    auto reader = std::make_shared<ScriptedReader>();
    reader->set(10, 100);
    reader->set(11, 110);
    BackgroundProcessInfo info(reader, 0ms);

    // Not measured yet: nothing, until the measurement of both questions of this turn ends.
    EXPECT_FALSE(info.physicalFootprint(10));
    EXPECT_FALSE(info.physicalFootprint(11));
    waitForMeasurement(info);
    QList<qint32> asked = reader->asked();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (QList<qint32>{10, 11}));

    reader->set(10, 200);
    EXPECT_EQ(info.physicalFootprint(10), 100u); // the last measurement, not a fresh read
    EXPECT_EQ(info.physicalFootprint(11), 110u);
    waitForMeasurement(info);
    EXPECT_EQ(info.physicalFootprint(10), 200u);
}

TEST(BackgroundProcessInfo, ForgetsProcessesThatAreGoneOrNoLongerAskedAbout) {
    auto reader = std::make_shared<ScriptedReader>();
    reader->set(20, 100);
    reader->set(21, 100);
    BackgroundProcessInfo info(reader, 0ms, 50ms);
    info.physicalFootprint(20);
    info.physicalFootprint(21);
    waitForMeasurement(info);
    ASSERT_EQ(info.physicalFootprint(20), 100u);

    // 20 ends; 21 is asked about no more.
    reader->set(20, std::nullopt);
    waitForMeasurement(info);
    EXPECT_FALSE(info.physicalFootprint(20));

    QTest::qWait(60);
    info.physicalFootprint(22);
    waitForMeasurement(info);
    EXPECT_FALSE(info.physicalFootprint(21));
}

TEST(BackgroundProcessInfo, InvalidIdsAreNeverMeasured) {
    auto reader = std::make_shared<ScriptedReader>();
    BackgroundProcessInfo info(reader, 0ms);
    EXPECT_FALSE(info.physicalFootprint(0));
    EXPECT_FALSE(info.physicalFootprint(-5));
    QTest::qWait(20);
    EXPECT_FALSE(info.isMeasuring());
    EXPECT_TRUE(reader->asked().isEmpty());
}
