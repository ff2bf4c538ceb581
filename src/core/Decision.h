#pragma once

#include "core/AppSnapshot.h"
#include "core/Verdict.h"

namespace marlek {

// The verdict for one application; `reason` is already in the interface language.
struct Decision {
    AppSnapshot app;
    Verdict verdict = Verdict::keep;
    QString reason;
    VerdictSource source = VerdictSource::rule;
    bool locked = false; // the user cannot flip it

    qint32 id() const { return app.pid; }

    bool operator==(const Decision&) const = default;
};

size_t qHash(const Decision& decision, size_t seed = 0) noexcept;

QJsonObject toJson(const Decision& decision);
Decision decisionFromJson(const QJsonObject& object); // throws DecodingError

} // namespace marlek
