#pragma once

#include <QString>
#include <atomic>
#include <stdexcept>

namespace marlek {

// A file could not be opened or read for hashing; the text names the file and the reason, which
// are also given apart for a message in the interface's language.
class HashError : public std::runtime_error {
public:
    HashError(QString path, QString reason);
    const QString& path() const { return m_path; }
    const QString& reason() const { return m_reason; }

private:
    QString m_path;
    QString m_reason;
};

namespace SHA {

// How much of a file is read at a time: memory stays bounded for multi-gigabyte weight files.
inline constexpr qint64 chunkBytes = 8 * 1024 * 1024;

// The SHA-256 digest of the file's contents as 64 lower-case hexadecimal digits. Throws HashError
// when the file cannot be opened (or is not a regular file) or cannot be read, and CancelledError
// when `stop` becomes true (it is read before every chunk). Safe to call off the main thread.
QString sha256Hex(const QString& path, const std::atomic<bool>* stop = nullptr);

} // namespace SHA

} // namespace marlek
