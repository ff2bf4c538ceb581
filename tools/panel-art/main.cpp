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
#include <functional>
#include <future>
#include <vector>

using namespace marlek;

namespace {

// One image to draw: its name and how to draw it.
struct Job {
    QString name;
    std::function<QImage()> draw;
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

// Draws one image and writes it as <folder>/<name>.png; the error's text, or empty.
QString run(const QString& folder, const Job& job) {
    const QImage image = job.draw();
    QSaveFile file(QDir(folder).filePath(job.name + QStringLiteral(".png")));
    if (!file.open(QIODevice::WriteOnly))
        return file.fileName() + QStringLiteral(": ") + file.errorString();
    QImageWriter writer(&file, "png");
    if (!writer.write(image))
        return file.fileName() + QStringLiteral(": ") + writer.errorString();
    if (!file.commit())
        return file.fileName() + QStringLiteral(": ") + file.errorString();
    return {};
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
    QList<Job> jobs;
    jobs.append({QStringLiteral("panel_base"), [&] { return artist.base(chinese); }});
    jobs.append({QStringLiteral("panel_base_en"), [&] { return artist.base(english); }});
    for (int index = 0; index < int(chinese.size()); ++index) {
        jobs.append(
            {QStringLiteral("panel_mode%1").arg(index), [&, index] { return artist.mode(index, chinese); }});
        jobs.append({QStringLiteral("panel_mode%1_en").arg(index),
                     [&, index] { return artist.mode(index, english); }});
    }
    jobs.append({QStringLiteral("panel_down"), [&] { return artist.down(); }});
    jobs.append({QStringLiteral("panel_glow"), [&] { return artist.thinking(); }});
    jobs.append({QStringLiteral("panel_fire"), [&] { return artist.fire(); }});
    jobs.append({QStringLiteral("panel_tile"), [&] { return artist.lampFace(); }});

    // The images are independent: drawing and compressing them side by side keeps the build's
    // wait short.
    std::vector<std::future<QString>> running;
    for (const Job& job : jobs)
        running.push_back(std::async(std::launch::async, [&folder, &job] { return run(folder, job); }));
    int status = 0;
    for (auto& outcome : running) {
        const QString error = outcome.get();
        if (!error.isEmpty()) {
            std::fprintf(stderr, "vesk-panel-art: %s\n", qPrintable(error));
            status = 1;
        }
    }
    return status;
}
