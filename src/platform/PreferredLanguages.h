#pragma once

#include <QStringList>
#include <memory>

namespace marlek {

// The user's preferred interface languages, most preferred first, as language tags (zh-Hant-TW,
// en-US). Read anew at every call.
class PreferredLanguages {
public:
    virtual ~PreferredLanguages() = default;
    virtual QStringList languages() const = 0;

    // The process's source: the one installed last, else the system's (SystemPreferredLanguages).
    static const PreferredLanguages& current();
    static void setCurrent(std::shared_ptr<const PreferredLanguages> source);
};

// The system's list: QLocale's interface languages, which follow LANGUAGE, LC_ALL, LC_MESSAGES and
// LANG.
class SystemPreferredLanguages : public PreferredLanguages {
public:
    QStringList languages() const override;
};

// A fixed list, for tests and for callers that already know the answer.
class FixedPreferredLanguages : public PreferredLanguages {
public:
    explicit FixedPreferredLanguages(QStringList languages)
        : m_languages(std::move(languages)) {}
    QStringList languages() const override { return m_languages; }

private:
    QStringList m_languages;
};

} // namespace marlek
