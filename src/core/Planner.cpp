/*
 * Builds the plan of a press. Each running app gets one Decision with its verdict, reason and
 * source. plan tries safetyDecision first. If no safety rule applies, it uses ruleDecision when
 * there is no AI answer or the scenario does not need one. Otherwise it uses the AI's suggestion
 * for that bundle ID, or a keep when the AI skipped the app. The decisions are then ordered with
 * quits first, then by nameKey, which is the same order compareNames reports.
 */
#include "core/Planner.h"

#include "core/KnownApps.h"
#include "core/Lang.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace marlek::Planner {

namespace {

// The memory scenario's thresholds: a big app (MiB, inclusive) idle long enough (minutes,
// inclusive) goes; so does any app idle for two hours.
constexpr double kBigMemoryMB = 800.0;
// For example, 900 MB idle 20 minutes quits, 500 MB idle 20 minutes stays, and 500 MB idle 130
// minutes quits.
constexpr int kBigIdleMinutes = 15;
constexpr int kLongIdleMinutes = 120;

Decision decide(const AppSnapshot& app, Verdict verdict, QString reason, VerdictSource source, bool locked) {
    return Decision{app, verdict, std::move(reason), source, locked};
}

Decision keepBy(const AppSnapshot& app, QString reason, VerdictSource source, bool locked) {
    return decide(app, Verdict::keep, std::move(reason), source, locked);
}

Decision byRule(const AppSnapshot& app, Verdict verdict, QString reason) {
    return decide(app, verdict, std::move(reason), VerdictSource::rule, false);
}

// Megabytes as the reason shows them: truncated toward zero.
qint64 wholeMegabytes(double memoryMB) {
    // The negated test also sends NaN and values at or above the qint64 maximum to that maximum,
    // since casting them would be undefined.
    if (!(memoryMB < double(std::numeric_limits<qint64>::max())))
        return std::numeric_limits<qint64>::max();
    return qint64(std::trunc(memoryMB));
}

Decision memoryRule(const AppSnapshot& app, const QDateTime& now) {
    if (app.isFrontmost)
        return byRule(app, Verdict::keep, L("你正在用"));
    // An app with no known idle time counts as 0 minutes idle, so this rule always keeps it.
    const int idle = app.idleMinutes(now).value_or(0);
    if (app.memoryMB >= kBigMemoryMB && idle >= kBigIdleMinutes)
        return byRule(app, Verdict::quit, L("用了 %@ MB，%@ 分鐘沒用", wholeMegabytes(app.memoryMB), idle));
    if (idle < kLongIdleMinutes)
        return byRule(app, Verdict::keep, L("最近有用或不大"));
    return byRule(app, Verdict::quit, L("超過 2 小時沒用"));
}

Decision fromSuggestion(const AppSnapshot& app, const AISuggestion& suggestion) {
    // A reason that is blank or only whitespace is replaced, so every AI decision shows some text.
    QString reason = suggestion.reason.trimmed();
    if (reason.isEmpty())
        reason = L("AI 判斷");
    return decide(app, suggestion.verdict, std::move(reason), VerdictSource::ai, false);
}

// A name as the plan orders it: whole code points after canonical composition. Code points, not
// UTF-16 units: outside the Basic Multilingual Plane the two orders differ (a surrogate pair sorts
// below U+E000 by units but above it by code points).
QList<uint> nameKey(const QString& name) {
    return name.normalized(QString::NormalizationForm_C).toUcs4();
}

} // namespace

// The order of the checks decides which reason and source win. For example, an app that is both
// recording and protected shows the audio reason. The first three checks give locked keeps, and
// the rest give unlocked ones.
std::optional<Decision> safetyDecision(const AppSnapshot& app, const PlanOptions& options) {
    if (KnownApps::hardNever().contains(app.bundleID))
        return keepBy(app, L("系統元件，永遠不關"), VerdictSource::safety, true);
    if (options.keepRecording && app.recordingAudio)
        return keepBy(app, L("正在錄音，關掉會中斷錄音"), VerdictSource::audio, true);
    if (options.protectedBundleIDs.contains(app.bundleID))
        return keepBy(app, L("在你的保護清單裡"), VerdictSource::protected_, true);
    if (options.keepNetwork && KnownApps::kind(app) == AppKind::network)
        return keepBy(app, L("網路／遠端連線，關掉可能斷線"), VerdictSource::rule, false);
    if (options.keepPlaying && app.playingAudio)
        return keepBy(app, L("正在播放聲音"), VerdictSource::audio, false);
    if (options.keepBusy && app.preventsSleep)
        return keepBy(app, L("正在忙（下載、轉檔或播放中）"), VerdictSource::rule, false);
    if (options.keepFrontmost && app.isFrontmost)
        return keepBy(app, L("你正在用的 App"), VerdictSource::rule, false);
    return std::nullopt;
}

