// Renders the two user manuals from their HTML sources into PDF files, with every font embedded so
// that the documents read the same on any machine.
//
//   vesk-manual OUTPUT_FOLDER SOURCE_FOLDER CJK_REGULAR CJK_BOLD SYMBOLS SYMBOLS_BOLD
//
// CJK_REGULAR and CJK_BOLD are the Noto Sans CJK collections, SYMBOLS and SYMBOLS_BOLD the DejaVu Sans
// fonts that draw the keyboard symbols (⌃ ⌥ ⌘) the CJK fonts lack.
#include "FontFace.h"
#include "PageBand.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QRadialGradient>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextStream>
#include <cstdio>
#include <stdexcept>

namespace {

// The families the documents are set in: the CJK faces under names of their own (see FontFace),
// then the symbols font for what they lack. English text takes its punctuation from the symbols font
// too, Chinese text the full-width punctuation of the CJK font.
const QString kSans = QStringLiteral("Vesk Manual Sans");
const QString kSansLatin = QStringLiteral("Vesk Manual Sans Latin");
const QString kMono = QStringLiteral("Vesk Manual Mono");
const QString kSymbols = QStringLiteral("DejaVu Sans");

const QList<char32_t> kFullWidthInCjkFonts{
    0x00b7, 0x2013, 0x2014, 0x2018, 0x2019, 0x201c, 0x201d, 0x2026, 0x2039, 0x203a,
};

struct Language {
    const char* source;   // in the source folder
    QString fileName;     // in the output folder
    QString family;       // the text's font family
    QString footerFormat; // %1 the page, %2 the page count
};

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    return file.readAll();
}

// Installs one face of a font collection, prepared for embedding, under its own family name and
// without the characters given.
void installFace(const QString& collection, const QString& family, const QString& newFamily,
                 const QList<char32_t>& without = {}) {
    static QHash<QString, QList<FontFace>> read;
    if (!read.contains(collection))
        read.insert(collection, FontFace::read(readFile(collection)));
    for (FontFace face : read.value(collection)) {
        if (face.family() != family)
            continue;
        face.keepOneCharacterPerGlyph();
        face.removeCharacters(without);
        face.dropGlyphSubstitutions();
        face.rename(newFamily);
        if (QFontDatabase::addApplicationFontFromData(face.toFile()) < 0)
            throw std::runtime_error("Qt does not take the prepared face of " + family.toStdString());
        return;
    }
    throw std::runtime_error(collection.toStdString() + " has no face of the family " + family.toStdString());
}

void installFont(const QString& path) {
    if (QFontDatabase::addApplicationFont(path) < 0)
        throw std::runtime_error("Qt does not take the font " + path.toStdString());
}

// The red button as the panel draws it, for the title.
QImage buttonImage() {
    const int size = 480;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(size * 0.08, size * 0.06, size * 0.84, size * 0.84);
    QRadialGradient shadow(circle.center() + QPointF(0, size * 0.04), circle.width() * 0.56);
    shadow.setColorAt(0.85, QColor(200, 20, 20, 90));
    shadow.setColorAt(1.0, Qt::transparent);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow);
    painter.drawEllipse(circle.adjusted(-size * 0.06, -size * 0.02, size * 0.06, size * 0.1));

    QRadialGradient body(circle.left() + circle.width() * 0.45, circle.top() + circle.height() * 0.32,
                         circle.width() * 0.7);
    body.setColorAt(0.0, QColor::fromRgbF(1.0, 0.3, 0.26));
    body.setColorAt(0.5, QColor::fromRgbF(0.86, 0.04, 0.05));
    body.setColorAt(1.0, QColor::fromRgbF(0.55, 0.0, 0.02));
    painter.setBrush(body);
    painter.drawEllipse(circle);

    const QRectF highlight(circle.center().x() - circle.width() * 0.275,
                           circle.center().y() - circle.height() * 0.33 - circle.height() * 0.13,
                           circle.width() * 0.55, circle.height() * 0.26);
    QLinearGradient gloss(highlight.topLeft(), highlight.bottomLeft());
    gloss.setColorAt(0.0, QColor(255, 255, 255, 102));
    gloss.setColorAt(1.0, Qt::transparent);
    painter.setBrush(gloss);
    painter.drawEllipse(highlight);
    return image;
}

