#include "ai/ModelDownloader.h"

#include "ai/ModelStore.h"
#include "ai/RepoInfo.h"
#include "ai/SHA.h"
#include "core/CancelToken.h"
#include "core/Completion.h"
#include "core/Lang.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <system_error>

namespace marlek {

namespace {

// How much of a reply Qt may hold before it stops reading from the socket, and how much is
// written to disk at a time: a weight file streams through without being held in memory.
constexpr qint64 kReadBufferBytes = 4 * 1024 * 1024;
constexpr qint64 kWriteChunkBytes = 1024 * 1024;
// A Hub listing is a few kilobytes, even for a model of many shards; a longer answer is no listing
// and is not held in memory.
constexpr qint64 kLargestListingBytes = 4'000'000;

std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString systemText(const std::error_code& error) {
    return QString::fromLocal8Bit(error.message().c_str());
}

// Objects of the network layer are deleted from the event loop, never inside one of their own
// signals; their connections to our lambdas go first, since those capture the caller's locals.
struct DeleteLater {
    void operator()(QObject* object) const {
        if (!object)
            return;
        object->disconnect();
        object->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;
using ManagerPtr = std::unique_ptr<QNetworkAccessManager, DeleteLater>;

QString encodedSegments(const QString& path) {
    QStringList segments = path.split(QLatin1Char('/'));
    for (QString& segment : segments)
        segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return segments.join(QLatin1Char('/'));
}

QUrl endpointUrl(const QUrl& endpoint, const QString& encodedPathAndQuery) {
    return QUrl::fromEncoded(endpoint.toEncoded() + encodedPathAndQuery.toLatin1(), QUrl::StrictMode);
}

QString badServerResponse(const QVariant& status) {
    if (!status.isValid())
        return L("伺服器的回應有誤（沒有 HTTP 狀態碼）。");
    return L("伺服器的回應有誤（HTTP 狀態碼 %@）。", status.toInt());
}

QString networkFailure(const QNetworkReply& reply) {
    return detail::networkFailureText(reply.error(), reply.errorString());
}

QString cannotWrite(const QString& path, const QString& reason) {
    return L("無法寫入「%@」：%@", path, reason);
}

// Waits until the reply has finished; a cancelled token aborts it, which finishes it.
QCoro::Task<> finished(QNetworkReply* reply, const CancelToken& token) {
    if (reply->isFinished())
        co_return;
    Completion<bool> done;
    QObject::connect(reply, &QNetworkReply::finished, reply, [done]() mutable { done.set(true); });
    const CancelRegistration abortOnCancel = token.onCancel([reply] { reply->abort(); });
    const bool ignored = co_await done;
    Q_UNUSED(ignored);
}

// Throws unless the finished reply is a complete HTTP 200 response. A response with another status
// is a bad response whatever the network layer says about it; without a response, the network
// layer's own description tells what went wrong.
void checkResponse(const QNetworkReply& reply, std::chrono::milliseconds stallTimeout) {
    // A redirect the network layer would not follow (one too many, or from HTTPS down to HTTP)
    // ends on the redirect's own status; the network layer's text says what was wrong with it.
    if (reply.error() == QNetworkReply::TooManyRedirectsError ||
        reply.error() == QNetworkReply::InsecureRedirectError)
        throw DownloadError(networkFailure(reply));
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200)
        throw DownloadError(badServerResponse(status));
    if (reply.error() == QNetworkReply::OperationCanceledError)
        // Our own cancellation is handled before this; what is left is the stall timeout, which
        // the network layer reports as a cancellation.
        throw DownloadError(
            L("下載停住了：%@ 秒都沒有收到任何資料。", double(stallTimeout.count()) / 1000.0));
    if (reply.error() != QNetworkReply::NoError)
        throw DownloadError(networkFailure(reply));
    if (!status.isValid())
        throw DownloadError(badServerResponse(status));
}

QNetworkRequest makeRequest(const QUrl& url, std::chrono::milliseconds stallTimeout) {
    QNetworkRequest request(url);
    // Redirects are followed (the Hub sends file requests on to its storage), never from HTTPS
    // down to HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(int(stallTimeout.count()));
    return request;
}

QCoro::Task<QByteArray> fetchListing(QNetworkAccessManager& manager, QUrl url, CancelToken token,
                                     std::chrono::milliseconds stallTimeout) {
    const ReplyPtr reply(manager.get(makeRequest(url, stallTimeout)));
    QNetworkReply* raw = reply.get();
    raw->setReadBufferSize(kReadBufferBytes);
    QByteArray body;
    bool tooLong = false;
    // Collected as it arrives, so that an answer that goes on and on is cut off at the limit.
    const auto collect = [raw, &body, &tooLong] {
        if (tooLong)
            return;
        body += raw->readAll();
        if (body.size() > kLargestListingBytes) {
            tooLong = true;
            body.clear();
            raw->abort();
        }
    };
    QObject::connect(raw, &QNetworkReply::readyRead, raw, collect);
    co_await finished(raw, token);
    token.throwIfCancelled();
    if (!tooLong)
        checkResponse(*raw, stallTimeout);
    collect();
    if (tooLong)
        throw DownloadError(
            L("模型的檔案清單超過 %@ MB，不像是模型的檔案清單。", double(kLargestListingBytes) / 1e6));
    co_return body;
}

// Downloads `url` into the file `dest` as the data arrives, calling `onBytes` with the bytes
// written so far after each arrival, and returns how many bytes were written. Only the body of an
// HTTP 200 response reaches the file. A body that grows beyond `mostBytes` is cut off there: the
// file cannot be the one listed, and a server that never stops must not fill the disk.
QCoro::Task<qint64> fetchFile(QNetworkAccessManager& manager, QUrl url, QString dest, qint64 mostBytes,
                              std::function<void(qint64)> onBytes, CancelToken token,
                              std::chrono::milliseconds stallTimeout) {
    QFile file(dest);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw DownloadError(cannotWrite(dest, file.errorString()));
    qint64 written = 0;
    bool tooLong = false;
    QString writeError;
    const ReplyPtr reply(manager.get(makeRequest(url, stallTimeout)));
    QNetworkReply* raw = reply.get();
    raw->setReadBufferSize(kReadBufferBytes);
    // Moves what has arrived to disk; true when something was written.
    const auto drain = [raw, &file, &written, &tooLong, &writeError, mostBytes] {
        if (!writeError.isEmpty() || tooLong ||
            raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
            raw->readAll(); // not the file: an error page, or after a failed write
            return false;
        }
        bool wrote = false;
        while (raw->bytesAvailable() > 0) {
            const QByteArray chunk = raw->read(kWriteChunkBytes);
            if (file.write(chunk) != chunk.size()) {
                writeError = file.errorString();
                raw->abort();
                return false;
            }
            written += chunk.size();
            wrote = true;
            if (written > mostBytes) {
                tooLong = true;
                raw->abort();
                break;
            }
        }
        return wrote;
    };
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [drain, &written, &onBytes] {
        if (drain())
            onBytes(written);
    });
    co_await finished(raw, token);
    token.throwIfCancelled();
    if (writeError.isEmpty() && drain())
        onBytes(written);
    if (!writeError.isEmpty())
        throw DownloadError(cannotWrite(dest, writeError));
    // Cut off on purpose; the caller reports the size.
    if (tooLong)
        co_return written;
    checkResponse(*raw, stallTimeout);
    if (!file.flush())
        throw DownloadError(cannotWrite(dest, file.errorString()));
    co_return written;
}

struct HashOutcome {
    QString hex;
    std::optional<HashError> error;
    bool cancelled = false;
};

// Off the main thread: the message for the interface is made back on the main thread.
HashOutcome hashFile(const QString& path, const std::shared_ptr<std::atomic<bool>>& stop) {
    try {
        return {.hex = SHA::sha256Hex(path, stop.get())};
    } catch (const CancelledError&) {
        return {.cancelled = true};
    } catch (const HashError& error) {
        return {.error = error};
    }
}

// Removes the work folder left by an earlier run, if any, and creates it afresh.
void makeWorkFolder(const QString& work) {
    std::error_code ignored;
    std::filesystem::remove_all(fsPath(work), ignored);
    std::error_code error;
    std::filesystem::create_directories(fsPath(work), error);
    if (error)
        throw DownloadError(L("無法建立資料夾「%@」：%@", work, systemText(error)));
}

} // namespace

struct ModelDownloader::Run {
    CancelToken token;
    // Read by the hashing thread before every chunk: a cancelled run stops hashing at once.
    std::shared_ptr<std::atomic<bool>> stopHashing = std::make_shared<std::atomic<bool>>(false);
    CancelRegistration stopHashingOnCancel;
    std::chrono::milliseconds stallTimeout{0};
    // Set once the run has ended and cleaned up after itself.
    Completion<bool> finished;
    // The run this one replaced; awaited before this one touches any folder.
    std::shared_ptr<Run> previous;
    // The model whose work folder this run holds; empty until it holds one.
    QString heldModel;
    // Runs of other downloaders waiting for this one to end.
    QList<Completion<bool>> othersWaiting;

