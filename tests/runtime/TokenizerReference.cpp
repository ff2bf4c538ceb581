/*
 * Provides the real Qwen3 tokenizer and runs an external reference tokenizer under node so the
 * tests can compare the two. qwen3Tokenizer() builds one Tokenizer from the configured folder and
 * returns that same object on every later call. askReference() writes the whole request as compact
 * JSON to a temporary file and passes its path to reference.mjs. It then parses the JSON on node's
 * standard output into one result per encode and per decode entry. Any failure along the way
 * throws std::runtime_error.
 */
#include "TokenizerReference.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryFile>
#include <stdexcept>

namespace marlek::test {

QString qwen3TokenizerFolder() {
    return QStringLiteral(VESK_QWEN3_TOKENIZER_DIR);
}

const Tokenizer& qwen3Tokenizer() {
    // A function-local static is built on the first call only; if Tokenizer::load throws, the
    // static stays uninitialised and the next call tries again.
    static const Tokenizer tokenizer = Tokenizer::load(qwen3TokenizerFolder());
    return tokenizer;
}

ReferenceAnswer askReference(const ReferenceRequest& request) {
    QJsonArray encode, decode;
    for (const auto& [text, addSpecialTokens] : request.encode)
        encode.append(QJsonObject{{QStringLiteral("text"), text},
                                  {QStringLiteral("addSpecialTokens"), addSpecialTokens}});
    for (const auto& [ids, skipSpecialTokens] : request.decode) {
        QJsonArray list;
        for (int id : ids)
            list.append(id);
        decode.append(QJsonObject{{QStringLiteral("ids"), list},
                                  {QStringLiteral("skipSpecialTokens"), skipSpecialTokens}});
    }
    // The temporary file is removed when this object is destroyed, so it must stay alive until
    // node has finished reading it.
    QTemporaryFile file;
    if (!file.open())
        throw std::runtime_error("cannot write the reference request");
    file.write(
        QJsonDocument(QJsonObject{{QStringLiteral("encode"), encode}, {QStringLiteral("decode"), decode}})
            .toJson(QJsonDocument::Compact));
    // Without the flush, node opens the file by name and could read a partial or empty JSON
    // document.
    file.flush();

    QProcess node;
    node.start(
        QStringLiteral(VESK_NODE),
        {QStringLiteral(VESK_TOKENIZER_REFERENCE_DIR) + QStringLiteral("/reference.mjs"), file.fileName()});
    // Waits at most 120000 ms, two minutes; a timeout, a crash and a nonzero exit code all throw,
    // with node's stderr followed by QProcess's error text.
    if (!node.waitForFinished(120000) || node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0)
        throw std::runtime_error(
            "the reference tokenizer failed: " + node.readAllStandardError().toStdString() +
            node.errorString().toStdString());
    QJsonParseError error;
    // object() gives an empty object when the document is not an object, so the arrays below come
    // out empty and the count check rejects the answer.
    const QJsonObject answer = QJsonDocument::fromJson(node.readAllStandardOutput(), &error).object();
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error("the reference tokenizer wrote no JSON: " +
                                 error.errorString().toStdString());

    ReferenceAnswer result;
    for (const QJsonValue& ids : answer.value(QStringLiteral("encode")).toArray()) {
        std::vector<int> list;
        for (const QJsonValue& id : ids.toArray())
            list.push_back(id.toInt());
        result.encode.push_back(std::move(list));
    }
    for (const QJsonValue& text : answer.value(QStringLiteral("decode")).toArray())
        result.decode.push_back(text.toString());
    // Also catches a missing key: two encode texts against an answer without "encode" gives 0 != 2
    // and throws.
    if (result.encode.size() != request.encode.size() || result.decode.size() != request.decode.size())
        throw std::runtime_error("the reference tokenizer answered a different number of requests");
    return result;
}

} // namespace marlek::test
