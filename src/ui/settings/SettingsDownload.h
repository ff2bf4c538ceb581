#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

namespace marlek {

class AppModel;
class ModelDownloader;
struct LocalModel;

// The download the settings window's AI tab starts: the id of the model it fetches for the tab
// (`downloadingID`) and the hand-over that makes that model the chosen engine once it is in.
//
// It belongs to its downloader (a child object) and so lives exactly as long as that. A tab that
// goes while its download runs hands the downloader to the process's ModelDownloadKeeper, which
// holds it until the run ends: the download is not cut off by closing the window, it still hands
// over when it finishes, and a tab made meanwhile takes it up again, progress and all.
class SettingsDownload : public QObject {
    Q_OBJECT
public:
    // The downloader a closed tab left running, taken up again; else a new one, known to the
    // keeper. Each downloader is taken up by one tab at a time.
    static std::shared_ptr<ModelDownloader> takeDownloader();
    // The tab's download state of `downloader`, made on the first call.
    static SettingsDownload& of(ModelDownloader& downloader, AppModel& model);
    // A tab lets go of its downloader: one whose download runs is kept until it ends and offered
    // to the next tab; any other goes with the tab.
    static void leave(std::shared_ptr<ModelDownloader> downloader);

    ModelDownloader& downloader() const;
    // The model whose download this tab started and that is still under way; none otherwise.
    const std::optional<QString>& downloadingID() const { return m_downloadingID; }

    // Marks the model as the tab's download and starts fetching it.
    void start(const LocalModel& model);
    // Cancels the download at once and forgets it.
    void cancel();

Q_SIGNALS:
    // The phase or downloadingID changed; the hand-over, if any, has been made.
    void changed();
    // A download finished: the model is in the store (and, when it was this tab's, chosen).
    void finished();

private:
    SettingsDownload(ModelDownloader& downloader, AppModel& model);
    void phaseChanged();

    QPointer<AppModel> m_model;
    std::optional<QString> m_downloadingID;
};

} // namespace marlek
