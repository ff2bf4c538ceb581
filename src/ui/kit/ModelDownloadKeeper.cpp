/*
 * Holds a process-wide registry of model downloaders: weak references to each one it has seen, one
 * current downloader, and strong references to replaced ones still running, so that they can
 * finish. A finishing downloader is dropped once its phase stops running. fetching finds a live,
 * running downloader for a given model.
 */
#include "ui/kit/ModelDownloadKeeper.h"

#include "ai/ModelDownloader.h"

#include <QCoreApplication>

namespace marlek {

ModelDownloadKeeper& ModelDownloadKeeper::shared() {
    static ModelDownloadKeeper keeper;
    return keeper;
}

std::shared_ptr<ModelDownloader> ModelDownloadKeeper::make() {
    auto downloader = std::make_shared<ModelDownloader>();
    track(downloader);
    return downloader;
}

void ModelDownloadKeeper::track(const std::shared_ptr<ModelDownloader>& downloader) {
    if (!downloader)
        return;
    // Drops expired entries and any earlier entry for the same downloader, so each live downloader
    // appears once, at the end.
    m_known.removeIf([&](const std::weak_ptr<ModelDownloader>& known) {
        const std::shared_ptr<ModelDownloader> alive = known.lock();
        return !alive || alive == downloader;
    });
    m_known.append(downloader);
}

void ModelDownloadKeeper::setDownloader(std::shared_ptr<ModelDownloader> downloader) {
    track(downloader);
    std::shared_ptr<ModelDownloader> previous = std::exchange(m_downloader, std::move(downloader));
    // A replaced downloader that is still running is kept alive; setting the same downloader again
    // does nothing more.
    if (previous && previous != m_downloader)
        keepUntilDone(std::move(previous));
}

void ModelDownloadKeeper::keepUntilDone(std::shared_ptr<ModelDownloader> downloader) {
    // Stopped, null or already kept downloaders are not held, so each gets at most one connection.
    if (!downloader || !downloader->phase().isRunning() || m_finishing.contains(downloader))
        return;
    track(downloader);
    const ModelDownloader* raw = downloader.get();
    // The connection goes with the downloader; the keeper itself lives as long as the process.
    QObject::connect(raw, &ModelDownloader::phaseChanged, raw, [this, raw] {
        if (!raw->phase().isRunning())
            release(raw);
    });
    m_finishing.append(std::move(downloader));
}

void ModelDownloadKeeper::release(const ModelDownloader* downloader) {
    for (qsizetype i = 0; i < m_finishing.size(); ++i) {
        if (m_finishing.at(i).get() != downloader)
            continue;
        // Not inside the downloader's own signal: it goes once that signal has returned.
        std::shared_ptr<ModelDownloader> held = m_finishing.takeAt(i);
        QObject::disconnect(held.get(), &ModelDownloader::phaseChanged, held.get(), nullptr);
        // The queued lambda owns the last reference until the event loop runs it, and then
        // destroys the downloader.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [held = std::move(held)] {}, Qt::QueuedConnection);
        return;
    }
}

std::shared_ptr<ModelDownloader> ModelDownloadKeeper::fetching(const QString& modelId) const {
    for (const std::weak_ptr<ModelDownloader>& known : m_known) {
        const std::shared_ptr<ModelDownloader> downloader = known.lock();
        if (downloader && downloader->phase().isRunning() && downloader->model() &&
            downloader->model()->id == modelId)
            return downloader;
    }
    return nullptr;
}

} // namespace marlek
