#include "ai/PressEstimate.h"

#include "ai/Background.h"
#include "ai/RuntimeModelRunner.h"
#include "core/ModelCatalog.h"

namespace marlek::PressEstimate {

namespace {

struct CatalogueShape {
    const char* id;
    runtime::ModelShape shape;
};

// From each model's config.json: hidden and intermediate size, layers, query and key-value heads,
// head size, vocabulary, and whether the output layer is the embedding table.
const CatalogueShape catalogueShapes[] = {
    {"mlx-community/Qwen3-0.6B-4bit", {1024, 3072, 28, 16, 8, 128, 151936, true}},
    {"mlx-community/Qwen3-1.7B-4bit", {2048, 6144, 28, 16, 8, 128, 151936, true}},
    {"mlx-community/Qwen3-4B-Instruct-2507-4bit", {2560, 9728, 36, 32, 8, 128, 151936, true}},
    {"mlx-community/Qwen3-8B-4bit", {4096, 12288, 36, 32, 8, 128, 151936, false}},
};

struct Measured {
    Measurement measurement;
    std::optional<QHash<QString, double>> found;
    // Counts replacements of the measurement: a measurement under way when it was replaced finds
    // nothing that is kept.
    int generation = 0;
};

Measured& measured() {
    static Measured state;
    return state;
}

} // namespace

std::optional<runtime::ModelShape> shapeOf(const QString& modelID) {
    for (const CatalogueShape& entry : catalogueShapes)
        if (modelID == QLatin1String(entry.id))
            return entry.shape;
    return std::nullopt;
}

QHash<QString, double> secondsFor(const runtime::MachineSpeed& speed) {
    QHash<QString, double> seconds;
    for (const LocalModel& model : ModelCatalog::all())
        if (const std::optional<runtime::ModelShape> shape = shapeOf(model.id))
            seconds.insert(model.id,
                           runtime::estimateGenerationSeconds(*shape, speed, promptTokens, replyTokens));
    return seconds;
}

QCoro::Task<QHash<QString, double>> measure() {
    QCoro::Task<runtime::MachineSpeed> measuring =
        inBackground([] { return runtime::MachineSpeed::measure(RuntimeModelRunner::threadCount()); });
    const runtime::MachineSpeed speed = co_await measuring;
    co_return secondsFor(speed);
}

QCoro::Task<QHash<QString, double>> thisMachine() {
    if (measured().found)
        co_return *measured().found;
    const int generation = measured().generation;
    QHash<QString, double> seconds;
    try {
        QCoro::Task<QHash<QString, double>> measuring =
            measured().measurement ? measured().measurement() : measure();
        QHash<QString, double> result = co_await measuring;
        seconds = std::move(result);
    } catch (const std::exception&) {
        // No estimates: the recommendation goes by memory alone.
    }
    if (generation == measured().generation)
        measured().found = seconds;
    co_return seconds;
}

std::optional<QHash<QString, double>> known() {
    return measured().found;
}

void setMeasurement(Measurement measurement) {
    measured().measurement = std::move(measurement);
    measured().found.reset();
    ++measured().generation;
}

} // namespace marlek::PressEstimate