// One lamp of the panel: its face in a colour at an intensity (none: a dark lamp), on the panel's
// dark metal.
QImage lampImage(const QColor& colour, double intensity) {
    const int scale = 6;
    QImage image(100 * scale, 30 * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(28, 28, 30));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    const QRectF face(9, 5, 82, 20);
    if (colour.isValid()) {
        QColor glow = colour;
        for (int ring = 5; ring >= 1; --ring) {
            glow.setAlphaF(0.5 * intensity / (ring + 1));
            painter.setPen(Qt::NoPen);
            painter.setBrush(glow);
            painter.drawRoundedRect(face.adjusted(-ring, -ring, ring, ring), 3 + ring, 3 + ring);
        }
        QColor lit = colour;
        lit.setAlphaF(intensity);
        painter.setBrush(lit);
        painter.drawRoundedRect(face, 3, 3);
    } else {
        painter.setPen(QPen(QColor(70, 70, 74), 0.6));
        painter.setBrush(QColor(40, 40, 42));
        painter.drawRoundedRect(face, 3, 3);
    }
    return image;
}

void addImages(QTextDocument& document) {
    const QColor amber = QColor::fromRgbF(1.0, 0.62, 0.2);
    const QColor green = QColor::fromRgbF(0.4, 1.0, 0.5);
    const QColor red = QColor::fromRgbF(1.0, 0.22, 0.18);
    const struct {
        const char* name;
        QImage image;
    } images[] = {
        {"button", buttonImage()},
        {"lamp-quit", lampImage(amber, 1.0)},
        {"lamp-armed-dim", lampImage(amber, 0.3)},
        {"lamp-waiting-dim", lampImage(amber, 0.15)},
        {"lamp-keep", lampImage(green, 0.42)},
        {"lamp-pending", lampImage(Qt::white, 0.45)},
        {"lamp-refused", lampImage(red, 1.0)},
        {"lamp-dark", lampImage(QColor(), 0)},
    };
    for (const auto& entry : images)
        document.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("vesk:") + entry.name),
                             entry.image);
}

// Where the first line of a block lies in the document; Qt moves lines that would cross the end of a
// page to the next one, so this can lie a page below the block's own top.
qreal firstLineTop(const QTextBlock& block) {
    const qreal top = block.document()->documentLayout()->blockBoundingRect(block).top();
    const QTextLayout* lines = block.layout();
    return lines && lines->lineCount() > 0 ? top + lines->lineAt(0).y() : top;
}

// Moves every heading that would end a page to the top of the next one, together with the text it
// heads.
void keepHeadingsWithText(QTextDocument& document) {
    const qreal pageHeight = document.pageSize().height();
    for (bool moved = true; moved;) {
        moved = false;
        for (QTextBlock block = document.begin(); block.isValid() && block.next().isValid();
             block = block.next()) {
            QTextBlockFormat format = block.blockFormat();
            if (format.headingLevel() == 0 || format.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore)
                continue;
            const int headingPage = int(firstLineTop(block) / pageHeight);
            const int textPage = int(firstLineTop(block.next()) / pageHeight);
            if (textPage == headingPage)
                continue;
            format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            QTextCursor(block).setBlockFormat(format);
            // The layout follows a change only up to where it needs to; the next pass reads the
            // positions after it, so the whole document is laid out again.
            document.markContentsDirty(0, document.characterCount());
            moved = true;
            break;
        }
    }
}

