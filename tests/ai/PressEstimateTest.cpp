// The catalogue's shapes against the catalogue's download sizes, and the press estimate per model.
#include "ai/PressEstimate.h"

#include "core/HardwareReport.h"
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

TEST(PressEstimate, OnAnOrdinaryPCOf24GBTheRecommendationIsTheModelThatAnswersInTime) {
    // A desktop with AVX2 and no AVX-512, 8 cores, memory read at 48.7 GB/s by 7 threads, where a
    // 15-app press took 19 s with the 1.7B model, 45 to 49 s with the 4B and 76 s with the 8B. Its
    // measurement, bounded from both sides: every rate as fast as the memory lets it be (and the prompt
    // at a third above the 193 G multiply-adds per second its 0.6B prefill showed), and every rate as
    // slow as those presses were.
    struct Case {
        const char* name;
        runtime::MachineSpeed speed;
    };
    const Case cases[] = {
        {"as fast as its memory allows", {48.7e9, 48.7e9, 250e9, 200e9, 0, 0, 48.7e9}},
        {"as slow as its presses", {30e9, 20e9, 193e9, 50e9, 10e-6, 3e-9, 15e9}},
    };
    HardwareReport pc;
    pc.isAppleSilicon = true; // a processor with fast kernels
    pc.memoryGB = 24;
    pc.freeDiskGB = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QHash<QString, double> seconds = PressEstimate::secondsFor(c.speed);
        EXPECT_LT(seconds.value(ModelCatalog::small().id), ModelCatalog::kPressBudgetSeconds);
        EXPECT_GT(seconds.value(ModelCatalog::medium().id), ModelCatalog::kPressBudgetSeconds);
        EXPECT_GT(seconds.value(ModelCatalog::large().id), ModelCatalog::kPressBudgetSeconds);
        // Memory alone would pick the 8B, which never answers within the AI's time limit here.
        EXPECT_EQ(ModelCatalog::recommended(pc), ModelCatalog::large());
        EXPECT_EQ(ModelCatalog::recommended(pc, seconds), ModelCatalog::small());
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
