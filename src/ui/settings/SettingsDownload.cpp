#include "ui/settings/SettingsDownload.h"

#include "ai/ModelDownloader.h"
#include "app/AppModel.h"
#include "ui/kit/ModelDownloadKeeper.h"

namespace marlek {

namespace {

// The downloader the last closed tab left running. Weak: the keeper holds it, and only until its
// run ends.
std::weak_ptr<ModelDownloader>& leftRunning() {
    static std::weak_ptr<ModelDownloader> downloader;
    return downloader;
}

} // namespace

SettingsDownload::SettingsDownload(ModelDownloader& downloader, AppModel& model)
    : QObject(&downloader)
    , m_model(&model) {
    setObjectName(QStringLiteral("settingsDownload"));
    connect(&downloader, &ModelDownloader::phaseChanged, this, &SettingsDownload::phaseChanged);
}

std::shared_ptr<ModelDownloader> SettingsDownload::takeDownloader() {
    std::shared_ptr<ModelDownloader> left = std::exchange(leftRunning(), {}).lock();
    if (left && left->phase().isRunning())
        return left;
    return ModelDownloadKeeper::shared().make();
}

SettingsDownload& SettingsDownload::of(ModelDownloader& downloader, AppModel& model) {
    auto* existing = downloader.findChild<SettingsDownload*>(QStringLiteral("settingsDownload"),
                                                             Qt::FindDirectChildrenOnly);
    return existing ? *existing : *new SettingsDownload(downloader, model);
}

void SettingsDownload::leave(std::shared_ptr<ModelDownloader> downloader) {
    if (!downloader || !downloader->phase().isRunning())
        return;
    leftRunning() = downloader;
    ModelDownloadKeeper::shared().keepUntilDone(std::move(downloader));
}

ModelDownloader& SettingsDownload::downloader() const {
    return *static_cast<ModelDownloader*>(parent());
}

void SettingsDownload::start(const LocalModel& model) {
    m_downloadingID = model.id;
    downloader().start(model);
    Q_EMIT changed();
}

void SettingsDownload::cancel() {
    downloader().cancel();
    if (m_downloadingID) {
        m_downloadingID.reset();
        Q_EMIT changed();
    }
}

void SettingsDownload::phaseChanged() {
    const ModelDownloader::Phase phase = downloader().phase();
    if (phase.kind == ModelDownloader::Phase::Kind::done) {
        // The finished model becomes the chosen one, whatever was chosen meanwhile: first the
        // model, then the engine, as two writes.
        if (m_downloadingID && m_model) {
            const QString id = *m_downloadingID;
            m_model->updateSettings([&](StopSettings& s) { s.localModelID = id; });
            m_model->updateSettings([](StopSettings& s) { s.engine = EngineChoice::local; });
        }
        m_downloadingID.reset();
        Q_EMIT changed();
        Q_EMIT finished();
        return;
    }
    // A download that ended otherwise (failed, or cancelled from elsewhere) is no longer the tab's:
    // every "下載…" opens again, and the failed model can be fetched anew.
    if (!phase.isRunning() && phase.kind != ModelDownloader::Phase::Kind::idle)
        m_downloadingID.reset();
    Q_EMIT changed();
}

} // namespace marlek
