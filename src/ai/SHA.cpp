#include "ai/SHA.h"

#include "core/CancelToken.h"

#include <QCryptographicHash>
#include <QFile>

namespace marlek::SHA {

QString sha256Hex(const QString& path, const std::atomic<bool>* stop) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw HashError(QStringLiteral("Cannot open \"%1\" for verification: %2")
                            .arg(path, file.errorString())
                            .toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(chunkBytes, Qt::Uninitialized);
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed))
            throw CancelledError();
        const qint64 read = file.read(chunk.data(), chunkBytes);
        if (read < 0)
            throw HashError(QStringLiteral("Cannot read \"%1\" for verification: %2")
                                .arg(path, file.errorString())
                                .toStdString());
        if (read == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), read));
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace marlek::SHA
