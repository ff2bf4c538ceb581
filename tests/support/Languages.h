#pragma once

#include "platform/PreferredLanguages.h"

#include <QStringList>
#include <memory>

namespace marlek::test {

// Sets the preferred languages for the life of the object; the test main starts with Chinese.
class ScopedLanguages {
public:
    explicit ScopedLanguages(QStringList languages);
    ~ScopedLanguages();
    ScopedLanguages(const ScopedLanguages&) = delete;
    ScopedLanguages& operator=(const ScopedLanguages&) = delete;

private:
    QStringList m_previous;
};

struct English : ScopedLanguages {
    English()
        : ScopedLanguages({QStringLiteral("en-US")}) {}
};

struct Chinese : ScopedLanguages {
    Chinese()
        : ScopedLanguages({QStringLiteral("zh-Hant-TW")}) {}
};

} // namespace marlek::test
