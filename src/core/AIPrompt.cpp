/*
 * Builds the prompts for a language model that decides, app by app, whether to quit or keep each
 * running app, and turns its reply into AISuggestions. parse cuts off any reasoning before
 * "</think>" and takes the text from the first "{" to the last "}". It then tries a whole decode,
 * next a decode with "]}" added, and last a salvage of brace-free fragments that hold "action".
 * Each decoded Wire::Item is matched to a listed app by its number, its normalised app label or
 * its id. The first item to reach an app claims it, the verdict comes from the action's prefix,
 * and the reason is cut to kReasonCharacters user-perceived characters.
 */
#include "core/AIPrompt.h"

#include "core/KnownApps.h"
#include "core/Lang.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <limits>

namespace marlek::AIPrompt {

namespace {

const QString kThinkEnd = QStringLiteral("</think>");
// Counted in grapheme clusters by leadingCharacters, not in code units.
constexpr int kReasonCharacters = 40;

// A required or optional key of a decision object. A present key of the wrong JSON type makes the
// object unreadable; null counts as absent for the optional keys only.
struct Unreadable {};

// Absent and null both give nullopt; any other non-string value makes the whole object unreadable.
std::optional<QString> optionalText(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw Unreadable{};
    return value.toString();
}

std::optional<qint64> optionalWholeNumber(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isDouble())
        throw Unreadable{};
    // The reader keeps integer literals that fit 64 bits exactly; anything else arrives as a double,
    // which must still be a whole number within range ("n": 2.0 reads, "n": 2.5 does not).
    const QVariant variant = value.toVariant();
    // An integer literal that fit is taken exactly, so 9007199254740993 is not rounded through a
    // double.
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    // 2^63 is exactly representable; -2^63 is the smallest qint64 and is allowed, while 2^63
    // itself is one past the largest, hence >=.
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    if (!std::isfinite(number) || std::trunc(number) != number || number < -kLimit || number >= kLimit)
        throw Unreadable{};
    return qint64(number);
}

Wire::Item itemFrom(const QJsonValue& value) {
    if (!value.isObject())
        throw Unreadable{};
    const QJsonObject object = value.toObject();
    Wire::Item item;
    item.n = optionalWholeNumber(object, QStringLiteral("n"));
    item.app = optionalText(object, QStringLiteral("app"));
    item.id = optionalText(object, QStringLiteral("id"));
    const std::optional<QString> action = optionalText(object, QStringLiteral("action"));
    // The action is the one required key, so a missing or null action rejects the object.
    if (!action)
        throw Unreadable{};
    item.action = *action;
    item.reason = optionalText(object, QStringLiteral("reason"));
    return item;
}

std::optional<QJsonDocument> readDocument(QStringView text) {
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // A top-level array or scalar is rejected along with malformed text.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document;
}

// An app of the list with its normalised forms, made once per reply.
struct Candidate {
    // Points into the apps list given to parse, so it is valid only during that call.
    const AppSnapshot* app;
    QString name;
    QString bundleID;
    qsizetype nameLength; // in user-perceived characters
};

// The finder starts at 0 and each step yields the next boundary, up to the end: "abc" gives 1, 2,
// 3, so 3.
qsizetype graphemeCount(const QString& text) {
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// Both sides are normalised forms, and a match is plain containment, so the label
// "googlechromebrowser" mentions "googlechrome".
bool mentionsNormalised(const QString& label, const Candidate& candidate) {
    // An empty form would "occur" in every label; it names nothing.
    if (!candidate.name.isEmpty() && label.contains(candidate.name))
        return true;
    return !candidate.bundleID.isEmpty() && label.contains(candidate.bundleID);
}

std::optional<AISuggestion> suggestionFor(const Wire::Item& item, const QList<Candidate>& candidates,
                                          QSet<QString>& claimed) {
    const qsizetype count = candidates.size();
    // With no app label only the number or the id can pick the target.
    const QString label = item.app ? detail::norm(*item.app) : QString();

    // The longest listed name the label mentions, the earliest on a tie.
    const Candidate* byName = nullptr;
    if (!label.isEmpty()) {
        // The strict > keeps the earliest on a tie; the label "notespro" mentions both "notes" and
        // "notespro" and picks the longer. A bundle-id match is still ranked by the name's length.
        for (const Candidate& candidate : candidates) {
            if (mentionsNormalised(label, candidate) &&
                (!byName || candidate.nameLength > byName->nameLength))
                byName = &candidate;
        }
    }

    const Candidate* target = nullptr;
    // n counts from 1, matching the list in user(); an absent or out-of-range n, such as 3 with
    // two apps, falls back to the label and then the id.
    if (item.n && *item.n >= 1 && *item.n <= count) {
        const Candidate& numbered = candidates[*item.n - 1];
        // The number holds unless the label plainly names some other app; such a label decides, and
        // a label that names nothing listed makes the object apply to nothing.
        if (label.isEmpty() || mentionsNormalised(label, numbered))
            target = &numbered;
        else
            target = byName;
    } else {
        target = byName;
        // The id is tried only when neither a usable number nor a label picked an app, and it must
        // equal the raw bundle id exactly.
        if (!target && item.id) {
            for (const Candidate& candidate : candidates) {
                if (candidate.app->bundleID == *item.id) {
                    target = &candidate;
                    break;
                }
            }
        }
    }
    if (!target)
        return std::nullopt;

    // The first object for an app claims it, even when its action turns out unusable.
    const QString& bundleID = target->app->bundleID;
    // A second object for the same app is dropped, so two answers for n = 1 give one suggestion.
    if (claimed.contains(bundleID))
        return std::nullopt;
    claimed.insert(bundleID);

    // A case-insensitive prefix decides: "Quit now" quits, "keeping" keeps, and "close" is dropped
    // after its app was claimed.
    const QString action = item.action.toLower();
    Verdict verdict;
    if (action.startsWith(u"quit"))
        verdict = Verdict::quit;
    else if (action.startsWith(u"keep"))
        verdict = Verdict::keep;
    else
        return std::nullopt;

    // No reason gives an empty one.
    const QString reason =
        item.reason ? detail::leadingCharacters(*item.reason, kReasonCharacters) : QString();
    return AISuggestion{bundleID, verdict, reason};
}

} // namespace

namespace detail {

// Read on each call, so prompts follow the language active when they are built.
QString reasonLanguage() {
    return Lang::isEnglish() ? QStringLiteral("short English (under 6 words)")
                             : QStringLiteral("short Traditional Chinese (under 14 characters)");
}

std::optional<Wire> decode(const QString& candidate) {
    const std::optional<QJsonDocument> document = readDocument(candidate);
    if (!document)
        return std::nullopt;
    const QJsonValue decisions = document->object().value(QStringLiteral("decisions"));
    if (!decisions.isArray())
        return std::nullopt;
    // One unreadable element rejects the whole array, which sends parse on to its repair and
    // salvage paths.
    try {
        Wire wire;
        const QJsonArray array = decisions.toArray();
        wire.decisions.reserve(array.size());
        for (const QJsonValue& value : array)
            wire.decisions.append(itemFrom(value));
        return wire;
    } catch (const Unreadable&) {
        return std::nullopt;
    }
}

// The whole object is read as one decision, with no "decisions" wrapper.
std::optional<Wire::Item> decodeItem(QStringView text) {
    const std::optional<QJsonDocument> document = readDocument(text);
    if (!document)
        return std::nullopt;
    try {
        return itemFrom(document->object());
    } catch (const Unreadable&) {
        return std::nullopt;
    }
}

QList<QStringView> salvageCandidates(QStringView text) {
    // Without inner braces a match starting at a "{" can only end at the next brace, so one pass
    // finds every match of the pattern, in order, in linear time (a backtracking matcher can take
    // quadratic time on long runs that hold many "action" words but never close).
    static const QString kAction = QStringLiteral("\"action\"");
    QList<QStringView> matches;
    qsizetype start = text.indexOf(u'{');
    while (start >= 0) {
        qsizetype next = start + 1;
        while (next < text.size() && text[next] != u'{' && text[next] != u'}')
            ++next;
        // A "{" never closed before the end ends the scan.
        if (next == text.size())
            break;
        if (text[next] == u'}') {
            // A run from "{" to "}" with no brace inside; it is kept only when it holds the quoted
            // word action.
            const QStringView run = text.sliced(start, next - start + 1);
            if (run.contains(kAction))
                matches.append(run);
            // The search resumes past the closing brace, so no two matches overlap.
            start = text.indexOf(u'{', next + 1);
        } else {
            // Another "{" before any "}" restarts at it, dropping the outer one: in
            // {"decisions":[{"n":1,"action":"quit"} only the inner object matches.
            start = next;
        }
    }
    return matches;
}

QList<Wire::Item> salvage(QStringView text) {
    QList<Wire::Item> items;
    for (const QStringView match : salvageCandidates(text)) {
        // Fragments that do not decode are skipped one by one, the rest kept in order.
        if (std::optional<Wire::Item> item = decodeItem(match))
            items.append(std::move(*item));
    }
    return items;
}

// Lowercases, then keeps only letters and numbers: "Google Chrome" gives "googlechrome", and
// "com.apple.Notes" gives "comapplenotes".
QString norm(QStringView text) {
    const QString lower = text.toString().toLower();
    QString kept;
    kept.reserve(lower.size());
    for (qsizetype i = 0; i < lower.size(); ++i) {
        const QChar unit = lower[i];
        // A whole surrogate pair is one code point; a lone surrogate is neither letter nor number.
        if (unit.isHighSurrogate() && i + 1 < lower.size() && lower[i + 1].isLowSurrogate()) {
            const QChar low = lower[++i];
            if (QChar::isLetterOrNumber(QChar::surrogateToUcs4(unit, low))) {
                kept.append(unit);
                kept.append(low);
            }
        } else if (unit.isLetterOrNumber()) {
            kept.append(unit);
        }
    }
    return kept;
}

bool mentions(const QString& normalisedLabel, const AppSnapshot& app) {
    // The length is left at 0 because mentionsNormalised does not use it.
    return mentionsNormalised(normalisedLabel, Candidate{&app, norm(app.name), norm(app.bundleID), 0});
}

QString leadingCharacters(const QString& text, int count) {
    // Each cluster is at least one code unit, so a text this short cannot hold more than count
    // clusters.
    if (text.size() <= count)
        return text; // never more clusters than code units
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        end = finder.toNextBoundary();
        // Fewer clusters than count: the text is kept whole.
        if (end == -1)
            return text;
    }
    return text.left(end);
}

} // namespace detail