// Focus quits the distracting kinds; session quits everything except audio, network and
// unrecognised apps; memory uses the size and idle thresholds; custom keeps everything.
Decision ruleDecision(const AppSnapshot& app, Scenario scenario, const QDateTime& now) {
    const AppKind kind = KnownApps::kind(app);
    switch (scenario) {
    case Scenario::everything:
        return byRule(app, Verdict::quit, L("收工模式：全部安全關閉"));
    case Scenario::focus:
        switch (kind) {
        case AppKind::chat:
        case AppKind::social:
        case AppKind::media:
        case AppKind::game:
            return byRule(app, Verdict::quit, L("%@類，容易分心", label(kind)));
        case AppKind::other:
            return byRule(app, Verdict::keep, L("認不出用途，先保留"));
        default:
            return byRule(app, Verdict::keep, L("工作用的 App（%@）", label(kind)));
        }
    case Scenario::session:
        switch (kind) {
        case AppKind::daw:
        case AppKind::audioTool:
            return byRule(app, Verdict::keep, L("音訊工作需要"));
        case AppKind::network:
            return byRule(app, Verdict::keep, L("網路連線，關掉可能斷線"));
        case AppKind::other:
            return byRule(app, Verdict::keep, L("認不出用途，先保留"));
        default:
            return byRule(app, Verdict::quit, L("錄音前不需要（%@）", label(kind)));
        }
    case Scenario::memory:
        return memoryRule(app, now);
    case Scenario::custom:
        return byRule(app, Verdict::keep, L("沒有 AI 時無法理解自訂指令，先保留"));
    }
    // This is reached only by a Scenario value outside the listed cases.
    Q_UNREACHABLE();
    return {};
}

// This matches the cases where ruleDecision would only be guessing: unrecognised apps in focus and
// session, and every app in memory and custom.
bool needsAI(const AppSnapshot& app, Scenario scenario) {
    switch (scenario) {
    case Scenario::everything:
        return false;
    case Scenario::focus:
    case Scenario::session:
        return KnownApps::kind(app) == AppKind::other;
    case Scenario::memory:
    case Scenario::custom:
        return true;
    }
    Q_UNREACHABLE();
    return false;
}

// A shorter key that is a prefix of the longer one sorts first. For example, "ab" against "abc"
// runs off the left end and gives -1.
int compareNames(const QString& a, const QString& b) {
    const QList<uint> left = nameKey(a);
    const QList<uint> right = nameKey(b);
    const auto [l, r] = std::mismatch(left.cbegin(), left.cend(), right.cbegin(), right.cend());
    if (l == left.cend())
        return r == right.cend() ? 0 : -1;
    if (r == right.cend())
        return 1;
    return *l < *r ? -1 : 1;
}

QList<Decision> plan(const QList<AppSnapshot>& apps, Scenario scenario, const PlanOptions& options,
                     const std::optional<QList<AISuggestion>>& ai, const QDateTime& now) {
    // The first suggestion for a bundle ID wins and later duplicates are ignored. Apps sharing a
    // bundle ID get the same suggestion.
    QHash<QString, AISuggestion> suggestions;
    if (ai) {
        for (const AISuggestion& suggestion : *ai) {
            if (!suggestions.contains(suggestion.bundleID))
                suggestions.insert(suggestion.bundleID, suggestion);
        }
    }

    QList<Decision> decisions;
    decisions.reserve(apps.size());
    for (const AppSnapshot& app : apps) {
        if (std::optional<Decision> safe = safetyDecision(app, options)) {
            decisions.append(std::move(*safe));
        } else if (!ai || !needsAI(app, scenario)) {
            decisions.append(ruleDecision(app, scenario, now));
        } else if (const auto found = suggestions.constFind(app.bundleID); found != suggestions.cend()) {
            decisions.append(fromSuggestion(app, *found));
        } else {
            decisions.append(keepBy(app, L("AI 沒有回答這個，先保留"), VerdictSource::ai, false));
        }
    }

    // Sort keys made once per decision rather than at every comparison.
    QList<QList<uint>> names;
    names.reserve(decisions.size());
    for (const Decision& decision : decisions)
        names.append(nameKey(decision.app.name));
    // Indices are sorted instead of decisions, so each Decision is moved only once. stable_sort
    // keeps the input order for entries with the same verdict and name.
    QList<qsizetype> order(decisions.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const bool aQuits = decisions[a].verdict == Verdict::quit;
        const bool bQuits = decisions[b].verdict == Verdict::quit;
        // Verdict::quit sorts before every other verdict.
        if (aQuits != bQuits)
            return aQuits;
        // A plain code-point comparison of the precomputed keys, which agrees with compareNames(a,
        // b) < 0.
        return std::lexicographical_compare(names[a].cbegin(), names[a].cend(), names[b].cbegin(),
                                            names[b].cend());
    });

    QList<Decision> sorted;
    sorted.reserve(decisions.size());
    // The order is a permutation, so each decision is moved out exactly once.
    for (qsizetype index : order)
        sorted.append(std::move(decisions[index]));
    return sorted;
}

} // namespace marlek::Planner
