/*
 * Computes a file's SHA-256 by reading it in fixed chunks through RegularFile, failing with
 * HashError on open or read errors and with CancelledError when asked to stop.
 */
#include "ai/SHA.h"

#include "core/CancelToken.h"
#include "platform/RegularFile.h"

#include <QCryptographicHash>

namespace marlek {

HashError::HashError(QString path, QString reason)
    : std::runtime_error(
          QStringLiteral("Cannot read \"%1\" for verification: %2").arg(path, reason).toStdString())
    , m_path(std::move(path))
    , m_reason(std::move(reason)) {}

namespace SHA {

QString sha256Hex(const QString& path, const std::atomic<bool>* stop) {
    RegularFile file(path);
    if (!file.isOpen())
        throw HashError(path, file.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The buffer is allocated once and reused; only the bytes actually read are hashed, so leaving
    // it uninitialized does no harm.
    QByteArray chunk(chunkBytes, Qt::Uninitialized);
    for (;;) {
        // Checked before each read, so a stop takes effect after at most one more chunk.
        if (stop && stop->load(std::memory_order_relaxed))
            throw CancelledError();
        const qint64 read = file.read(chunk.data(), chunkBytes);
        if (read < 0)
            throw HashError(path, file.errorString());
        // A read of zero bytes marks the end of the file; an empty file yields the digest of no
        // data.
        if (read == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), read));
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace SHA

} // namespace marlek