// The reply shape shown here is what detail::decode reads: a "decisions" array of objects with n,
// app, action and reason.
QString system() {
    return QStringList{
        QStringLiteral(
            "You are the decision engine of MARLEK Vesk, a macOS utility that safely quits running apps."),
        QStringLiteral("You get a numbered list of running apps and the user's goal. For EVERY app decide "
                       "\"quit\" or \"keep\"."),
        QStringLiteral("Rules:"),
        QStringLiteral(
            "- Answer every number exactly once, in order. Never skip an app, even if you keep it."),
        QStringLiteral("- Copy the app name into \"app\" first, then decide for THAT app."),
        QStringLiteral("- When unsure, choose \"keep\"."),
        QStringLiteral("- The reason explains the action and must be ") + detail::reasonLanguage() + u'.',
        QStringLiteral(
            "- Only mention facts given in the list. Do not invent that an app is recording or busy."),
        QStringLiteral("Reply with JSON only, no prose:"),
        QStringLiteral(
            "{\"decisions\":[{\"n\":1,\"app\":\"<app name copied from the list>\",\"action\":\"quit|keep\","
            "\"reason\":\"<your own short reason>\"}, ...]}"),
    }
        .join(u'\n');
}

// Leaves out the reply-format lines of system() and adds that the user note outranks the goal.
QString systemStructured() {
    return QStringList{
        QStringLiteral(
            "You are the decision engine of MARLEK Vesk, a macOS utility that safely quits running apps."),
        QStringLiteral(
            "You get a numbered list of running apps and the user's goal. Decide for EVERY app whether "
            "to quit or keep it."),
        QStringLiteral(
            "- Answer every number exactly once. Copy the app name, write the reason, then the action."),
        QStringLiteral(
            "- The user note has the highest priority. \"Keep only X and Y\" means quit every other app."),
        QStringLiteral("- When unsure, keep. Only use facts from the list. Reasons in ") +
            detail::reasonLanguage() + u'.',
    }
        .join(u'\n');
}

