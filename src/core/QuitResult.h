#pragma once

#include "core/AppSnapshot.h"
#include "core/RawValue.h"

namespace marlek {

enum class QuitOutcome {
    quit,        // ended after the polite request
    waiting,     // still running when the time limit ran out
    refused,     // the request was not accepted
    alreadyGone, // no running application matched the snapshot any more
};

template <>
struct EnumCases<QuitOutcome> {
    static constexpr std::array<std::pair<QuitOutcome, std::u16string_view>, 4> table{{
        {QuitOutcome::quit, u"quit"},
        {QuitOutcome::waiting, u"waiting"},
        {QuitOutcome::refused, u"refused"},
        {QuitOutcome::alreadyGone, u"alreadyGone"},
    }};
};

struct QuitResult {
    AppSnapshot app;
    QuitOutcome outcome = QuitOutcome::quit;

    qint32 id() const { return app.pid; }

    bool operator==(const QuitResult&) const = default;
};

inline size_t qHash(const QuitResult& result, size_t seed = 0) noexcept {
    return qHashMulti(seed, result.app, int(result.outcome));
}

} // namespace marlek
