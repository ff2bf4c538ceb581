#pragma once

#include <QJsonValue>
#include <QString>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Fast reading of tokenizer.json. The file is large (a vocabulary and a merge list of some
// 150,000 entries each); going through QJsonDocument would take most of a second, so the two
// big tables are read straight from the text and only the small parts become Qt JSON values.
namespace marlek::TokenizerJson {

// One member of a JSON object: its key and the text of its value.
struct Member {
    QString key;
    std::string_view value;
};

// The members of the JSON object `text` (checked to be well-formed JSON throughout). Throws
// TokenizerError naming `origin` for anything else.
std::vector<Member> objectMembers(std::string_view text, const QString& origin);

// A small value as a Qt JSON value.
QJsonValue toQt(std::string_view value);

// Calls `entry` with the key (UTF-8) and the integer value of each member of a JSON object.
void forEachVocabularyEntry(std::string_view object, const QString& origin,
                            const std::function<void(std::string&& token, long long id)>& entry);

// Calls `merge` with the two tokens of each entry of a merge list, written either as "left right"
// or as ["left", "right"].
void forEachMerge(std::string_view list, const QString& origin,
                  const std::function<void(std::string&& left, std::string&& right)>& merge);

} // namespace marlek::TokenizerJson
