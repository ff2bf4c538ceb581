// Draws the panel's artwork into a folder, one PNG per image, for the build to compile into the
// interface library (PanelArt.cmake):
//   vesk-panel-art --out <folder> [--font <stencil font file>]
// It needs no display: run it with QT_QPA_PLATFORM=offscreen.

#include "Lettering.h"
#include "PanelArtist.h"
#include "core/Lang.h"
#include "core/Scenario.h"
#include "platform/Defaults.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <QSaveFile>
#include <cstdio>

using namespace marlek;

namespace {

struct Output {
    QString name;
    QImage image;
};

// The scenario titles in both languages, from the interface's own translation: the process is
// pinned to Chinese, and the English comes from the table.
std::pair<PanelArtist::Captions, PanelArtist::Captions> captions() {
    PanelArtist::Captions chinese;
    PanelArtist::Captions english;
    for (std::size_t i = 0; i < kAllScenarios.size(); ++i) {
        chinese[i] = title(kAllScenarios[i]);
        const QString* translated = detail::englishFor(chinese[i]);
        english[i] = translated ? *translated : chinese[i];
    }
    return {chinese, english};
}

bool write(const QString& folder, const Output& output, QString& error) {
    QSaveFile file(QDir(folder).filePath(output.name + QStringLiteral(".png")));
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.fileName() + QStringLiteral(": ") + file.errorString();
        return false;
    }
    QImageWriter writer(&file, "png");
    if (!writer.write(output.image) || !file.commit()) {
        error = file.fileName() + QStringLiteral(": ") + writer.errorString() + file.errorString();
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // The captions are the Chinese titles; pin the language before anything asks for it, and
    // keep the user's own settings out of a build.
    qputenv("MARLEK_VESK_LANG", "zh");
    Defaults::setStandard(std::make_shared<MemoryDefaults>());

    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Draws the panel's artwork."));
    parser.addHelpOption();
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Folder for the images."),
                                       QStringLiteral("folder"));
    const QCommandLineOption fontOption(
        QStringLiteral("font"), QStringLiteral("The stencil font file, if any."), QStringLiteral("file"));
    parser.addOption(outOption);
    parser.addOption(fontOption);
    parser.process(app);
    if (!parser.isSet(outOption)) {
        std::fprintf(stderr, "vesk-panel-art: --out <folder> is required\n");
        return 2;
    }
    const QString folder = parser.value(outOption);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "vesk-panel-art: cannot create %s\n", qPrintable(folder));
        return 1;
    }
    // Without the stencil font (not fetched yet, or unreadable) the Latin lettering is set in a
    // condensed sans instead; the artwork is still complete.
    if (parser.isSet(fontOption))
        Lettering::useStencilFont(parser.value(fontOption));
    if (!Lettering::hasStencilFont())
        std::fprintf(stderr, "vesk-panel-art: no stencil font, using a condensed sans for the lettering\n");

    const auto [chinese, english] = captions();
    const PanelArtist artist;
    QList<Output> outputs;
    outputs.append({QStringLiteral("panel_base"), artist.base(chinese)});
    outputs.append({QStringLiteral("panel_base_en"), artist.base(english)});
    for (int index = 0; index < int(chinese.size()); ++index) {
        outputs.append({QStringLiteral("panel_mode%1").arg(index), artist.mode(index, chinese)});
        outputs.append({QStringLiteral("panel_mode%1_en").arg(index), artist.mode(index, english)});
    }
    outputs.append({QStringLiteral("panel_down"), artist.down()});
    outputs.append({QStringLiteral("panel_glow"), artist.thinking()});
    outputs.append({QStringLiteral("panel_fire"), artist.fire()});
    outputs.append({QStringLiteral("panel_tile"), artist.lampFace()});

    QString error;
    for (const Output& output : outputs) {
        if (!write(folder, output, error)) {
            std::fprintf(stderr, "vesk-panel-art: %s\n", qPrintable(error));
            return 1;
        }
    }
    return 0;
}
