/*
 * Replaces the process-wide preferred languages with a fixed list while the object lives, then
 * restores the earlier list as a fixed list.
 */
#include "support/Languages.h"

namespace marlek::test {

ScopedLanguages::ScopedLanguages(QStringList languages)
    : m_previous(PreferredLanguages::current().languages()) {
    PreferredLanguages::setCurrent(std::make_shared<FixedPreferredLanguages>(std::move(languages)));
}

ScopedLanguages::~ScopedLanguages() {
    PreferredLanguages::setCurrent(std::make_shared<FixedPreferredLanguages>(m_previous));
}

} // namespace marlek::test
