#pragma once

#include "core/LocalModel.h"
#include "core/RawValue.h"

#include <QCoro/QCoroTask>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace marlek {

// A download ended with an error of ours (a bad response, an unreadable listing, a file that
// failed verification or could not be written); the text is shown to the user as it stands.
class DownloadError : public std::runtime_error {
public:
    explicit DownloadError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

// Fetches one local model from the Hugging Face Hub into the model store: reads the repository's
// file listing, downloads the files a language model needs one after another into the work folder,
// checks the SHA-256 digest of every file the Hub gives one for, and renames the work folder into
// place only when every file is in. Anything that goes wrong (cancellation included) removes the
// work folder and leaves an installed copy of the model as it was.
//
// Lives on the main thread, where its state is published: the views read the properties and
// redraw on their change signals. Runs follow one another: a run that replaces an unfinished one
// publishes nothing after it has been replaced, and the new run touches no folder before the old
// one has finished its clean-up. Destroying the downloader cancels its run; whoever wants a
// download to go on keeps the downloader.
//
// A model is downloaded by one run at a time in the whole process, since its work folder is
// shared: a downloader started on a model that another downloader is fetching fails at once with
// a DownloadError saying so and leaves that run's files alone; one whose run was cancelled and is
// still clearing its files is waited for.
class ModelDownloader : public QObject {
    Q_OBJECT
    Q_PROPERTY(marlek::ModelDownloader::Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(double receivedMB READ receivedMB NOTIFY receivedMBChanged)
    Q_PROPERTY(double totalMB READ totalMB NOTIFY totalMBChanged)
    Q_PROPERTY(double fraction READ fraction NOTIFY fractionChanged)

public:
    // Where the current or last run stands. `failed` carries the text of the error that ended it.
    struct Phase {
        enum class Kind { idle, listing, downloading, verifying, done, cancelled, failed };

        Kind kind = Kind::idle;
        QString message; // the failure's text; empty in every other phase

        static Phase failed(QString message) { return {Kind::failed, std::move(message)}; }
        // listing, downloading or verifying
        bool isRunning() const {
            return kind == Kind::listing || kind == Kind::downloading || kind == Kind::verifying;
        }
        bool operator==(const Phase&) const = default;
    };

    // The Hub's public host, reached over HTTPS.
    static inline const QString hubHost = QStringLiteral("huggingface.co");
    // Where the requests go: https://huggingface.co, or the scheme, host, port (and path prefix) of
    // the environment variable HF_ENDPOINT when it is set, as the Hub's own tools do. Throws
    // DownloadError when HF_ENDPOINT is not an http or https address.
    static QUrl hubEndpoint();
    // The two requests, their path segments escaped: the listing
    // <endpoint>/api/models/<id>?blobs=true and the file <endpoint>/<id>/resolve/main/<rfilename>.
    static QUrl listingUrl(const QUrl& endpoint, const QString& id);
    static QUrl fileUrl(const QUrl& endpoint, const QString& id, const QString& rfilename);

    explicit ModelDownloader(QObject* parent = nullptr);
    ~ModelDownloader() override;

    // Cancels the unfinished run, if any, and starts downloading `model`: the phase is `listing`
    // when this returns, `receivedMB` 0 and `totalMB` the catalogue's estimate.
    void start(const LocalModel& model);
    // Cancels the unfinished run, if any, and sets the phase to `cancelled` at once.
    void cancel();

    Phase phase() const { return m_phase; }
    // Decimal megabytes received (files done count their listed size) and expected.
    double receivedMB() const { return m_receivedMB; }
    double totalMB() const { return m_totalMB; }
    // receivedMB ÷ totalMB limited to 1; 0 while totalMB is not above 0.
    double fraction() const;

    // Whether a run is under way, or a cancelled one is still cleaning up after itself.
    bool isBusy() const;

    // The model of the current or last run; none before the first start.
    const std::optional<LocalModel>& model() const { return m_model; }

    // How long a request may go without receiving anything before it fails: 60 seconds unless
    // changed. Applies to runs started afterwards.
    void setStallTimeout(std::chrono::milliseconds timeout) { m_stallTimeout = timeout; }

Q_SIGNALS:
    void phaseChanged();
    void receivedMBChanged();
    void totalMBChanged();
    void fractionChanged();

private:
    struct Run;

    static QCoro::Task<> execute(QPointer<ModelDownloader> self, std::shared_ptr<Run> run, LocalModel model);
    static QCoro::Task<> download(QPointer<ModelDownloader> self, std::shared_ptr<Run> run, LocalModel model);
    // Runs `change` on the downloader while it exists and `run` is still its current run.
    template <typename Change>
    static void publish(const QPointer<ModelDownloader>& self, const std::shared_ptr<Run>& run,
                        Change change);

    void setPhase(Phase phase);
    void setReceivedMB(double value);
    void setTotalMB(double value);

    Phase m_phase;
    double m_receivedMB = 0;
    double m_totalMB = 0;
    std::chrono::milliseconds m_stallTimeout{60'000};
    std::shared_ptr<Run> m_run; // the current or last run
    std::optional<LocalModel> m_model;
};

namespace detail {

// What went wrong with a request, as a plain sentence in the interface's language, with the
// network layer's own words after it.
QString networkFailureText(QNetworkReply::NetworkError error, const QString& detail);

// Renames the folder `from` to `to`, both in the models folder; an error code when it cannot.
using MoveFolder = std::function<std::error_code(const QString& from, const QString& to)>;
std::error_code renameFolder(const QString& from, const QString& to);

// Marks the complete work folder and makes it the model's installed copy. The copy installed
// before (or one a replacement that never finished left aside) is moved aside first and deleted
// only once the new one is in place; when the new one cannot be moved in, it is put back. Throws
// DownloadError when the new copy is not installed. The downloader moves with renameFolder; tests
// pass a move that fails.
void installWorkFolder(const QString& work, const LocalModel& model, const MoveFolder& move);

} // namespace detail

template <>
struct EnumCases<ModelDownloader::Phase::Kind> {
    using Kind = ModelDownloader::Phase::Kind;
    static constexpr std::array<std::pair<Kind, std::u16string_view>, 7> table{{
        {Kind::idle, u"idle"},
        {Kind::listing, u"listing"},
        {Kind::downloading, u"downloading"},
        {Kind::verifying, u"verifying"},
        {Kind::done, u"done"},
        {Kind::cancelled, u"cancelled"},
        {Kind::failed, u"failed"},
    }};
};

} // namespace marlek
