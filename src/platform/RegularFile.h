#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace marlek {

// A file of the program's own (settings, log, autostart entry, ...) or of the system, opened only
// if it is a regular file, and never waiting to open it. Whatever sits at such a path may have
// been put there by someone else: a FIFO would make a plain open wait for its other end forever,
// and a device could block or never end. Such files are recognised without being waited on and
// refused; so is a folder.
class RegularFile {
public:
    enum class Status {
        open,       // the file is open
        missing,    // nothing at the path
        notRegular, // something that is not a regular file: a FIFO, a device, a folder, a socket
        failed,     // the system refused (no permission, an input/output error, ...)
    };
    enum class Access {
        read,
        append, // writes go to the end; the file must exist already
    };

    explicit RegularFile(const QString& path, Access access = Access::read);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    Status status() const { return m_status; }
    bool isOpen() const { return m_status == Status::open; }
    // Why the file is not open, or why the last operation failed.
    const QString& errorString() const { return m_error; }
    // The size when it was opened (0 for the files of /proc, which report none).
    qint64 size() const { return m_size; }

    // Everything from the start to the end of the file, read to its end rather than by its size.
    // Nothing when it holds more than maxBytes or cannot be read; errorString() then says which.
    std::optional<QByteArray> readAll(qint64 maxBytes);
    // Reads up to `bytes` from where the last read ended: how many arrived, 0 at the end, -1 on an
    // error.
    qint64 read(char* buffer, qint64 bytes);

    // Appending: the file's last byte, when it has one and it can be read back.
    std::optional<char> lastByte() const;
    // Appends all of `bytes`; false (with errorString()) when not all of them went in.
    bool write(const QByteArray& bytes);

    // The whole content of the regular file at `path`, and the status it was opened with.
    struct Contents {
        Status status = Status::failed;
        std::optional<QByteArray> bytes; // set when the file was read whole within the limit
        QString errorString;
    };
    static Contents readWhole(const QString& path, qint64 maxBytes);

private:
    int m_fd = -1;
    qint64 m_size = 0;
    Status m_status = Status::failed;
    bool m_readable = false;
    QString m_error;
};

} // namespace marlek
