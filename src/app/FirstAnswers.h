#pragma once

#include "core/CancelToken.h"
#include "core/RawValue.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <chrono>

namespace marlek {

// The facts of a snapshot that other processes give: the desktop's window list (a compositor's
// script reports it a moment after start), the sound server's streams and the system services'
// sleep holds. Each source hears its first answer some time after the program starts. A snapshot
// taken before would see no apps at all, or apps that neither play, record nor keep the machine
// awake, and a press would quit what the safety rules keep. So whatever takes a snapshot to act
// on it (a press, the AI self-test) first waits, for a bounded time, for the sources that have not
// answered yet, and says which facts it went on without.
//
// Only the first answer is waited for: afterwards each source answers at once from what it last
// heard. Main thread only.
namespace FirstAnswers {

enum class Fact {
    windows, // the workspace's list of running applications
    audio,   // which processes play or record
    busy,    // which processes keep the machine from sleeping
};

// How long a press waits in all for the sources that have not answered, and how often it looks.
// A sound server that is absent answers at once (there is nothing to wait for); one that never
// answers holds the press up this long and no longer.
inline constexpr std::chrono::milliseconds waitLimit{2000};
inline constexpr std::chrono::milliseconds lookInterval{20};

// The facts whose sources have not answered yet, in the order of Fact.
QList<Fact> missing();

// Waits until every source has answered, `limit` has passed on the current clock, or `token` is
// cancelled, and gives the facts still missing then. Ends at once when none is missing.
QCoro::Task<QList<Fact>> await(CancelToken token = CancelToken(),
                               std::chrono::milliseconds limit = waitLimit);

// The line the panel shows after a press that went on without these facts, in the interface's
// language.
QString notice(const QList<Fact>& facts);
// The action log's event for it: "facts-missing" and the facts' raw values.
QString logEvent(const QList<Fact>& facts);

} // namespace FirstAnswers

template <>
struct EnumCases<FirstAnswers::Fact> {
    static constexpr std::array<std::pair<FirstAnswers::Fact, std::u16string_view>, 3> table{{
        {FirstAnswers::Fact::windows, u"windows"},
        {FirstAnswers::Fact::audio, u"audio"},
        {FirstAnswers::Fact::busy, u"busy"},
    }};
};

} // namespace marlek