    // The run that holds each model's work folder, across every downloader of the process: two
    // runs on one folder would delete each other's files.
    static QHash<QString, std::weak_ptr<Run>>& holders() {
        static QHash<QString, std::weak_ptr<Run>> runs;
        return runs;
    }

    // Takes the model's work folder for `run`. A cancelled run of another downloader is still
    // removing its files: the folder is taken once it has finished. A run of another downloader
    // that is under way keeps the folder, and this run fails at once.
    static QCoro::Task<> hold(std::shared_ptr<Run> run, QString modelId) {
        for (;;) {
            const std::shared_ptr<Run> holder = holders().value(modelId).lock();
            if (!holder || holder->finished.isSet())
                break;
            if (!holder->token.isCancelled())
                throw DownloadError(L("這個模型已經在下載了：「%@」。", modelId));
            Completion<bool> ended;
            holder->othersWaiting.append(ended);
            const bool ignored = co_await ended;
            Q_UNUSED(ignored);
            run->token.throwIfCancelled();
        }
        holders().insert(modelId, run);
        run->heldModel = modelId;
    }

    // Marks the run finished and lets go of its folder.
    void finish(const std::shared_ptr<Run>& self) {
        if (!heldModel.isEmpty() && holders().value(heldModel).lock() == self)
            holders().remove(heldModel);
        finished.set(true);
        for (Completion<bool>& waiting : std::exchange(othersWaiting, {}))
            waiting.set(true);
    }
};

QUrl ModelDownloader::hubEndpoint() {
    const QString custom = qEnvironmentVariable("HF_ENDPOINT").trimmed();
    if (custom.isEmpty()) {
        QUrl hub;
        hub.setScheme(QStringLiteral("https"));
        hub.setHost(hubHost);
        return hub;
    }
    const QUrl url(custom, QUrl::StrictMode);
    if (!url.isValid() ||
        (url.scheme() != QStringLiteral("http") && url.scheme() != QStringLiteral("https")) ||
        url.host().isEmpty() || url.hasQuery() || url.hasFragment())
        throw DownloadError(L("HF_ENDPOINT 不是 http 或 https 網址：「%@」", custom));
    QUrl endpoint;
    endpoint.setScheme(url.scheme());
    endpoint.setHost(url.host());
    endpoint.setPort(url.port());
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    endpoint.setPath(path);
    return endpoint;
}

QUrl ModelDownloader::listingUrl(const QUrl& endpoint, const QString& id) {
    return endpointUrl(endpoint,
                       QStringLiteral("/api/models/") + encodedSegments(id) + QStringLiteral("?blobs=true"));
}

QUrl ModelDownloader::fileUrl(const QUrl& endpoint, const QString& id, const QString& rfilename) {
    return endpointUrl(endpoint, QLatin1Char('/') + encodedSegments(id) + QStringLiteral("/resolve/main/") +
                                     encodedSegments(rfilename));
}

ModelDownloader::ModelDownloader(QObject* parent)
    : QObject(parent) {}

ModelDownloader::~ModelDownloader() {
    if (m_run)
        m_run->token.cancel();
}

double ModelDownloader::fraction() const {
    if (!(m_totalMB > 0))
        return 0;
    return std::min(m_receivedMB / m_totalMB, 1.0);
}

bool ModelDownloader::isBusy() const {
    // A run does not finish before the run it replaced has.
    return m_run && !m_run->finished.isSet();
}

void ModelDownloader::start(const LocalModel& model) {
    auto run = std::make_shared<Run>();
    run->stallTimeout = m_stallTimeout;
    run->stopHashingOnCancel = run->token.onCancel([stop = run->stopHashing] { stop->store(true); });
    if (m_run && !m_run->finished.isSet()) {
        m_run->token.cancel();
        run->previous = m_run;
    }
    m_run = run;
    m_model = model;
    setPhase({Phase::Kind::listing});
    setReceivedMB(0);
    setTotalMB(model.downloadMB);
    execute(QPointer<ModelDownloader>(this), run, model);
}

void ModelDownloader::cancel() {
    if (m_run)
        m_run->token.cancel();
    setPhase({Phase::Kind::cancelled});
}

template <typename Change>
void ModelDownloader::publish(const QPointer<ModelDownloader>& self, const std::shared_ptr<Run>& run,
                              Change change) {
    if (self && self->m_run == run)
        change(*self);
}

QCoro::Task<> ModelDownloader::execute(QPointer<ModelDownloader> self, std::shared_ptr<Run> run,
                                       LocalModel model) {
    std::optional<Phase> ending;
    try {
        if (run->previous) {
            const bool ignored = co_await run->previous->finished;
            Q_UNUSED(ignored);
            run->previous.reset();
        }
        QCoro::Task<> holding = Run::hold(run, model.id);
        co_await holding;
        QCoro::Task<> downloading = download(self, run, model);
        co_await downloading;
    } catch (const CancelledError&) {
        ending = Phase{Phase::Kind::cancelled};
    } catch (const std::exception& error) {
        // A request aborted by a cancellation may end in an error of its own; it is still a
        // cancellation.
        ending = run->token.isCancelled() ? Phase{Phase::Kind::cancelled}
                                          : Phase::failed(QString::fromUtf8(error.what()));
    }
    if (ending) {
        // Only a run that holds the work folder may clear it: otherwise it is another run's.
        if (run->heldModel == model.id) {
            std::error_code ignored;
            std::filesystem::remove_all(fsPath(ModelStore::workFolder(model)), ignored);
        }
        publish(self, run, [&](ModelDownloader& downloader) { downloader.setPhase(*ending); });
    }
    run->finish(run);
}

QCoro::Task<> ModelDownloader::download(QPointer<ModelDownloader> self, std::shared_ptr<Run> run,
                                        LocalModel model) {
    const CancelToken token = run->token;
    token.throwIfCancelled();
    const QUrl endpoint = hubEndpoint();
    const ManagerPtr manager(new QNetworkAccessManager);

    QCoro::Task<QByteArray> listingFetch =
        fetchListing(*manager, listingUrl(endpoint, model.id), token, run->stallTimeout);
    const QByteArray listing = co_await listingFetch;
    QList<RepoFile> files;
    qint64 total = 0;
    try {
        files = modelFiles(parseRepoInfo(listing));
        total = totalBytes(files);
    } catch (const RepoInfoError& error) {
        throw DownloadError(L("看不懂模型的檔案清單：%@。", QString::fromUtf8(error.what())));
    }
    if (files.isEmpty())
        throw DownloadError(L("模型的檔案清單裡沒有語言模型需要的檔案。"));
    // Without weights the model cannot load; refused before the installed copy is touched.
    if (std::none_of(files.cbegin(), files.cend(),
                     [](const RepoFile& file) { return isWeightsFile(file.rfilename); }))
        throw DownloadError(L("模型的檔案清單裡沒有權重檔（.safetensors）。"));
    publish(self, run, [&](ModelDownloader& d) { d.setTotalMB(double(total) / 1e6); });

    const QString work = ModelStore::workFolder(model);
    makeWorkFolder(work);
    publish(self, run, [](ModelDownloader& d) { d.setPhase({Phase::Kind::downloading}); });

    double doneBytes = 0;
    // Files listed without a size share the catalogue's estimate of the whole model as their
    // bound: none of them can be larger than all of it.
    qint64 unsizedBudget = qint64(model.downloadMB) * 1'000'000;
    for (const RepoFile& file : files) {
        token.throwIfCancelled();
        const auto onBytes = [self, run, doneBytes](qint64 written) {
            publish(self, run,
                    [&](ModelDownloader& d) { d.setReceivedMB((doneBytes + double(written)) / 1e6); });
        };
        const std::optional<qint64> listed = file.listedSize();
        QCoro::Task<qint64> fetching = fetchFile(
            *manager, fileUrl(endpoint, model.id, file.rfilename), work + QLatin1Char('/') + file.rfilename,
            listed.value_or(unsizedBudget), onBytes, token, run->stallTimeout);
        const qint64 written = co_await fetching;
        // A body cut short, or longer than listed, is not the listed file, whether or not the
        // server said how long it would be and whether or not there is a digest to catch it.
        if (listed && written != *listed)
            throw DownloadError(L("%@ 檔案驗證失敗", file.rfilename));
        if (!listed) {
            if (written > unsizedBudget)
                throw DownloadError(
                    L("%@ 比整個模型預估的 %@ MB 還大，已停止下載。", file.rfilename, model.downloadMB));
            unsizedBudget -= written;
        }
        const std::optional<QString> expected = file.expectedSha256();
        if (expected) {
            publish(self, run, [](ModelDownloader& d) { d.setPhase({Phase::Kind::verifying}); });
            QFuture<HashOutcome> hashing =
                QtConcurrent::run(hashFile, work + QLatin1Char('/') + file.rfilename, run->stopHashing);
            const HashOutcome hashed = co_await hashing;
            if (hashed.cancelled)
                throw CancelledError();
            if (hashed.error)
                throw DownloadError(
                    L("無法讀取「%@」來驗證：%@", hashed.error->path(), hashed.error->reason()));
            if (hashed.hex != *expected)
                throw DownloadError(L("%@ 檔案驗證失敗", file.rfilename));
            publish(self, run, [](ModelDownloader& d) { d.setPhase({Phase::Kind::downloading}); });
        }
        doneBytes += double(file.byteSize());
        publish(self, run, [&](ModelDownloader& d) { d.setReceivedMB(doneBytes / 1e6); });
    }
    // A cancellation that came while the last file was hashed stops the run here, before the
    // installed copy is replaced: the phase already says "cancelled".
    token.throwIfCancelled();
    detail::installWorkFolder(work, model, detail::renameFolder);
    ModelStore::changes().announce();
    publish(self, run, [](ModelDownloader& d) { d.setPhase({Phase::Kind::done}); });
}

namespace detail {

QString networkFailureText(QNetworkReply::NetworkError error, const QString& detail) {
    switch (error) {
    case QNetworkReply::HostNotFoundError:
        return L("找不到伺服器（%@）", detail);
    case QNetworkReply::ConnectionRefusedError:
        return L("伺服器拒絕連線（%@）", detail);
    case QNetworkReply::TimeoutError:
        return L("連線逾時（%@）", detail);
    case QNetworkReply::SslHandshakeFailedError:
        return L("伺服器的憑證有問題（%@）", detail);
    case QNetworkReply::RemoteHostClosedError:
        return L("連線中斷了（%@）", detail);
    // The network layer's words for a missing route or a dropped interface.
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
        return L("沒有網路連線（%@）", detail);
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return L("伺服器的轉址不安全或轉不完（%@）", detail);
    default:
        return L("網路出了問題（%@）", detail);
    }
}

std::error_code renameFolder(const QString& from, const QString& to) {
    std::error_code error;
    std::filesystem::rename(fsPath(from), fsPath(to), error);
    return error;
}

void installWorkFolder(const QString& work, const LocalModel& model, const MoveFolder& move) {
    const QString markerInWork = work + QLatin1Char('/') + ModelStore::markerName;
    QFile marker(markerInWork);
    // Without the marker the renamed folder would not count as installed: that is a failure, not
    // success.
    if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw DownloadError(cannotWrite(markerInWork, marker.errorString()));
    marker.close();

    const QString target = ModelStore::modelFolder(model);
    const QString previous = ModelStore::previousFolder(model);
    const auto present = [](const QString& path) {
        std::error_code ignored;
        return std::filesystem::symlink_status(fsPath(path), ignored).type() !=
               std::filesystem::file_type::not_found;
    };
    std::error_code ignored;
    if (present(target)) {
        // A copy left aside by a replacement that never finished is older than the installed one.
        std::filesystem::remove_all(fsPath(previous), ignored);
        if (const std::error_code error = move(target, previous))
            throw DownloadError(L("無法把「%@」移開到「%@」：%@", target, previous, systemText(error)));
    }
    // The installed copy is now aside (or there was none): the new one takes its place in one
    // rename, so the model folder never holds a copy half removed or half written.
    if (const std::error_code error = move(work, target)) {
        QString message = L("無法把「%@」移到「%@」：%@", work, target, systemText(error));
        if (present(previous)) {
            if (const std::error_code restore = move(previous, target))
                message += L("；原本的那份留在「%@」：%@", previous, systemText(restore));
        }
        throw DownloadError(message);
    }
    std::filesystem::remove_all(fsPath(previous), ignored);
}

} // namespace detail

void ModelDownloader::setPhase(Phase phase) {
    if (m_phase == phase)
        return;
    m_phase = std::move(phase);
    Q_EMIT phaseChanged();
}

void ModelDownloader::setReceivedMB(double value) {
    if (m_receivedMB == value)
        return;
    const double before = fraction();
    m_receivedMB = value;
    Q_EMIT receivedMBChanged();
    if (fraction() != before)
        Q_EMIT fractionChanged();
}

void ModelDownloader::setTotalMB(double value) {
    if (m_totalMB == value)
        return;
    const double before = fraction();
    m_totalMB = value;
    Q_EMIT totalMBChanged();
    if (fraction() != before)
        Q_EMIT fractionChanged();
}

} // namespace marlek
