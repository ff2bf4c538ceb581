#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

namespace marlek {

// Large-file data of one file of a Hub repository.
struct LFS {
    std::optional<QString> sha256; // hexadecimal, as the Hub gives it
    std::optional<qint64> size;    // bytes

    bool operator==(const LFS&) const = default;
};

// One file of a Hub repository, as the model listing names it.
struct RepoFile {
    QString rfilename; // its path inside the repository
    std::optional<qint64> size;
    std::optional<LFS> lfs;

    // The file's size in bytes: the large-file size when given, else the plain size, else 0.
    qint64 byteSize() const;
    // The digest to check the downloaded file against, when the Hub gives one.
    std::optional<QString> expectedSha256() const { return lfs ? lfs->sha256 : std::nullopt; }

    bool operator==(const RepoFile&) const = default;
};

// The Hub's answer to GET /api/models/<id>?blobs=true, reduced to what the downloader reads.
struct RepoInfo {
    QList<RepoFile> siblings; // in the Hub's order

    bool operator==(const RepoInfo&) const = default;
};

// The listing could not be read; the text says which key or value was wrong.
class RepoInfoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a listing. Unknown keys are ignored; a missing "siblings" or "rfilename", or any known key
// holding a value of another type (a negative or fractional size included), throws RepoInfoError.
// A null counts as absent for the optional keys.
RepoInfo parseRepoInfo(const QByteArray& json);

// The files a language model needs, in listing order: top-level files (no "/" in the name) whose
// name ends in ".safetensors", ".json", ".jinja", ".model" or ".tiktoken", or is "merges.txt",
// compared case-sensitively.
QList<RepoFile> modelFiles(const RepoInfo& info);
bool isModelFile(const QString& rfilename);

} // namespace marlek
