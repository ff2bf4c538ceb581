/*
 * Checks how a model repository's file listing is parsed and filtered. parseRepoInfo turns JSON
 * into RepoInfo siblings, and each RepoFile reports its byte size and its expected SHA-256.
 * isModelFile and modelFiles then pick out the top-level files a language model needs. The tests
 * feed literal JSON and hand-built listings and compare them with tables of expected results. A
 * listing of the wrong shape must raise RepoInfoError rather than give a partial result.
 */
#include "ai/RepoInfo.h"

#include <gtest/gtest.h>

using namespace marlek;

namespace {

TEST(RepoInfoTest, ReadsFilesSizesAndDigests) {
    // Keys such as id, private, blobId and pointerSize are accepted and play no part in any result
    // checked below.
    const RepoInfo info = parseRepoInfo(R"({
        "id": "org/model", "private": false,
        "siblings": [
            {"rfilename": "model.safetensors", "size": 10, "lfs": {"sha256": "ab12", "size": 1234, "pointerSize": 134}},
            {"rfilename": "config.json", "size": 56, "blobId": "x"},
            {"rfilename": "tokenizer.json", "lfs": {"size": 77}},
            {"rfilename": "merges.txt", "size": null, "lfs": null},
            {"rfilename": "plain.json"},
            {"rfilename": "digest-only.safetensors", "size": 9, "lfs": {"sha256": "cd"}}
        ]})");
    ASSERT_EQ(info.siblings.size(), 6);
    struct Expected {
        QString name;
        qint64 bytes;
        std::optional<QString> sha;
    };
    // The lfs size wins over the plain size (model.safetensors: 10 against 1234 gives 1234). A
    // plain size is used when lfs has none (digest-only: 9). Missing or null sizes give 0, and the
    // digest comes only from lfs.sha256.
    const QList<Expected> expected{
        {"model.safetensors", 1234, "ab12"},  {"config.json", 56, std::nullopt},
        {"tokenizer.json", 77, std::nullopt}, {"merges.txt", 0, std::nullopt},
        {"plain.json", 0, std::nullopt},      {"digest-only.safetensors", 9, "cd"},
    };
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const RepoFile& file = info.siblings.at(i);
        EXPECT_EQ(file.rfilename, expected[i].name);
        EXPECT_EQ(file.byteSize(), expected[i].bytes) << expected[i].name.toStdString();
        EXPECT_EQ(file.expectedSha256(), expected[i].sha) << expected[i].name.toStdString();
    }
    // A null lfs parses as no lfs at all, not as an empty one.
    EXPECT_FALSE(info.siblings.at(3).lfs.has_value());
}

TEST(RepoInfoTest, RejectsListingsOfTheWrongShape) {
    // Each entry breaks one rule. These are: not JSON; not an object; siblings missing, null or
    // not an array; an entry that is not an object; rfilename missing or not a string; size that
    // is not a non-negative integer (a string, 1.5 and -1 all fail); lfs not an object; or an lfs
    // field of the wrong type.
    const QList<QByteArray> bad{
        "not json",
        "[]",
        "{}",
        R"({"siblings": null})",
        R"({"siblings": {"rfilename": "a.json"}})",
        R"({"siblings": ["a.json"]})",
        R"({"siblings": [{"size": 3}]})",
        R"({"siblings": [{"rfilename": 7}]})",
        R"({"siblings": [{"rfilename": "a.json", "size": "12"}]})",
        R"({"siblings": [{"rfilename": "a.json", "size": 1.5}]})",
        R"({"siblings": [{"rfilename": "a.json", "size": -1}]})",
        R"({"siblings": [{"rfilename": "a.json", "lfs": "yes"}]})",
        R"({"siblings": [{"rfilename": "a.json", "lfs": {"sha256": 12}}]})",
        R"({"siblings": [{"rfilename": "a.json", "lfs": {"size": true}}]})",
    };
    for (const QByteArray& json : bad)
        EXPECT_THROW(parseRepoInfo(json), RepoInfoError) << json.toStdString();
}

TEST(RepoInfoTest, KeepsTheTopLevelFilesALanguageModelNeeds) {
    struct Case {
        QString name;
        bool kept;
    };
    // Matching is case-sensitive and top-level only: any slash rejects the name. A .txt is kept
    // only as merges.txt, a bare ".json" is kept like any other JSON name, and the empty name is
    // rejected.
    const QList<Case> cases{
        {"model.safetensors", true},
        {"model-00001-of-00002.safetensors", true},
        {"config.json", true},
        {"chat_template.jinja", true},
        {"tokenizer.model", true},
        {"vocab.tiktoken", true},
        {"merges.txt", true},
        {".json", true},
        {"README.md", false},
        {"notes.txt", false},
        {"Merges.txt", false},
        {"merges.txt.bak", false},
        {"config.JSON", false},
        {"model.SafeTensors", false},
        {"sub/config.json", false},
        {"onnx/model.safetensors", false},
        {"a/b/merges.txt", false},
        {".gitattributes", false},
        {"", false},
    };
    RepoInfo info;
    QStringList expectedKept;
    for (const Case& c : cases) {
        EXPECT_EQ(isModelFile(c.name), c.kept) << c.name.toStdString();
        // The other fields stay at their defaults, so the filter's answer rests on the name alone;
        // expectedKept mirrors isModelFile in listing order.
        info.siblings.append(RepoFile{.rfilename = c.name});
        if (c.kept)
            expectedKept.append(c.name);
    }
    QStringList kept;
    for (const RepoFile& file : modelFiles(info))
        kept.append(file.rfilename);
    EXPECT_EQ(kept, expectedKept); // listing order kept
}

} // namespace
