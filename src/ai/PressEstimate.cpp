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

} // namespace marlek::PressEstimate
