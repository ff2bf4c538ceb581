// The counts behind the generation estimate against models the fixture writes, the estimate's
// sum against its parts worked out step by step, and the machine measurement on this processor.
#include "runtime/SpeedEstimate.h"

#include "runtime/Qwen3Model.h"
#include "support/ModelFixture.h"

#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace marlek::test {
namespace {

using runtime::MachineSpeed;
using runtime::ModelShape;

TEST(ModelShape, CountsTheBytesAndMultiplyAddsOfTheModelsTheFixtureWrites) {
    struct Case {
        const char* name;
        TinyModelOptions options;
    };
    TinyModelOptions q8Untied;
    q8Untied.bits = 8;
    q8Untied.groupSize = 64;
    q8Untied.tiedEmbeddings = false;
    // An output layer whose last panel of 16 rows is partly empty.
    q8Untied.vocabSize = 150;
    TinyModelOptions plain;
    plain.quantized = false;
    const Case cases[] = {{"4-bit, groups of 32, tied", TinyModelOptions{}},
                          {"8-bit, groups of 64, untied, partial panels", q8Untied},
                          {"plain weights", plain}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const TinyModel model = TinyModel::make(c.options);
        model.write(folder.path().toStdString());
        const auto loaded = runtime::Qwen3Model::load(folder.path().toStdString(), {.threads = 1});
        const ModelShape shape = ModelShape::of(loaded->config());
        EXPECT_EQ(shape.weightBytesPerToken(), static_cast<double>(loaded->weightBytesPerToken()));

        // One multiply-add per weight of the layers' products, counted from the fixture's weights.
        double layerWeights = 0;
        for (const auto& [name, values] : model.reference)
            if (name.starts_with("model.layers.") && name.ends_with("_proj.weight"))
                layerWeights += static_cast<double>(values.size());
        EXPECT_EQ(shape.layerMacsPerToken(), layerWeights);
    }
}

// A machine on which only one part of the work takes time.
MachineSpeed onlySlow(double MachineSpeed::*part, double value) {
    constexpr double instant = std::numeric_limits<double>::infinity();
    MachineSpeed speed{instant, instant, instant, instant, 0, 0, instant};
    speed.*part = value;
    return speed;
}

TEST(GenerationEstimate, AddsUpEachPartOfTheWork) {
    ModelShape shape;
    shape.hiddenSize = 1024;
    shape.intermediateSize = 3072;
    shape.layers = 28;
    shape.heads = 16;
    shape.kvHeads = 8;
    shape.headDim = 128;
    shape.vocabSize = 151936;
    const int prompt = 700, reply = 450;

    // Every token after the first reads all the weights.
    EXPECT_DOUBLE_EQ(
        estimateGenerationSeconds(shape, onlySlow(&MachineSpeed::weightBytesPerSecond, 1e9), prompt, reply),
        (reply - 1) * shape.weightBytesPerToken() / 1e9);
    // ... and the keys and values of every position before it, at the rate of as many query heads
    // per key-value head as the model has (two here, four with twice the query heads).
    double cacheBytes = 0;
    for (int step = 1; step < reply; ++step)
        cacheBytes += shape.cacheBytesAt(prompt + step);
    ModelShape grouped = shape;
    grouped.heads = 32;
    struct CacheCase {
        const char* name;
        const ModelShape& shape;
        double MachineSpeed::*slow;
        double MachineSpeed::*other;
    };
    const CacheCase cacheCases[] = {
        {"two query heads", shape, &MachineSpeed::cacheBytesPerSecond,
         &MachineSpeed::groupedCacheBytesPerSecond},
        {"four query heads", grouped, &MachineSpeed::groupedCacheBytesPerSecond,
         &MachineSpeed::cacheBytesPerSecond},
    };
    for (const CacheCase& c : cacheCases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(estimateGenerationSeconds(c.shape, onlySlow(c.slow, 1e9), prompt, reply),
                    cacheBytes / 1e9, 1e-3 * cacheBytes / 1e9);
        EXPECT_EQ(estimateGenerationSeconds(c.shape, onlySlow(c.other, 1e9), prompt, reply), 0);
    }
    // The prompt's products: every prompt token through every layer.
    EXPECT_DOUBLE_EQ(
        estimateGenerationSeconds(shape, onlySlow(&MachineSpeed::promptMacsPerSecond, 1e12), prompt, reply),
        prompt * shape.layerMacsPerToken() / 1e12);
    // The prompt's attention grows with the square of a long prompt's length.
    const MachineSpeed attention = onlySlow(&MachineSpeed::attentionMacsPerSecond, 1e11);
    EXPECT_NEAR(estimateGenerationSeconds(shape, attention, 12800, reply) /
                    estimateGenerationSeconds(shape, attention, 6400, reply),
                4.0, 0.05);
    // Every step runs its products' loops, and every token of the reply is picked from the whole vocabulary.
    MachineSpeed steps = onlySlow(&MachineSpeed::loopSeconds, 5e-6);
    steps.samplingSecondsPerEntry = 1e-9;
    EXPECT_DOUBLE_EQ(estimateGenerationSeconds(shape, steps, prompt, reply),
                     (reply - 1) * (4 * shape.layers + 1) * 5e-6 + reply * shape.vocabSize * 1e-9);
    // No reply: the prompt alone.
    EXPECT_DOUBLE_EQ(estimateGenerationSeconds(shape, steps, prompt, 0), 0);
}

TEST(MachineSpeed, MeasuresEveryRateOnThisProcessor) {
    const MachineSpeed speed = MachineSpeed::measure(2);
    for (const double rate :
         {speed.weightBytesPerSecond, speed.cacheBytesPerSecond, speed.groupedCacheBytesPerSecond,
          speed.promptMacsPerSecond, speed.attentionMacsPerSecond}) {
        EXPECT_TRUE(std::isfinite(rate));
        EXPECT_GT(rate, 0);
    }
    EXPECT_TRUE(std::isfinite(speed.samplingSecondsPerEntry));
    EXPECT_GT(speed.samplingSecondsPerEntry, 0);
    // What a loop costs beyond its weights' bytes may be too little to tell from the bytes' time.
    EXPECT_TRUE(std::isfinite(speed.loopSeconds));
    EXPECT_GE(speed.loopSeconds, 0);
}

} // namespace
} // namespace marlek::test
