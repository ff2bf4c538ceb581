#pragma once

#include "core/LocalModel.h"

#include <QJsonObject>
#include <QString>
#include <functional>

namespace marlek::test {

// Installs `model` in the model store as a finished download would leave it, runnable by our real
// runtime: a tiny Qwen3-shaped model with random weights whose vocabulary covers every id of the
// real tokenizer files in `tokenizerDir` (copied beside them), its end-of-sequence ids those of
// Qwen3; then the marker. `editTokenizerConfig` may change tokenizer_config.json first.
void installRuntimeModel(const LocalModel& model, const QString& tokenizerDir,
                         const std::function<void(QJsonObject&)>& editTokenizerConfig = {});

} // namespace marlek::test
