/*
 * Decides the interface language and turns Chinese keys into displayed text. resolveChoice prefers
 * a valid environment value, then a stored "zh" or "en", and otherwise falls back to system.
 * choice() caches that result for the process. When the choice is system, isEnglish reads the
 * preferred languages. The detail helpers build the Chinese-to-English table on first use and fill
 * "%@" placeholders in argument order.
 */
#include "core/Lang.h"

#include "core/Translations.h"
#include "platform/Defaults.h"
#include "platform/PreferredLanguages.h"

#include <QHash>

namespace marlek {

namespace Lang {

Choice resolveChoice(const std::optional<QString>& environmentValue, const Defaults& defaults) {
    if (environmentValue) {
        // An environment value that is not a Choice raw value, such as "fr", is ignored and the
        // stored default decides.
        if (auto choice = fromRawValue<Choice>(*environmentValue))
            return *choice;
    }
    const std::optional<QString> stored = defaults.string(defaultsKey);
    // Only an exact "zh" or "en" counts; a stored "system" or any other text gives system.
    if (stored == u"zh")
        return Choice::zh;
    if (stored == u"en")
        return Choice::en;
    return Choice::system;
}

Choice choice() {
    // A function-local static is initialised once, thread-safely.
    static const Choice decided = [] {
        std::optional<QString> environment;
        if (qEnvironmentVariableIsSet(qPrintable(environmentKey)))
            environment = qEnvironmentVariable(qPrintable(environmentKey));
        return resolveChoice(environment, Defaults::standard());
    }();
    return decided;
}

bool isEnglish(Choice choice, const QStringList& preferredLanguages) {
    switch (choice) {
    case Choice::en:
        return true;
    case Choice::zh:
        return false;
    case Choice::system:
        break;
    }
    // An empty list counts as English; "zh-Hans" gives Chinese, while "ZH" does not, because the
    // test is case-sensitive.
    const QString first = preferredLanguages.isEmpty() ? QStringLiteral("en") : preferredLanguages.first();
    return !first.startsWith(u"zh", Qt::CaseSensitive);
}

bool isEnglish() {
    return isEnglish(choice(), PreferredLanguages::current().languages());
}

} // namespace Lang

namespace detail {

const QString* englishFor(QStringView zh) {
    // Built once on first call; a repeated Chinese key keeps the later row's English, because
    // insert replaces.
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> built;
        built.reserve(qsizetype(kTranslationCount));
        for (const TranslationRow& row : translationRows())
            built.insert(QString::fromUtf16(row.chinese), QString::fromUtf16(row.english));
        return built;
    }();
    const auto it = table.constFind(zh.toString());
    // The pointer refers into the static table, so it stays valid for the rest of the process.
    return it == table.cend() ? nullptr : &it.value();
}

QString fillPlaceholders(QString text, std::initializer_list<QString> args) {
    static const QString placeholder = QStringLiteral("%@");
    for (const QString& arg : args) {
        // Each search starts from the beginning, so "%@ of %@" with ("%@", "x") becomes "%@ of %@"
        // and then "x of %@".
        const qsizetype at = text.indexOf(placeholder);
        if (at < 0)
            break;
        text.replace(at, placeholder.size(), arg);
    }
    return text;
}

} // namespace detail

} // namespace marlek
