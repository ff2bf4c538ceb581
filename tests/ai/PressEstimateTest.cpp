// The catalogue's shapes against the catalogue's download sizes, and the press estimate per model.
#include "ai/PressEstimate.h"

#include "core/ModelCatalog.h"
#include "support/Tasks.h"
#include "support/Waits.h"

#include <QCoro/QCoroFuture>
#include <QPromise>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace marlek;

namespace {

TEST(PressEstimate, EveryCatalogueModelHasAShapeThatWeighsWhatItsDownloadDoes) {
    for (const LocalModel& model : ModelCatalog::all()) {
        SCOPED_TRACE(model.id.toStdString());
        const std::optional<runtime::ModelShape> shape = PressEstimate::shapeOf(model.id);
        ASSERT_TRUE(shape);
        EXPECT_EQ(shape->quantization, (runtime::QuantizationSpec{4, 64}));
        // Every weight once: what a token reads, and the embedding table when it is not also the
        // output layer. The download holds the same in 4 bits with a BF16 scale and bias per 64,
        // besides norms and the tokenizer: a few per cent more. A wrong count of layers or heads,
        // or a wrong width, misses it by more.
        const double embedding = static_cast<double>(shape->vocabSize) * shape->hiddenSize * (0.5 + 4.0 / 64);
        const double weights = shape->weightBytesPerToken() + (shape->tiedEmbeddings ? 0 : embedding);
        const double download = model.downloadMB * 1e6;
        EXPECT_GT(weights, 0.95 * download);
        EXPECT_LT(weights, download);
    }
    EXPECT_EQ(PressEstimate::shapeOf(QStringLiteral("mlx-community/Qwen3-0.6B-8bit")), std::nullopt);
    EXPECT_EQ(PressEstimate::shapeOf(QString()), std::nullopt);
}

TEST(PressEstimate, SecondsOfEachModelFollowItsOwnShape) {
    // A machine on which only reading the weights takes time, at 10 GB/s.
    constexpr double instant = std::numeric_limits<double>::infinity();
    const runtime::MachineSpeed speed{10e9, instant, instant, instant, 0, 0, instant};
    const QHash<QString, double> seconds = PressEstimate::secondsFor(speed);
    EXPECT_EQ(seconds.size(), ModelCatalog::all().size());
    double previous = 0;
    for (const LocalModel& model : ModelCatalog::all()) {
        SCOPED_TRACE(model.id.toStdString());
        ASSERT_TRUE(seconds.contains(model.id));
        // Each of the 449 steps after the prompt reads every weight once.
        EXPECT_DOUBLE_EQ(seconds.value(model.id),
                         (PressEstimate::replyTokens - 1) *
                             PressEstimate::shapeOf(model.id)->weightBytesPerToken() / 10e9);
        // The catalogue runs from the smallest model to the largest.
        EXPECT_GT(seconds.value(model.id), previous);
        previous = seconds.value(model.id);
    }
}

TEST(PressEstimate, GivesEveryCatalogueModelAnEstimateFromThisMachine) {
    const QHash<QString, double> seconds = test::run(PressEstimate::measure());
    EXPECT_EQ(seconds.size(), ModelCatalog::all().size());
    for (const LocalModel& model : ModelCatalog::all()) {
        EXPECT_TRUE(std::isfinite(seconds.value(model.id, NAN))) << model.id.toStdString();
        EXPECT_GT(seconds.value(model.id), 0) << model.id.toStdString();
    }
    // The largest model reads about thirteen times the weights of the smallest.
    EXPECT_GT(seconds.value(ModelCatalog::large().id), 3 * seconds.value(ModelCatalog::tiny().id));
}

// Measurements the test controls: each call counted, answering at once or when the test says.
struct FakeMeasurements {
    int calls = 0;
    QHash<QString, double> answer{{QStringLiteral("mlx-community/Qwen3-8B-4bit"), 76.0}};

    PressEstimate::Measurement immediate() {
        return [this]() -> QCoro::Task<QHash<QString, double>> {
            ++calls;
            // A copy: GCC 12 moves a member named by co_return.
            QHash<QString, double> copy = answer;
            co_return copy;
        };
    }
};

class PressEstimateOfThisMachine : public ::testing::Test {
protected:
    void TearDown() override { PressEstimate::setMeasurement({}); }
};

TEST_F(PressEstimateOfThisMachine, IsMeasuredOnceAndThenKnown) {
    FakeMeasurements fake;
    PressEstimate::setMeasurement(fake.immediate());
    EXPECT_EQ(PressEstimate::known(), std::nullopt);
    EXPECT_EQ(test::run(PressEstimate::thisMachine()), fake.answer);
    EXPECT_EQ(PressEstimate::known(), fake.answer);
    EXPECT_EQ(test::run(PressEstimate::thisMachine()), fake.answer);
    EXPECT_EQ(fake.calls, 1);

    // A new measurement forgets what the last one found.
    PressEstimate::setMeasurement(fake.immediate());
    EXPECT_EQ(PressEstimate::known(), std::nullopt);
    fake.answer.clear();
    EXPECT_EQ(test::run(PressEstimate::thisMachine()), fake.answer);
    EXPECT_EQ(fake.calls, 2);
}

TEST_F(PressEstimateOfThisMachine, AMachineThatCannotBeMeasuredHasNoEstimates) {
    PressEstimate::setMeasurement([]() -> QCoro::Task<QHash<QString, double>> {
        throw std::bad_alloc();
        co_return {};
    });
    EXPECT_EQ(test::run(PressEstimate::thisMachine()), (QHash<QString, double>{}));
    EXPECT_EQ(PressEstimate::known(), (QHash<QString, double>{}));
}

TEST_F(PressEstimateOfThisMachine, WhatAReplacedMeasurementFindsIsNotKept) {
    QPromise<void> release;
    QFuture<void> released = release.future();
    release.start();
    PressEstimate::setMeasurement([released]() -> QCoro::Task<QHash<QString, double>> {
        co_await released;
        co_return QHash<QString, double>{{QStringLiteral("old"), 1.0}};
    });
    std::optional<QHash<QString, double>> got;
    const auto await = [&]() -> QCoro::Task<> {
        QHash<QString, double> seconds = co_await PressEstimate::thisMachine();
        got = std::move(seconds);
    };
    QCoro::Task<> measuring = await();
    FakeMeasurements fake;
    PressEstimate::setMeasurement(fake.immediate());
    release.finish();
    ASSERT_TRUE(test::waitUntil([&] { return got.has_value(); }));
    EXPECT_EQ(got->value(QStringLiteral("old")), 1.0);
    EXPECT_EQ(PressEstimate::known(), std::nullopt);
    EXPECT_EQ(test::run(PressEstimate::thisMachine()), fake.answer);
}

} // namespace