// Apps are numbered from 1 in list order; parse maps n back through the same order, so both calls
// need the same list in the same order.
QString user(const QList<AppSnapshot>& apps, Scenario scenario, const QString& note, const QDateTime& now) {
    const QString count = QString::number(apps.size());
    QStringList lines;
    lines.append(QStringLiteral("Goal: ") + instruction(scenario));
    lines.append(QStringLiteral("Apps (") + count + QStringLiteral("):"));
    for (qsizetype i = 0; i < apps.size(); ++i) {
        const AppSnapshot& app = apps[i];
        QStringList tokens;
        tokens.append(QString::number(i + 1) + QStringLiteral(". ") + app.name);
        tokens.append(u'(' + app.bundleID + u')');
        tokens.append(QStringLiteral("type=") + rawValue(KnownApps::kind(app)));
        // The idle token is written only when idleMinutes gives a value.
        if (const std::optional<int> idle = app.idleMinutes(now))
            tokens.append(QStringLiteral("idle=") + QString::number(*idle) + QStringLiteral("min"));
        // The fraction is dropped toward zero; a value that is no number at all counts as unknown.
        double memory = std::isfinite(app.memoryMB) ? std::trunc(app.memoryMB) : 0.0;
        // The clamp keeps the value within qint64 before conversion: 1e300 is written as
        // 9000000000000000.
        memory = std::clamp(memory, -9.0e15, 9.0e15);
        tokens.append(QStringLiteral("mem=") + QString::number(qint64(memory)) + QStringLiteral("MB"));
        if (app.isFrontmost)
            tokens.append(QStringLiteral("frontmost"));
        if (app.playingAudio)
            tokens.append(QStringLiteral("playing_audio"));
        if (app.preventsSleep)
            tokens.append(QStringLiteral("busy"));
        lines.append(tokens.join(u' '));
    }
    const QString trimmed = note.trimmed();
    // A note of only whitespace adds no lines.
    if (!trimmed.isEmpty()) {
        lines.append(QStringLiteral("User note (highest priority, overrides the goal): ") + trimmed);
        lines.append(QStringLiteral(
            "The note may name apps in Chinese (計算機=Calculator, 備忘錄=Notes, 瀏覽器=browser, "
            "音樂=Music, 郵件=Mail, 訊息=Messages). Match by meaning, not spelling."));
        lines.append(
            QStringLiteral("If the note says to keep only some apps, keep exactly those and quit the rest."));
    }
    lines.append(QStringLiteral("Return exactly ") + count + QStringLiteral(" decisions, n = 1\u2026") +
                 count + u'.');
    return lines.join(u'\n');
}

