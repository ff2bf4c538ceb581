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

    // The size the listing gives: the large-file size when given, else the plain size.
    std::optional<qint64> listedSize() const;
    // The listed size in bytes, 0 when the listing gives none.
    qint64 byteSize() const { return listedSize().value_or(0); }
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

// No disk holds a file, or a model, beyond this many bytes (1 PiB): a listed size above it is a
// broken or hostile listing, and the sum of sizes below it cannot overflow.
inline constexpr qint64 largestListedBytes = qint64(1) << 50;

// Reads a listing. Unknown keys are ignored; a missing "siblings" or "rfilename", or any known key
// holding a value of another type (a negative or fractional size included), throws RepoInfoError.
// A null counts as absent for the optional keys. So does a size beyond largestListedBytes, and a
// file name that could not be written to disk as it stands (a control character, which a file
// system path cuts short or shows as something else, or text that is not valid Unicode) or that
// names a file listed before it: the files would be written under other names than listed, and a
// later one could overwrite a file already checked.
RepoInfo parseRepoInfo(const QByteArray& json);

// The sum of the files' sizes in bytes. Throws RepoInfoError when it is beyond largestListedBytes.
qint64 totalBytes(const QList<RepoFile>& files);

// The files a language model needs, in listing order: top-level files (no "/" in the name) whose
// name ends in ".safetensors", ".json", ".jinja", ".model" or ".tiktoken", or is "merges.txt",
// compared case-sensitively.
QList<RepoFile> modelFiles(const RepoInfo& info);
bool isModelFile(const QString& rfilename);
// Whether the file holds weights (".safetensors"): a model needs at least one to load.
bool isWeightsFile(const QString& rfilename);

} // namespace marlek
