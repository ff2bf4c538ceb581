#pragma once

#include "platform/HardwareSource.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace marlek {

// The machine's facts from /proc, /sys, /etc/os-release and statvfs. Every path is read below a
// root folder, so tests can describe a machine with a tree of fixture files.
class LinuxHardwareSource : public HardwareSource {
public:
    // The running machine, with the home folder's volume for the free space.
    LinuxHardwareSource();
    // The machine described below `root`; the free space is that of `homePath`'s volume. Only for
    // the root "/" do facts missing from the tree come from the running kernel itself (uname).
    LinuxHardwareSource(QString root, QString homePath);

    HardwareFacts facts() const override;

    std::optional<QString> processorName() const;
    bool isArm64() const;
    // x86-64 with AVX2 and FMA on every processor, or arm64 with the dot-product extension.
    bool localModelsRunFast() const;
    std::optional<quint64> installedMemoryBytes() const;
    std::optional<quint64> homeVolumeAvailableBytes() const;
    std::optional<SystemVersion> systemVersion() const;
    // PRETTY_NAME of the os-release file, else its NAME with its VERSION.
    std::optional<QString> systemName() const;

    struct CoreCounts {
        std::optional<int> physical;
        std::optional<int> performance; // both kinds only on hybrid processors
        std::optional<int> efficiency;
    };
    CoreCounts cores() const;

private:
    QString path(QStringView relative) const;
    std::optional<QByteArray> read(QStringView relative) const;
    // The kernel's name of the machine's architecture ("x86_64", "aarch64"), empty if unknown.
    QString machine() const;

    QString m_root;
    QString m_homePath;
};

namespace LinuxHardware {

// The CPU numbers of a kernel CPU list such as "0-3,8,10-11"; nothing when it is malformed.
std::optional<QList<int>> parseCpuList(QStringView text);
// The leading "major[.minor[.patch]]" of a version text, missing numbers as 0: "22.04" is 22.4.0,
// "6.1.0-18-amd64" is 6.1.0; nothing when the text does not start with a number.
std::optional<SystemVersion> parseVersion(QStringView text);
// The value of one key of an os-release file, without its quotes; nothing when the key is absent.
std::optional<QString> osReleaseValue(const QByteArray& contents, QStringView key);

} // namespace LinuxHardware

} // namespace marlek
