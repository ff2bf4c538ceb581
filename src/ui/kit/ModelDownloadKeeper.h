#pragma once

#include <QList>
#include <QString>
#include <memory>

namespace marlek {

class ModelDownloader;

// Keeps model downloads going after the window that started them has gone, and lets a window find
// the download of a model that another window is running, so that no model is fetched twice.
//
// Destroying a downloader cancels its download, so a window that wants its download to outlive it
// owns the downloader through a shared pointer and hands it here: the first-run wizard hands over
// its downloader when it ends (setDownloader), the settings window hands over a downloader whose
// download is still running when it closes (keepUntilDone). Every downloader a window makes with
// make() is also known here, weakly, for fetching().
//
// One instance for the process, main thread only.
class ModelDownloadKeeper {
public:
    static ModelDownloadKeeper& shared();

    ModelDownloadKeeper() = default;
    ModelDownloadKeeper(const ModelDownloadKeeper&) = delete;
    ModelDownloadKeeper& operator=(const ModelDownloadKeeper&) = delete;

    // A new downloader, known to the process from now on.
    std::shared_ptr<ModelDownloader> make();
    // Makes a downloader made elsewhere known to the process. Held weakly: its owners decide how
    // long it lives.
    void track(const std::shared_ptr<ModelDownloader>& downloader);

    // The downloader handed over by the last finished wizard; none at first.
    std::shared_ptr<ModelDownloader> downloader() const { return m_downloader; }
    // Holds `downloader`, whatever its phase, until the next hand-over. The one held before is let
    // go then, unless its download is still running: that one is held until its run ends.
    void setDownloader(std::shared_ptr<ModelDownloader> downloader);

    // Holds `downloader` while its download runs (listing, downloading or verifying) and lets it go
    // when the run ends; one that is not running is not held at all.
    void keepUntilDone(std::shared_ptr<ModelDownloader> downloader);

    // The known downloader whose run is fetching the model with this id right now (listing,
    // downloading or verifying), or none.
    std::shared_ptr<ModelDownloader> fetching(const QString& modelId) const;

    // The downloaders held until their runs end.
    int finishingCount() const { return int(m_finishing.size()); }

private:
    void release(const ModelDownloader* downloader);

    std::shared_ptr<ModelDownloader> m_downloader;
    QList<std::shared_ptr<ModelDownloader>> m_finishing;
    QList<std::weak_ptr<ModelDownloader>> m_known;
};

} // namespace marlek
