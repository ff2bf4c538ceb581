/*
 * Tells which snapshot facts still lack their source's first answer, waits for them by polling,
 * and words what is missing for the panel and the action log. await looks at missing() once per
 * lookInterval until nothing is missing, the deadline passes or the token is cancelled.
 */
#include "app/FirstAnswers.h"

#include "core/Lang.h"
#include "platform/AudioActivitySource.h"
#include "platform/Clock.h"
#include "platform/PowerAssertionSource.h"
#include "platform/Workspace.h"

namespace marlek::FirstAnswers {

namespace {

QString name(Fact fact) {
    switch (fact) {
    case Fact::windows:
        return L("視窗清單");
    case Fact::audio:
        return L("播放／錄音狀態");
    case Fact::busy:
        return L("忙碌狀態");
    }
    return {};
}

} // namespace

QList<Fact> missing() {
    QList<Fact> facts;
    if (!Workspace::shared().hasAnswered())
        facts.append(Fact::windows);
    if (!AudioActivitySource::current().hasAnswered())
        facts.append(Fact::audio);
    if (!PowerAssertionSource::current().hasAnswered())
        facts.append(Fact::busy);
    return facts;
}

QCoro::Task<QList<Fact>> await(CancelToken token, std::chrono::milliseconds limit) {
    // The sources only say whether they have answered; looking at them now and then costs nothing
    // and needs no notification from sources that are not objects.
    const Clock::TimePoint deadline = Clock::current().now() + limit;
    QList<Fact> facts = missing();
    while (!facts.isEmpty() && !token.isCancelled()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::current().now());
        // A deadline already reached ends the wait without sleeping; otherwise the last sleep is
        // cut short, e.g. 1990 ms gone of 2000 leaves a 10 ms sleep.
        if (left <= std::chrono::milliseconds::zero())
            break;
        const bool slept = co_await sleepFor(std::min(left, lookInterval), token);
        // Cancelled or not, the facts are looked at again; the loop's condition then notices the
        // token.
        Q_UNUSED(slept);
        facts = missing();
    }
    co_return facts;
}

QString notice(const QList<Fact>& facts) {
    QStringList names;
    for (Fact fact : facts)
        names.append(name(fact));
    return L("這次沒讀到%@，請先確認再關",
             names.join(Lang::isEnglish() ? QStringLiteral(", ") : QStringLiteral("、")));
}

QString logEvent(const QList<Fact>& facts) {
    QString text = QStringLiteral("facts-missing");
    for (Fact fact : facts)
        text += u' ' + rawValue(fact);
    return text;
}

} // namespace marlek::FirstAnswers