std::optional<QList<AISuggestion>> parse(const QString& reply, const QList<AppSnapshot>& apps) {
    QStringView text(reply);
    // Reasoning comes first with some models; the answer follows its first closing marker.
    if (const qsizetype think = text.indexOf(kThinkEnd); think >= 0)
        text = text.sliced(think + kThinkEnd.size());

    const qsizetype open = text.indexOf(u'{');
    // A reply with no "{" holds no decision.
    if (open < 0)
        return std::nullopt;
    QStringView candidate = text.sliced(open);
    const qsizetype close = candidate.lastIndexOf(u'}');
    // With no "}" the text runs to the end, and only salvage is tried.
    if (close >= 0)
        candidate = candidate.first(close + 1);

    QList<Wire::Item> items;
    if (std::optional<Wire> whole = detail::decode(candidate.toString())) {
        items = std::move(whole->decisions);
    } else if (std::optional<Wire> repaired =
                   close >= 0 ? detail::decode(candidate.toString() + QStringLiteral("]}")) : std::nullopt) {
        // A reply cut off inside the array after at least one whole decision.
        items = std::move(repaired->decisions);
    } else {
        items = detail::salvage(candidate);
    }

    // Normalised forms and name lengths are worked out once per reply, not once per item.
    QList<Candidate> candidates;
    candidates.reserve(apps.size());
    for (const AppSnapshot& app : apps) {
        const QString name = detail::norm(app.name);
        candidates.append(Candidate{&app, name, detail::norm(app.bundleID), graphemeCount(name)});
    }

    QSet<QString> claimed;
    QList<AISuggestion> suggestions;
    for (const Wire::Item& item : std::as_const(items)) {
        if (std::optional<AISuggestion> suggestion = suggestionFor(item, candidates, claimed))
            suggestions.append(std::move(*suggestion));
    }
    // A reply that yields no usable suggestion gives nothing rather than an empty list.
    if (suggestions.isEmpty())
        return std::nullopt;
    return suggestions;
}

} // namespace marlek::AIPrompt