void render(const QString& sourceFolder, const QString& outputFolder, const Language& language,
            const QString& styleSheet) {
    const QString html =
        QString::fromUtf8(readFile(sourceFolder + u'/' + QString::fromUtf8(language.source)));
    const QString path = outputFolder + u'/' + language.fileName;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 file.errorString().toStdString());

    {
        QPdfWriter writer(&file);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(20, 18, 20, 16), QPageLayout::Millimeter));
        writer.setCreator(QStringLiteral("MARLEK Vesk"));

        QTextDocument document;
        document.documentLayout()->setPaintDevice(&writer);
        QFont font;
        font.setFamilies({language.family, kSymbols});
        font.setPointSizeF(10.5);
        document.setDefaultFont(font);
        document.setDefaultStyleSheet(styleSheet);
        document.setDocumentMargin(0);
        addImages(document);
        document.setHtml(html);
        writer.setTitle(document.metaInformation(QTextDocument::DocumentTitle));

        // The body fills the page above a footer line of its own.
        const QRectF page = writer.pageLayout().paintRectPixels(writer.resolution());
        const qreal footerHeight = writer.resolution() * 0.35;
        const QSizeF body(page.width(), page.height() - footerHeight);
        document.setPageSize(body);
        keepHeadingsWithText(document);

        QPainter painter;
        if (!painter.begin(&writer))
            throw std::runtime_error("cannot paint the PDF " + path.toStdString());
        QFont footerFont(font);
        footerFont.setPointSizeF(8);
        const int pages = document.pageCount();
        for (int index = 0; index < pages; ++index) {
            if (index > 0)
                writer.newPage();
            // The page's part of the document, shifted up to the page and clipped to its body;
            // drawn through a band that leaves out the text of the pages around it.
            const QRectF onPage(QPointF(0, 0), body);
            painter.save();
            painter.setClipRect(onPage);
            {
                PageBand band(&painter, &writer, onPage);
                QPainter bandPainter(&band);
                bandPainter.translate(0, -index * body.height());
                document.drawContents(&bandPainter, QRectF(QPointF(0, index * body.height()), body));
            }
            painter.restore();

            painter.setFont(footerFont);
            painter.setPen(QColor(130, 130, 136));
            const QRectF footer(0, page.height() - footerHeight * 0.7, page.width(), footerHeight * 0.7);
            painter.drawLine(QPointF(0, footer.top()), QPointF(page.width(), footer.top()));
            painter.drawText(footer, Qt::AlignRight | Qt::AlignBottom,
                             language.footerFormat.arg(index + 1).arg(pages));
        }
        painter.end();
    }
    if (!file.commit())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
}

} // namespace

int main(int argc, char** argv) {
    // Rendering needs no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() != 7) {
        std::fprintf(stderr, "usage: vesk-manual OUTPUT_FOLDER SOURCE_FOLDER CJK_REGULAR CJK_BOLD SYMBOLS "
                             "SYMBOLS_BOLD\n");
        return 2;
    }
    const QString output = args[1];
    const QString source = args[2];
    try {
        installFace(args[3], QStringLiteral("Noto Sans CJK TC"), kSans);
        installFace(args[4], QStringLiteral("Noto Sans CJK TC"), kSans);
        installFace(args[3], QStringLiteral("Noto Sans CJK TC"), kSansLatin, kFullWidthInCjkFonts);
        installFace(args[4], QStringLiteral("Noto Sans CJK TC"), kSansLatin, kFullWidthInCjkFonts);
        installFace(args[3], QStringLiteral("Noto Sans Mono CJK TC"), kMono);
        installFont(args[5]);
        installFont(args[6]);

        const QString styleSheet = QString::fromUtf8(readFile(source + QStringLiteral("/manual.css")));
        const Language languages[] = {
            {"manual-en.html", QStringLiteral("MARLEK Vesk Manual.pdf"), kSansLatin,
             QStringLiteral("MARLEK Vesk Manual · %1 / %2")},
            {"manual-zh-Hant.html", QStringLiteral("MARLEK Vesk 使用說明.pdf"), kSans,
             QStringLiteral("MARLEK Vesk 使用說明・第 %1 頁，共 %2 頁")},
        };
        for (const Language& language : languages)
            render(source, output, language, styleSheet);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vesk-manual: %s\n", error.what());
        return 1;
    }
    return 0;
}
