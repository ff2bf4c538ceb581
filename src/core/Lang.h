#pragma once

#include "core/RawValue.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <concepts>
#include <optional>
#include <type_traits>

namespace marlek {

class Defaults;

// The interface language: decided once per process, from the environment, the "appLanguage"
// default and the system's preferred languages.
namespace Lang {

enum class Choice { system, zh, en };

// The user-defaults key under which the user's choice is stored as a Choice raw value.
inline const QString defaultsKey = QStringLiteral("appLanguage");
// The environment variable that overrides the stored choice.
inline const QString environmentKey = QStringLiteral("MARLEK_VESK_LANG");

// The process's choice, made on first use and never changed afterwards.
Choice choice();
// Whether texts are shown in English now (the system's languages are read at every call).
bool isEnglish();

// The rules behind choice() and isEnglish(), for callers that hold the facts themselves.
Choice resolveChoice(const std::optional<QString>& environmentValue, const Defaults& defaults);
bool isEnglish(Choice choice, const QStringList& preferredLanguages);

} // namespace Lang

template <>
struct EnumCases<Lang::Choice> {
    static constexpr std::array<std::pair<Lang::Choice, std::u16string_view>, 3> table{{
        {Lang::Choice::system, u"system"},
        {Lang::Choice::zh, u"zh"},
        {Lang::Choice::en, u"en"},
    }};
};

namespace detail {

// The English text for a Chinese key, or nullptr when the table has none.
const QString* englishFor(QStringView zh);

QString fillPlaceholders(QString text, std::initializer_list<QString> args);

inline QString placeholderText(const QString& value) {
    return value;
}
inline QString placeholderText(QStringView value) {
    return value.toString();
}
inline QString placeholderText(const char* utf8) {
    return QString::fromUtf8(utf8);
}
inline QString placeholderText(const char16_t* utf16) {
    return QString::fromUtf16(utf16);
}
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) QString placeholderText(T value) {
    return QString::number(value);
}
inline QString placeholderText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
template <std::floating_point T>
QString placeholderText(T value) {
    return QString::number(double(value), 'g', QLocale::FloatingPointShortest);
}

} // namespace detail

// The text to show for the Chinese text `zh`: its English from the table when the interface is
// English (the Chinese itself when the table lacks it), with each "%@", searched anew from the
// start, replaced by the next argument. Surplus arguments are ignored; missing ones leave "%@".
template <typename... Args>
QString L(QStringView zh, const Args&... args) {
    QString text;
    const QString* english = Lang::isEnglish() ? detail::englishFor(zh) : nullptr;
    text = english ? *english : zh.toString();
    if constexpr (sizeof...(Args) == 0)
        return text;
    else
        return detail::fillPlaceholders(std::move(text), {detail::placeholderText(args)...});
}

template <typename... Args>
QString L(const char* zh, const Args&... args) {
    return L(QStringView(QString::fromUtf8(zh)), args...);
}

} // namespace marlek
