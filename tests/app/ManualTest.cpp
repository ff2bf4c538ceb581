/*
 * Tests how the manual is located and what the built PDF manuals contain. Manual::urlIn and
 * Manual::folderFor run against temporary folders, and the interface language is switched by
 * keeping a test::English or test::Chinese object alive. The other tests read the PDFs rendered
 * into VESK_MANUAL_DIR with the poppler-utils tools pdfinfo, pdffonts and pdftotext. They strip
 * the page footers and all white space from the text, then compare it with the blocks of the HTML
 * sources, with the strings the program shows, and with a list of words the manuals must not
 * contain.
 */
#include "app/Manual.h"

#include "core/Lang.h"
#include "core/Scenario.h"
#include "support/Languages.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using namespace marlek;

namespace {

const QString kEnglishManual = QStringLiteral("MARLEK Vesk Manual.pdf");
const QString kChineseManual = QStringLiteral("MARLEK Vesk 使用說明.pdf");

// Creates an empty file. An ASSERT inside a void helper returns only from the helper, so a failed
// create is reported but the calling case goes on.
void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

TEST(ManualTest, FindsOnlyTheManualOfTheInterfaceLanguage) {
    struct Case {
        const char* name;
        QStringList files;
        bool english;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"English with both", {kEnglishManual, kChineseManual}, true, kEnglishManual},
        {"Chinese with both", {kEnglishManual, kChineseManual}, false, kChineseManual},
        {"English with only the Chinese manual", {kChineseManual}, true, std::nullopt},
        {"Chinese with only the English manual", {kEnglishManual}, false, std::nullopt},
        {"English with none", {}, true, std::nullopt},
        // A folder of the manual's name is not the manual.
        {"Chinese with a folder in its place", {kChineseManual + QStringLiteral("/")}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        for (const QString& file : c.files) {
            // A trailing slash marks an entry to be created as a directory, named without the
            // slash via chopped(1).
            if (file.endsWith(u'/'))
                ASSERT_TRUE(QDir(folder.path()).mkdir(file.chopped(1)));
            else
                touch(folder.filePath(file));
        }
        // Exactly one language object lives until the end of the case, and which one it is decides
        // the manual name that urlIn must look for.
        std::optional<test::English> english;
        std::optional<test::Chinese> chinese;
        if (c.english)
            english.emplace();
        else
            chinese.emplace();

        // A found manual comes back as a local-file URL; a missing one, or one of the wrong
        // language, comes back as an empty URL.
        const QUrl url = Manual::urlIn(folder.path());
        if (c.expected) {
            EXPECT_TRUE(url.isLocalFile());
            EXPECT_EQ(url.toLocalFile(), folder.filePath(*c.expected));
        } else {
            EXPECT_TRUE(url.isEmpty()) << url.toString().toStdString();
        }
    }
}

TEST(ManualTest, TheManualsLieBesideTheBuiltProgramOrInTheInstalledPrefix) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Build layout: a Manual folder next to the program's directory is returned as it stands.
    const QString build = root.filePath(QStringLiteral("build/src"));
    ASSERT_TRUE(QDir().mkpath(build + QStringLiteral("/Manual")));
    EXPECT_EQ(Manual::folderFor(build), build + QStringLiteral("/Manual"));
    // Installed: the program in <prefix>/bin, the manuals in <prefix>/share/doc/marlek-vesk.
    const QString bin = root.filePath(QStringLiteral("prefix/bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    EXPECT_EQ(Manual::folderFor(bin), root.filePath(QStringLiteral("prefix/share/doc/marlek-vesk")));
}

// The manuals as the build renders them into the folder beside the program.
QString builtManual(bool english) {
    // VESK_MANUAL_DIR is a string literal at compile time and joins "/" by literal concatenation
    // before QStringLiteral sees it.
    return QStringLiteral(VESK_MANUAL_DIR "/") + Manual::fileName(english);
}

// Runs one of the PDF tools of poppler-utils and returns its standard output.
QString runTool(const QString& tool, const QStringList& arguments) {
    QProcess process;
    process.start(tool, arguments);
    // A tool that cannot start fails the test and returns empty text, so the contains checks that
    // follow fail as well.
    if (!process.waitForStarted()) {
        ADD_FAILURE() << tool.toStdString() << " is missing: scripts/setup.sh installs poppler-utils";
        return {};
    }
    // Waits up to 60 s. Then a normal exit and a zero exit code are required, and the tool's
    // standard error is attached to a non-zero code.
    process.waitForFinished(60'000);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << tool.toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString withoutSpace(QString text) {
    // UseUnicodePropertiesOption widens \s to white space beyond ASCII, so text with non-ASCII
    // spacing also collapses completely.
    text.remove(QRegularExpression(QStringLiteral("\\s"), QRegularExpression::UseUnicodePropertiesOption));
    return text;
}

// The text of a rendered manual, in the order it was drawn, without the page footers and without
// any white space (lines break differently on the page than in the source).
QString pdfText(const QString& path, const QString& footer) {
    // -raw keeps the text in content-stream order, and "-" sends it to standard output instead of
    // to a file.
    QString text = runTool(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), path, QStringLiteral("-")});
    // The footer is escaped so that its characters match literally. Whatever follows it on the
    // same line is removed as well.
    text.remove(QRegularExpression(QRegularExpression::escape(footer) + QStringLiteral("[^\\n]*")));
    return withoutSpace(text);
}

// The blocks of text of an HTML source: paragraphs, list items, headings and table cells.
QStringList sourceBlocks(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    QString html = QString::fromUtf8(file.readAll());
    // The head would otherwise add its text as blocks. DotMatchesEverythingOption lets .* run
    // across line breaks.
    html.remove(QRegularExpression(QStringLiteral("<head>.*</head>"),
                                   QRegularExpression::DotMatchesEverythingOption));
    // Each block-level tag, opening or closing, becomes a line break, so every paragraph, item,
    // heading or cell ends up on its own line. The \b keeps a longer tag such as <pre> from
    // matching as p.
    html.replace(QRegularExpression(QStringLiteral("</?(p|li|h\\d|td|th|tr|table|ul|ol|br)\\b[^>]*>")),
                 QStringLiteral("\n"));
    // Inline tags that remain are dropped, and their text stays inside the block.
    html.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    QStringList blocks;
    for (const QString& block : html.split(u'\n')) {
        // Blocks are compared free of white space, in the same form pdfText returns; lines that
        // end up empty are skipped.
        const QString text = withoutSpace(block);
        if (!text.isEmpty())
            blocks.append(text);
    }
    return blocks;
}

// One rendered manual: english chooses the PDF through Manual::fileName, source names its HTML
// file, and footer is the text stripped from each page.
struct Edition {
    const char* name;
    bool english;
    const char* source;
    QString footer;
};

const Edition kEditions[] = {
    {"English", true, "manual-en.html", QStringLiteral("MARLEK Vesk Manual ·")},
    {"Chinese", false, "manual-zh-Hant.html", QStringLiteral("MARLEK Vesk 使用說明・")},
};

TEST(ManualTest, TheBuiltManualsAreA4DocumentsWithEveryFontEmbedded) {
    for (const Edition& edition : kEditions) {
        SCOPED_TRACE(edition.name);
        const QString path = builtManual(edition.english);
        ASSERT_TRUE(QFile::exists(path)) << path.toStdString();

        const QString info = runTool(QStringLiteral("pdfinfo"), {path});
        // pdfinfo prints the page size followed by a paper name in parentheses when it recognises
        // one, so "(A4)" checks the paper format.
        EXPECT_TRUE(info.contains(QStringLiteral("(A4)"))) << info.toStdString();
        const QRegularExpressionMatch pages =
            QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
        ASSERT_TRUE(pages.hasMatch());
        EXPECT_GE(pages.captured(1).toInt(), 3);

        // Each font is embedded (the document reads the same anywhere) and maps its glyphs back to
        // characters (its text can be searched and copied).
        const QStringList rows =
            runTool(QStringLiteral("pdffonts"), {path}).split(u'\n', Qt::SkipEmptyParts).mid(2);
        EXPECT_FALSE(rows.isEmpty());
        for (const QString& row : rows) {
            // Font names can contain spaces, so columns are counted from the end. The object id
            // takes the last two columns, uni is the third from the end and emb the fifth. At
            // least 7 columns keep those indices valid.
            const QStringList columns = row.split(u' ', Qt::SkipEmptyParts);
            ASSERT_GE(columns.size(), 7) << row.toStdString();
            EXPECT_EQ(columns.at(columns.size() - 5), QStringLiteral("yes"))
                << "not embedded: " << row.toStdString();
            EXPECT_EQ(columns.at(columns.size() - 3), QStringLiteral("yes"))
                << "no character map: " << row.toStdString();
        }
    }
}

TEST(ManualTest, EveryTextOfTheSourceReadsBackFromThePdf) {
    for (const Edition& edition : kEditions) {
        SCOPED_TRACE(edition.name);
        const QString text = pdfText(builtManual(edition.english), edition.footer);
        const QStringList blocks =
            sourceBlocks(QStringLiteral(VESK_MANUAL_SOURCE_DIR "/") + QString::fromUtf8(edition.source));
        // More than 50 blocks guards against a source that parsed to almost nothing and would pass
        // trivially.
        EXPECT_GT(blocks.size(), 50);
        // Each block must appear as one unbroken substring; the order between blocks is not
        // checked.
        for (const QString& block : blocks)
            EXPECT_TRUE(text.contains(block)) << "missing from the PDF: " << block.toStdString();
    }
}

TEST(ManualTest, NamesTheTrayMenuAndTheModesAsTheProgramShowsThem) {
    for (const Edition& edition : kEditions) {
        SCOPED_TRACE(edition.name);
        // Only English is switched on explicitly; otherwise no language object is held while the
        // strings are built.
        std::optional<test::English> english;
        if (edition.english)
            english.emplace();
        const QString text = pdfText(builtManual(edition.english), edition.footer);
        // The strings go through L just as the program passes them, with placeholders filled, so
        // the check follows any change to the translations. Counts appear as a literal "N".
        QStringList shown{
            L("STOP：%@", title(Scenario::focus)),
            L("恢復剛剛關掉的 %@ 個", QStringLiteral("N")),
            L("情境"),
            L("打開面板"),
            L("設定…"),
            L("使用說明"),
            L("結束 MARLEK Vesk"),
            L("永遠保護這個 App"),
            L("前往（看它在問什麼）"),
            L("強制結束（未存檔的內容會遺失）"),
            L("AI 模型沒準備好，這次用內建規則。"),
            L("從已安裝的 App 選…"),
            L("加入"),
            L("這台電腦不支援"),
        };
        // The title and subtitle of every scenario must appear as well.
        for (const Scenario scenario : kAllScenarios)
            shown << title(scenario) << subtitle(scenario);
        for (const QString& entry : shown)
            EXPECT_TRUE(text.contains(withoutSpace(entry))) << "not in the manual: " << entry.toStdString();
    }
}

// The manuals speak of this desktop: no key symbols or places of another platform.
TEST(ManualTest, NoWordOfTheOtherPlatform) {
    for (const Edition& edition : kEditions) {
        SCOPED_TRACE(edition.name);
        const QString text = pdfText(builtManual(edition.english), edition.footer);
        // The search ignores case on text without spaces, so terms of several words are listed
        // without spaces.
        for (const char* word : {"⌘", "⌃", "⌥", "menubar", "選單列", "thisMac", "這台Mac", "yourMac",
                                 "你的Mac", "Finder", "ApplicationSupport", "~/Library/Logs"}) {
            EXPECT_FALSE(text.contains(QString::fromUtf8(word), Qt::CaseInsensitive)) << word;
        }
    }
}

} // namespace
