#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

namespace marlek {

// The operating system's version as its three numbers.
struct SystemVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;

    bool operator==(const SystemVersion&) const = default;
};

// What the machine tells about itself, each fact in the platform's own units. A fact the platform
// could not read is absent; the machine report decides what stands in for it.
struct HardwareFacts {
    std::optional<QString> processorName; // marketing name of the processor
    // The local models run at interactive speed on this processor: the runtime has fast kernels for
    // it (x86-64 with AVX2 and FMA, or arm64 with the dot-product extension).
    bool localModelsRunFast = false;
    std::optional<quint64> installedMemoryBytes;
    std::optional<int> physicalCores;    // every physical core, whatever its kind
    std::optional<int> performanceCores; // physical cores of the faster kind; only on hybrid processors
    std::optional<int> efficiencyCores;  // physical cores of the slower kind; only on hybrid processors
    std::optional<int> gpuCores;
    std::optional<quint64> homeVolumeAvailableBytes; // free space an unprivileged user may fill
    std::optional<SystemVersion> systemVersion;
    std::optional<QString>
        systemName; // the name the system presents itself by, e.g. "Debian GNU/Linux 12 (bookworm)"

    bool operator==(const HardwareFacts&) const = default;
};

// Reads the machine's facts. Reading never fails: what cannot be read is left absent.
class HardwareSource {
public:
    virtual ~HardwareSource() = default;
    virtual HardwareFacts facts() const = 0;

    // The process's source: the one installed last, else one that knows nothing.
    static const HardwareSource& current();
    static void setCurrent(std::shared_ptr<const HardwareSource> source);
};

// Fixed facts, for tests and for platforms that cannot read any (the default holds none).
class FixedHardwareSource : public HardwareSource {
public:
    explicit FixedHardwareSource(HardwareFacts facts = {})
        : m_facts(std::move(facts)) {}
    HardwareFacts facts() const override { return m_facts; }

private:
    HardwareFacts m_facts;
};

} // namespace marlek
