/*
 * Installs a model the real runtime can load. It reads real tokenizer files, applies the optional
 * edit to the tokenizer configuration, and builds a tokenizer from them. The tokenizer's
 * vocabulary size sets the vocabulary of a random tiny model, so every token id has an embedding
 * row. The model, both tokenizer files and a .complete marker go into the store's folder for the
 * model.
 */
#include "support/RuntimeModel.h"

#include "ai/ModelStore.h"
#include "runtime/Tokenizer.h"
#include "support/Files.h"
#include "support/ModelFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <filesystem>

namespace marlek::test {

void installRuntimeModel(const LocalModel& model, const QString& tokenizerDir,
                         const std::function<void(QJsonObject&)>& editTokenizerConfig) {
    const QString folder = ModelStore::modelFolder(model);
    const QByteArray tokenizerJson = readFile(tokenizerDir + "/tokenizer.json");
    QJsonObject config = QJsonDocument::fromJson(readFile(tokenizerDir + "/tokenizer_config.json")).object();
    if (editTokenizerConfig)
        editTokenizerConfig(config);
    // The size comes from the configuration after the edit, so it follows the tokenizer exactly as
    // it will be written.
    const int vocabulary =
        Tokenizer::fromData(tokenizerJson, QJsonDocument(config).toJson()).vocabularySize();

    TinyModelOptions options;
    options.vocabSize = vocabulary;
    options.hiddenSize = 32; // the embedding of a real vocabulary is the bulk of the model
    options.intermediateSize = 64;
    // Only the runtime runs this model, so no reference weights are kept; dequantizing a real
    // vocabulary's embedding would take most of the time.
    options.keepReference = false;
    TinyModel tiny = TinyModel::make(options);
    tiny.config.insert("eos_token_id", 151645);                               // <|im_end|>
    tiny.generationConfig.insert("eos_token_id", QJsonArray{151645, 151643}); // and <|endoftext|>
    const std::filesystem::path path(QFile::encodeName(folder).toStdString());
    tiny.write(path);
    writeFile(path / "tokenizer.json", tokenizerJson);
    writeFile(path / "tokenizer_config.json", QJsonDocument(config).toJson());
    // The empty marker is written last, after the weights and tokenizer files.
    writeFile(path / ".complete", {});
}

} // namespace marlek::test
