#pragma once

#include "core/AISuggestion.h"
#include "core/AppSnapshot.h"
#include "core/Scenario.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace marlek {

// The one place where the system talks to a language model about apps: the instruction texts, the
// user message that lists the apps, and the reader of a local model's free-text reply. Nothing here
// throws; every text depends only on the arguments, the interface language and the app catalogue.
namespace AIPrompt {

// Instructions for the local model, which answers in JSON text.
QString system();
// Instructions for the system model, which fills a generated structure instead of writing JSON.
QString systemStructured();

// The user message: the goal, the numbered apps (numbered from 1 in the order given), the user's
// note when it is not blank, and how many decisions to return.
QString user(const QList<AppSnapshot>& apps, Scenario scenario, const QString& note, const QDateTime& now);

// The suggestions a reply makes for `apps` (the list given to user()), in the order of its decision
// objects; nothing when no usable decision was found, never an empty list.
std::optional<QList<AISuggestion>> parse(const QString& reply, const QList<AppSnapshot>& apps);

// The reply's shape: {"decisions":[{"n":1,"app":"…","id":"…","action":"quit","reason":"…"}, …]}.
struct Wire {
    struct Item {
        std::optional<qint64> n;
        std::optional<QString> app;
        std::optional<QString> id;
        QString action;
        std::optional<QString> reason;

        bool operator==(const Item&) const = default;
    };
    QList<Item> decisions;

    bool operator==(const Wire&) const = default;
};

// The pieces behind the texts and the parser, open to tests.
namespace detail {

// How the model is told to write its reasons, in the interface language of the moment.
QString reasonLanguage();

// The whole candidate read strictly as a reply; nothing on any error.
std::optional<Wire> decode(const QString& candidate);
// One decision object read strictly by itself; nothing on any error.
std::optional<Wire::Item> decodeItem(QStringView text);
// The brace-delimited runs without inner braces that contain "action" in quotation marks, in
// order: the matches of \{[^{}]*"action"[^{}]*\} over the whole text.
QList<QStringView> salvageCandidates(QStringView text);
// The salvage candidates that read as decision objects.
QList<Wire::Item> salvage(QStringView text);

// Lower case, with only the letters and numbers kept (in the Unicode sense, outside the BMP too).
QString norm(QStringView text);
// Whether a normalised label names the app through its name or its bundle identifier.
bool mentions(const QString& normalisedLabel, const AppSnapshot& app);

// The first `count` user-perceived characters (grapheme clusters) of `text`.
QString leadingCharacters(const QString& text, int count);

} // namespace detail

} // namespace AIPrompt

} // namespace marlek
