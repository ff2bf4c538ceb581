#include "core/Lang.h"

#include "core/Translations.h"
#include "platform/Defaults.h"
#include "support/Languages.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace marlek;

namespace {

struct ChoiceCase {
    std::optional<QString> environment;
    std::optional<QVariant> stored;
    Lang::Choice expected;
};

TEST(Lang, ChoiceFollowsEnvironmentThenStoredValue) {
    const ChoiceCase cases[] = {
        // The environment wins over the stored choice...
        {QStringLiteral("en"), QVariant(QStringLiteral("zh")), Lang::Choice::en},
        {QStringLiteral("zh"), QVariant(QStringLiteral("en")), Lang::Choice::zh},
        {QStringLiteral("system"), QVariant(QStringLiteral("en")), Lang::Choice::system},
        // ...unless it is not one of the three values; then the stored choice decides.
        {QStringLiteral("fr"), QVariant(QStringLiteral("en")), Lang::Choice::en},
        {QStringLiteral("EN"), QVariant(QStringLiteral("zh")), Lang::Choice::zh},
        {QStringLiteral(""), std::nullopt, Lang::Choice::system},
        // Wrong case, another type, an unknown text or nothing at all mean system.
        {std::nullopt, QVariant(QStringLiteral("EN")), Lang::Choice::system},
        {std::nullopt, QVariant(qint64(1)), Lang::Choice::system},
        {std::nullopt, QVariant(true), Lang::Choice::system},
        {std::nullopt, QVariant(QStringLiteral("de")), Lang::Choice::system},
        {std::nullopt, QVariant(QStringLiteral("system")), Lang::Choice::system},
        {std::nullopt, std::nullopt, Lang::Choice::system},
    };
    for (const ChoiceCase& c : cases) {
        MemoryDefaults defaults;
        if (c.stored) {
            ASSERT_TRUE(defaults.setValue(Lang::defaultsKey, *c.stored));
        }
        EXPECT_EQ(Lang::resolveChoice(c.environment, defaults), c.expected)
            << "environment " << c.environment.value_or(QStringLiteral("(none)")).toStdString() << ", stored "
            << (c.stored ? c.stored->toString().toStdString() : "(none)");
    }
}

TEST(Lang, IsEnglishFollowsTheFirstPreferredLanguage) {
    const QStringList chinese{QStringLiteral("zh-Hans-CN"), QStringLiteral("en-US")};
    const QStringList english{QStringLiteral("en-US"), QStringLiteral("zh-Hant-TW")};
    EXPECT_FALSE(Lang::isEnglish(Lang::Choice::system, chinese));
    EXPECT_TRUE(Lang::isEnglish(Lang::Choice::system, english));
    EXPECT_TRUE(Lang::isEnglish(Lang::Choice::system, {}));
    EXPECT_TRUE(Lang::isEnglish(Lang::Choice::system, {QStringLiteral("ZH-TW")})); // case-sensitive prefix
    EXPECT_FALSE(Lang::isEnglish(Lang::Choice::system, {QStringLiteral("zh")}));
    // A fixed choice ignores the system.
    EXPECT_TRUE(Lang::isEnglish(Lang::Choice::en, chinese));
    EXPECT_FALSE(Lang::isEnglish(Lang::Choice::zh, english));
}

TEST(Lang, ChoiceRawValuesAreExact) {
    EXPECT_EQ(fromRawValue<Lang::Choice>(u"zh"), Lang::Choice::zh);
    EXPECT_EQ(fromRawValue<Lang::Choice>(u"Zh"), std::nullopt);
    EXPECT_EQ(rawValue(Lang::Choice::system), QStringLiteral("system"));
    const auto cases = allCases<Lang::Choice>();
    EXPECT_EQ(std::vector<Lang::Choice>(cases.begin(), cases.end()),
              (std::vector<Lang::Choice>{Lang::Choice::system, Lang::Choice::zh, Lang::Choice::en}));
}

TEST(Lang, ProcessChoiceReadsTheSystemLanguagesAtEveryCall) {
    // The test main runs with MARLEK_VESK_LANG=system.
    ASSERT_EQ(Lang::choice(), Lang::Choice::system);
    {
        test::English english;
        EXPECT_TRUE(Lang::isEnglish());
    }
    test::Chinese chinese;
    EXPECT_FALSE(Lang::isEnglish());
}

TEST(Translate, FillsPlaceholdersInBothLanguages) {
    {
        test::English english;
        EXPECT_EQ(L("用了 %@ MB，%@ 分鐘沒用", 1200, 30), QStringLiteral("1200 MB, idle 30 min"));
        EXPECT_EQ(L("模型還在下載（%@%），下載完 AI 會自動啟用；之前先用規則。", 42),
                  QStringLiteral(
                      "The model is still downloading (42%). AI turns on when it's done; rules until then."));
        // A key missing from the table stays Chinese, still filled.
        EXPECT_EQ(L("沒有這一行 %@", QStringLiteral("x")), QStringLiteral("沒有這一行 x"));
        EXPECT_EQ(L("・推薦"), QStringLiteral(" · recommended"));
    }
    test::Chinese chinese;
    EXPECT_EQ(L("用了 %@ MB，%@ 分鐘沒用", 1200, 30), QStringLiteral("用了 1200 MB，30 分鐘沒用"));
}

TEST(Translate, PlaceholderRules) {
    test::Chinese chinese;
    // Missing arguments leave "%@"; surplus ones are ignored.
    EXPECT_EQ(L("關閉中 %@/%@", 3), QStringLiteral("關閉中 3/%@"));
    EXPECT_EQ(L("大腦：%@", QStringLiteral("甲"), QStringLiteral("乙")), QStringLiteral("大腦：甲"));
    // Each search starts at the beginning, so a "%@" inside an argument takes the next argument.
    EXPECT_EQ(L("大腦：%@ %@", QStringLiteral("a%@b"), 7, 8), QStringLiteral("大腦：a7b 8"));
    // Negative integers keep their sign and no grouping is added.
    EXPECT_EQ(L("%@/%@", -5, 1234567), QStringLiteral("-5/1234567"));
    // Other directives are not interpreted.
    EXPECT_EQ(L("%d %% % %@", 1), QStringLiteral("%d %% % 1"));
}

TEST(Translate, TableHasUniqueKeysWithMatchingPlaceholders) {
    QSet<QString> keys;
    for (const TranslationRow& row : translationRows()) {
        const QString key = QString::fromUtf16(row.chinese);
        const QString english = QString::fromUtf16(row.english);
        EXPECT_FALSE(keys.contains(key)) << key.toStdString();
        keys.insert(key);
        EXPECT_FALSE(english.isEmpty()) << key.toStdString();
        EXPECT_EQ(key.count(QStringLiteral("%@")), english.count(QStringLiteral("%@"))) << key.toStdString();
    }
    EXPECT_EQ(std::size_t(keys.size()), kTranslationCount) << "no key twice";
    // The row with an ideographic space after its first placeholder.
    EXPECT_TRUE(keys.contains(QStringLiteral("%@\u3000亮燈 %@ 個會關")));
}

} // namespace
