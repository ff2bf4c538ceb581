/*
 * Tests the model downloader against a local scripted Hub server: each test routes a file listing
 * and file bodies on a test::HubServer, points HF_ENDPOINT at it, starts a ModelDownloader and
 * waits until it is no longer busy. Listings are built from HubFile descriptions, so a file's size
 * and sha256 digest can be right, wrong or absent, and held or cut-off responses let a test act in
 * the middle of a transfer. A Recorder collects every phase and progress value the downloader
 * signals. The checks look at the final phase and its message, the model and work folders
 * ModelStore names, and which targets the server was asked for. The fixture clears the models
 * folder before and after each test, and many cases install an old copy first to show that only a
 * complete, verified download replaces it.
 */
#include "ai/ModelDownloader.h"

#include "ai/ModelStore.h"
#include "ai/RepoInfo.h"
#include "ai/SHA.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/HubServer.h"
#include "support/Languages.h"
#include "support/Waits.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace marlek {
// Lets GoogleTest print a Phase in failure output. It is found by argument-dependent lookup, so it
// must stay in the namespace that holds ModelDownloader. Only a failed phase shows its message, as
// failed("text").
void PrintTo(const ModelDownloader::Phase& phase, std::ostream* out) {
    *out << rawValue(phase.kind).toStdString();
    if (phase.kind == ModelDownloader::Phase::Kind::failed)
        *out << "(\"" << phase.message.toStdString() << "\")";
}
} // namespace marlek

using namespace marlek;
using namespace std::chrono_literals;
using test::HubServer;
using test::waitUntil;
using Phase = ModelDownloader::Phase;
using Kind = Phase::Kind;

namespace {

// The model id most tests use; routes and expected targets are built from it.
const QString kTinyId = QStringLiteral("test-org/Tiny-Model");
// The exact listing target the downloader requests for kTinyId, the same form listingUrl produces
// in HubEndpointFollowsHFEndpoint. Cases that break the listing route this key directly.
const QByteArray kListingTarget = "/api/models/test-org/Tiny-Model?blobs=true";

// downloadMB of 7 is the catalogue estimate. totalMB reports it until the listing is read, and it
// bounds the files a listing gives no size for.
LocalModel testModel(const QString& id = kTinyId) {
    LocalModel model;
    model.id = id;
    model.displayName = id;
    model.downloadMB = 7;
    return model;
}

// Deterministic bytes from a seed, so a test can rebuild the same contents and digests, while
// different seeds give different contents. Each byte is the top eight bits of a 32-bit state
// stepped by a multiply-and-add that wraps on overflow.
QByteArray noise(qint64 size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = quint32(seed) * 2654435761u + 1;
    for (qint64 i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

// Lower-case hex, as QByteArray::toHex writes it; listingJson upper-cases it only for
// Digest::upperCase.
QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// One file of a scripted repository.
struct HubFile {
    QString name;
    QByteArray contents;
    // none gives no lfs object. absentInLfs gives an lfs object without sha256. correct hashes
    // contents. wrong hashes other bytes. upperCase gives the right hash in capitals, which the
    // failure test expects to fail verification.
    enum class Digest { none, absentInLfs, correct, wrong, upperCase } digest = Digest::none;
    // Unsized files are bounded by the model's estimate rather than a listed size.
    bool sized = true; // the listing gives its size
    // Served in place of `contents` when set (the listing still describes `contents`).
    std::optional<HubServer::Response> response;
};

// Builds the siblings listing the downloader reads. Each entry has rfilename and, when sized, a
// size. A file with any digest setting also gets an lfs object that repeats the size and, unless
// absentInLfs, holds sha256. The top-level id is always kTinyId, even when serve routes the
// listing for another model.
QByteArray listingJson(const QList<HubFile>& files) {
    QJsonArray siblings;
    for (const HubFile& file : files) {
        QJsonObject entry{{"rfilename", file.name}};
        if (file.sized)
            entry.insert("size", qint64(file.contents.size()));
        if (file.digest != HubFile::Digest::none) {
            QJsonObject lfs;
            if (file.sized)
                lfs.insert("size", qint64(file.contents.size()));
            QString digest = sha256(file.contents);
            // Hashing other bytes keeps the digest well-formed, so the run gets as far as
            // comparing it and fails there.
            if (file.digest == HubFile::Digest::wrong)
                digest = sha256(file.contents + "tampered");
            if (file.digest == HubFile::Digest::upperCase)
                digest = digest.toUpper();
            if (file.digest != HubFile::Digest::absentInLfs)
                lfs.insert("sha256", digest);
            entry.insert("lfs", lfs);
        }
        siblings.append(entry);
    }
    return QJsonDocument(QJsonObject{{"id", kTinyId}, {"siblings", siblings}}).toJson();
}

// encodedName is inserted as given. Callers pass the percent-encoded form where the downloader is
// expected to escape the name.
QByteArray fileTarget(const QString& id, const QByteArray& encodedName) {
    return "/" + id.toUtf8() + "/resolve/main/" + encodedName;
}

// Serves the listing of `files` for the model and each file at its plain (unescaped) name.
void serve(HubServer& server, const QList<HubFile>& files, const QString& id = kTinyId) {
    // The listing is routed per model id, so serve can script two models on one server.
    server.route("/api/models/" + id.toUtf8() + "?blobs=true", {.body = listingJson(files)});
    for (const HubFile& file : files) {
        // A scripted response is served as it is, and its body may differ from contents. Otherwise
        // a plain response carries contents. Tests that call serve a second time rely on the new
        // routes answering the requests that follow.
        HubServer::Response response = file.response.value_or(HubServer::Response{});
        if (!file.response)
            response.body = file.contents;
        server.route(fileTarget(id, file.name.toUtf8()), response);
    }
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A missing file reads as a visible marker text, so it never matches expected contents,
    // including empty ones.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString& path, const QByteArray& contents) {
    // A failed ASSERT here ends only this helper. mkpath creates every missing parent folder
    // first.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// Everything a test watches of a downloader: every phase it published, and the counts at each
// progress change.
struct Recorder {
    Recorder() = default;
    // Each connection uses the downloader as its context, so it goes when the downloader is
    // destroyed. received and fractions are appended in the same handler, so their indices match.
    explicit Recorder(ModelDownloader& downloader) {
        QObject::connect(&downloader, &ModelDownloader::phaseChanged, &downloader,
                         [this, &downloader] { phases.append(downloader.phase()); });
        QObject::connect(&downloader, &ModelDownloader::receivedMBChanged, &downloader, [this, &downloader] {
            received.append(downloader.receivedMB());
            fractions.append(downloader.fraction());
        });
        QObject::connect(&downloader, &ModelDownloader::totalMBChanged, &downloader,
                         [this, &downloader] { totals.append(downloader.totalMB()); });
    }
    // Resets the lists in place. The connections captured this object's address, so recording goes
    // on into the fresh lists.
    void clear() { *this = Recorder(); }

    QList<Phase> phases;
    QList<double> received;
    QList<double> fractions;
    QList<double> totals;
};

class ModelDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Requests to the local server must not be sent through a system proxy.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        clearModels();
        // Most tests use the fixture's server; table-driven tests point at a fresh HubServer per
        // case instead.
        pointAt(server);
    }
    void TearDown() override {
        // Environment variables are process-wide, so HF_ENDPOINT is removed before the next test.
        qunsetenv("HF_ENDPOINT");
        clearModels();
    }

    // Tests call this before start so the run's requests go to the given server.
    static void pointAt(const HubServer& hub) { qputenv("HF_ENDPOINT", hub.endpoint().toUtf8()); }

    // A test may have put a file in the folder's place: that goes too.
    static void clearModels() { ASSERT_TRUE(test::removeTree(Paths::modelsFolder())); }

    // An installed copy of the model from an earlier download.
    void installOldCopy(const LocalModel& m = testModel()) {
        // old.json plus the marker makes the folder an installed model. expectOldCopyIntact counts
        // exactly these two files.
        writeFile(ModelStore::modelFolder(m) + "/old.json", "old copy");
        writeFile(ModelStore::markerPath(m), {});
    }
    void expectOldCopyIntact(const LocalModel& m = testModel()) {
        EXPECT_TRUE(ModelStore::isInstalled(m));
        EXPECT_EQ(readFile(ModelStore::modelFolder(m) + "/old.json"), "old copy");
        // Exactly two files: old.json and the marker. QDir::Hidden makes the marker count if it is
        // a dot file, and any file a failed run left in the model folder would raise the count.
        EXPECT_EQ(QDir(ModelStore::modelFolder(m)).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    // Waits until the run has ended and cleaned up.
    static void finish(ModelDownloader& downloader) {
        // waitUntil gives up after its own limit; the streamed text names which wait failed.
        ASSERT_TRUE(waitUntil([&] { return !downloader.isBusy(); })) << "the run did not end";
    }

    HubServer server;
    // downloadMB 7, id kTinyId.
    const LocalModel model = testModel();
};

TEST_F(ModelDownloaderTest, DownloadsVerifiesAndInstallsTheModelFiles) {
    // 2,500,000 bytes of weights. The route sends the first 1,000,000 bytes and holds the rest
    // until server.release().
    const QByteArray weights = noise(2'500'000, 1);
    const QList<HubFile> files{
        // The weights arrive in two parts, the second when the test releases it.
        {.name = "model.safetensors",
         .contents = weights,
         .digest = HubFile::Digest::correct,
         .response = HubServer::Response{.body = weights, .firstBytes = 1'000'000}},
        {.name = "README.md", .contents = "# read me"},
        {.name = "config.json", .contents = R"({"model_type": "qwen3"})"},
        {.name = "tokenizer.json", .contents = noise(300'000, 2), .digest = HubFile::Digest::absentInLfs},
        {.name = "sub/extra.json", .contents = "{}"},
        {.name = "merges.txt", .contents = "a b\nc d\n"},
        {.name = "chat_template.jinja", .contents = "{{ messages }}"},
    };
    serve(server, files);
    // Only files isModelFile accepts are fetched and counted, so README.md and sub/extra.json are
    // left out. 2,500,000 + 23 (config.json) + 300,000 + 8 (merges.txt) + 14 (chat_template.jinja)
    // = 2,800,045 bytes, so keptMB is 2.800045.
    const qint64 keptBytes = 2'500'000 + 23 + 300'000 + 8 + 14;
    const double keptMB = double(keptBytes) / 1e6;

    ModelDownloader downloader;
    Recorder recorder(downloader);
    // Counts ModelStore change notices; the last check expects exactly one for the whole run.
    QSignalSpy storeChanges(&ModelStore::changes(), &ModelStore::Changes::changed);
    downloader.start(model);
    // start publishes listing at once, before any request is answered.
    EXPECT_EQ(downloader.phase(), Phase{Kind::listing});
    EXPECT_EQ(downloader.receivedMB(), 0);
    EXPECT_EQ(downloader.totalMB(), 7); // the catalogue's estimate until the listing is read

    // Progress is published while a file is still arriving.
    ASSERT_TRUE(waitUntil([&] { return downloader.receivedMB() >= 1.0; }));
    // The server holds after exactly 1,000,000 bytes, so receivedMB is exactly 1.0 and the
    // fraction is 1 / 2.800045, about 0.357. By then totalMB has moved from the estimate to the
    // listed sum.
    EXPECT_EQ(downloader.receivedMB(), 1.0);
    EXPECT_EQ(downloader.totalMB(), keptMB);
    EXPECT_DOUBLE_EQ(downloader.fraction(), 1.0 / keptMB);
    // Lets the rest of the weights go so the run can finish.
    server.release();
    finish(downloader);

    EXPECT_EQ(downloader.phase(), Phase{Kind::done});
    EXPECT_EQ(
        recorder.phases,
        (QList<Phase>{
            {Kind::listing}, {Kind::downloading}, {Kind::verifying}, {Kind::downloading}, {Kind::done}}));
    // totalMB changed twice: first to the estimate of 7, then to the listed sum of kept files.
    EXPECT_EQ(recorder.totals, (QList<double>{7, keptMB}));
    // Progress never goes backwards, even across files.
    EXPECT_TRUE(std::is_sorted(recorder.received.begin(), recorder.received.end()));
    EXPECT_DOUBLE_EQ(downloader.receivedMB(), keptMB);
    EXPECT_EQ(downloader.fraction(), 1.0);

    // The listing is the first request, and files outside the model file set are never requested.
    EXPECT_EQ(server.requests().first(), kListingTarget);
    EXPECT_FALSE(server.received(fileTarget(kTinyId, "README.md")));
    EXPECT_FALSE(server.received(fileTarget(kTinyId, "sub/extra.json")));

    EXPECT_TRUE(ModelStore::isInstalled(model));
    // The work folder is gone once the run has moved the files into place.
    EXPECT_FALSE(QFileInfo::exists(ModelStore::workFolder(model)));
    const QDir folder(ModelStore::modelFolder(model));
    // Sorted by name: the marker .complete and the five kept files. Nothing from README.md or sub/
    // is there.
    EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{".complete", "chat_template.jinja", "config.json", "merges.txt",
                           "model.safetensors", "tokenizer.json"}));
    for (const HubFile& file : files) {
        if (isModelFile(file.name)) {
            EXPECT_EQ(readFile(folder.filePath(file.name)), file.contents) << file.name.toStdString();
        }
    }
    // Integer division: 2,800,045 / 1,000,000 is 2, the whole megabytes installedSizeMB is
    // expected to report.
    EXPECT_EQ(ModelStore::installedSizeMB(model), keptBytes / 1'000'000);
    // Whoever shows what is installed hears of it once, when the model is in place.
    EXPECT_EQ(storeChanges.count(), 1);
}

TEST_F(ModelDownloaderTest, EscapesFileNamesAndFollowsRedirectsToTheStorage) {
    const QByteArray weights = noise(400'000, 3);
    // Its name below holds a space, #, + and a non-ASCII letter.
    const QByteArray odd = R"({"odd": true})";
    server.route(kListingTarget,
                 {.body = listingJson({
                      {.name = "model.safetensors", .contents = weights, .digest = HubFile::Digest::correct},
                      {.name = "tok en#1+ü.json", .contents = odd},
                  })});
    // The Hub answers file requests with a redirect to its storage, sometimes more than one.
    server.redirect(fileTarget(kTinyId, "model.safetensors"), "/storage/blob-1?signature=abc");
    server.redirect("/storage/blob-1?signature=abc", (server.endpoint() + "/storage/blob-2").toUtf8(), 307);
    server.route("/storage/blob-2", {.body = weights});
    // The name must arrive percent-encoded as UTF-8 bytes. A request spelled any other way would
    // find no route, and the run would fail.
    server.redirect(fileTarget(kTinyId, "tok%20en%231%2B%C3%BC.json"), "/storage/blob-3", 301);
    server.route("/storage/blob-3", {.body = odd});

    ModelDownloader downloader;
    downloader.start(model);
    finish(downloader);

    EXPECT_EQ(downloader.phase(), Phase{Kind::done});
    EXPECT_TRUE(ModelStore::isInstalled(model));
    EXPECT_EQ(readFile(ModelStore::modelFolder(model) + "/model.safetensors"), weights);
    EXPECT_EQ(readFile(ModelStore::modelFolder(model) + "/tok en#1+ü.json"), odd);
}

TEST_F(ModelDownloaderTest, HubEndpointFollowsHFEndpoint) {
    // With no HF_ENDPOINT the public Hugging Face address is used.
    qunsetenv("HF_ENDPOINT");
    EXPECT_EQ(
        ModelDownloader::listingUrl(ModelDownloader::hubEndpoint(), "mlx-community/Qwen3-8B-4bit").toString(),
        "https://huggingface.co/api/models/mlx-community/Qwen3-8B-4bit?blobs=true");
    // toEncoded shows the escaped space as %20.
    EXPECT_EQ(
        ModelDownloader::fileUrl(ModelDownloader::hubEndpoint(), "mlx-community/Qwen3-8B-4bit", "a b.json")
            .toEncoded(),
        "https://huggingface.co/mlx-community/Qwen3-8B-4bit/resolve/main/a%20b.json");

    struct Case {
        QByteArray value;
        QString listing; // empty: refused
    };
    // One or more trailing slashes are trimmed before /api is appended. Schemes other than http
    // and https, a missing scheme and a missing host are refused.
    const QList<Case> cases{
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/api/models/o/m?blobs=true"},
        {"https://mirror.example/", "https://mirror.example/api/models/o/m?blobs=true"},
        {"https://mirror.example/hub//", "https://mirror.example/hub/api/models/o/m?blobs=true"},
        {"ftp://mirror.example", {}},
        {"mirror.example", {}},
        {"http://", {}},
    };
    for (const Case& c : cases) {
        qputenv("HF_ENDPOINT", c.value);
        if (c.listing.isEmpty()) {
            // Refusal is a DownloadError thrown from hubEndpoint itself, before any request.
            EXPECT_THROW(ModelDownloader::hubEndpoint(), DownloadError) << c.value.toStdString();
        } else {
            EXPECT_EQ(ModelDownloader::listingUrl(ModelDownloader::hubEndpoint(), "o/m").toString(),
                      c.listing);
        }
    }
}

// Every way a run can fail ends in `failed` with its text, with no work folder left and the
// installed copy untouched.
TEST_F(ModelDownloaderTest, EveryFailureLeavesTheInstalledCopyAndNoWorkFolder) {
    // The expected texts below are English, so the interface language is set to English while this
    // object lives.
    const test::English english;
    const QByteArray weights = noise(1'200'000, 4);
    const HubFile goodWeights{
        .name = "model.safetensors", .contents = weights, .digest = HubFile::Digest::correct};
    const HubFile config{.name = "config.json", .contents = "{}"};
    // %1 is filled with the status each case expects.
    const QString badStatus = QStringLiteral("The server gave a bad response (HTTP status %1).");

    struct Case {
        const char* name;
        std::function<void(HubServer&)> setUp;
        std::function<void(const QString& message)> check;
        // 60 seconds, long enough that only the stall case, which sets 300 ms, ends by timeout.
        std::chrono::milliseconds stallTimeout = 60s;
    };
    // Builds a check that the failure message equals the given text.
    const auto is = [](QString expected) {
        return [expected](const QString& message) { EXPECT_EQ(message, expected); };
    };
    // Builds a check for a message whose tail carries the parser's own detail.
    const auto startsWith = [](QString expected) {
        return [expected](const QString& message) {
            EXPECT_TRUE(message.startsWith(expected)) << message.toStdString();
        };
    };
    // A fresh HubServer with no routes answers 404, which is how the first case fails.
    const QList<Case> cases{
        {"listing not found", [](HubServer&) {}, is(badStatus.arg(404))},
        {"listing server error",
         [](HubServer& hub) { hub.route(kListingTarget, {.status = 500, .body = "{}"}); },
         is(badStatus.arg(500))},
        {"listing redirected to a missing page",
         [](HubServer& hub) { hub.redirect(kListingTarget, "/gone"); }, is(badStatus.arg(404))},
        {"listing not JSON", [](HubServer& hub) { hub.route(kListingTarget, {.body = "<html>"}); },
         startsWith("The model's file listing cannot be read: not JSON")},
        {"listing without siblings",
         [](HubServer& hub) { hub.route(kListingTarget, {.body = R"({"id": "x"})"}); },
         is("The model's file listing cannot be read: \"siblings\" is missing.")},
        {"listing with a size of the wrong type",
         [](HubServer& hub) {
             // The size is a JSON string, not a number, and the message names the entry by its
             // 1-based position.
             hub.route(kListingTarget, {.body = R"({"siblings": [{"rfilename": "a.json", "size": "2"}]})"});
         },
         is("The model's file listing cannot be read: \"size\" of file 1 of \"siblings\" is not a byte "
            "count.")},
        // A Hub listing is a few kilobytes; a longer answer is cut off, announced or not.
        {"a listing larger than any model's",
         [](HubServer& hub) {
             // 4,100,000 bytes of padding puts the body just past the 4 MB limit.
             hub.route(kListingTarget,
                       {.body = R"({"siblings": [], "padding": ")" + QByteArray(4'100'000, 'x') + R"("})"});
         },
         is("The model's file listing is larger than 4 MB, which no model's listing is.")},
        {"a listing larger than any model's, without a length",
         [](HubServer& hub) {
             // 6,000,000 spaces with no Content-Length, so the limit can only be found while
             // reading.
             hub.route(kListingTarget, {.body = QByteArray(6'000'000, ' '), .sendLength = false});
         },
         is("The model's file listing is larger than 4 MB, which no model's listing is.")},
        // Such a model would be installed and never load.
        {"no weights file",
         [](HubServer& hub) {
             // Only a .safetensors file at the top level counts as weights: one in a subfolder or
             // with a further extension does not.
             serve(hub, {{.name = "config.json", .contents = "{}"},
                         {.name = "tokenizer.json", .contents = "{}"},
                         {.name = "weights/model.safetensors", .contents = "x"},
                         {.name = "model.safetensors.bak", .contents = "x"}});
         },
         is("The model's file listing names no weights file (.safetensors).")},
        {"no file a model needs",
         [](HubServer& hub) {
             // README.md is not a model file, and a weights file in a subfolder is not counted
             // either.
             serve(hub, {{.name = "README.md", .contents = "x"},
                         {.name = "onnx/model.safetensors", .contents = "x"}});
         },
         is("The model's file listing names no file a language model needs.")},
        {"file not found",
         [&](HubServer& hub) {
             serve(hub, {goodWeights, config});
             // Replaces the route serve gave config.json with a bare 404.
             hub.route(fileTarget(kTinyId, "config.json"), {.status = 404});
         },
         is(badStatus.arg(404))},
        {"file redirected to a forbidden page",
         [&](HubServer& hub) {
             serve(hub, {goodWeights});
             // The status of the page the redirect leads to, 403, is the one reported.
             hub.redirect(fileTarget(kTinyId, "model.safetensors"), "/storage/denied");
             hub.route("/storage/denied", {.status = 403, .body = "denied"});
         },
         is(badStatus.arg(403))},
        {"file cut short by the server",
         [&](HubServer& hub) {
             HubFile cut = goodWeights;
             // truncate ends the connection after 500,000 bytes. The check only asks for a message
             // that is not worded as a bad HTTP status.
             cut.response = HubServer::Response{.body = weights, .firstBytes = 500'000, .truncate = true};
             serve(hub, {cut});
         },
         [&](const QString& message) {
             EXPECT_FALSE(message.isEmpty());
             EXPECT_FALSE(message.startsWith("The server gave")) << message.toStdString();
         }},
        {"file stalls",
         [&](HubServer& hub) {
             HubFile held = goodWeights;
             // 1000 bytes, then nothing. With a 300 ms stall timeout the message reports 0.3
             // seconds, and config.json, listed first, has already arrived.
             held.response = HubServer::Response{.body = weights, .firstBytes = 1000};
             serve(hub, {config, held});
         },
         is("The download stalled: nothing arrived for 0.3 seconds."), 300ms},
        {"digest mismatch",
         [&](HubServer& hub) {
             HubFile wrong = goodWeights;
             // The listed digest belongs to other bytes, so hashing the received weights cannot
             // match.
             wrong.digest = HubFile::Digest::wrong;
             serve(hub, {config, wrong});
         },
         is("model.safetensors failed verification")},
        {"digest in capitals",
         [&](HubServer& hub) {
             HubFile upper = goodWeights;
             // The same hash in capitals is expected to fail like a wrong one.
             upper.digest = HubFile::Digest::upperCase;
             serve(hub, {upper, config});
         },
         is("model.safetensors failed verification")},
        {"nothing listens",
         [](HubServer& hub) {
             // Binds a free local port and closes it again, so a connection there is refused.
             QTcpServer probe;
             ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
             const quint16 port = probe.serverPort();
             probe.close();
             Q_UNUSED(hub);
             // The case's own server is left unused; the run is pointed at the closed port.
             qputenv("HF_ENDPOINT", QByteArray("http://127.0.0.1:") + QByteArray::number(port));
         },
         [](const QString& message) { EXPECT_TRUE(message.contains("refused")) << message.toStdString(); }},
        {"HF_ENDPOINT not a web address", [](HubServer&) { qputenv("HF_ENDPOINT", "ftp://127.0.0.1"); },
         is("HF_ENDPOINT is not an http or https address: \"ftp://127.0.0.1\"")},
        // A name with a NUL would be written as "model.safetensors" over the file just verified.
        {"a name holding a NUL",
         [&](HubServer& hub) {
             QByteArray listing = listingJson({goodWeights});
             // Inserts a second sibling before the siblings array's closing bracket. The JSON
             // escape puts a NUL inside its name.
             listing.insert(listing.lastIndexOf(']'), R"(, {"rfilename": "model.safetensors\u0000.json"})");
             hub.route(kListingTarget, {.body = listing});
         },
         is("The model's file listing cannot be read: \"rfilename\" of file 2 of \"siblings\" holds a "
            "control character.")},
        {"a name listed twice, the second time without a digest",
         [&](HubServer& hub) {
             HubFile unchecked = goodWeights;
             unchecked.digest = HubFile::Digest::none;
             unchecked.contents = "unchecked bytes";
             // The second entry repeats the name with other contents and no lfs object.
             hub.route(kListingTarget, {.body = listingJson({goodWeights, unchecked})});
         },
         is("The model's file listing cannot be read: file 2 of \"siblings\" names \"model.safetensors\" "
            "again.")},
        {"a size beyond any disk",
         [](HubServer& hub) {
             // One size alone is past the bound.
             hub.route(kListingTarget,
                       {.body = R"({"siblings": [{"rfilename": "a.json", "size": 2251799813685248}]})"});
         },
         is("The model's file listing cannot be read: \"size\" of file 1 of \"siblings\" is larger than any "
            "disk.")},
        {"sizes that add up beyond any disk",
         [](HubServer& hub) {
             // Each size here stays within the single-file bound; only their sum is expected to
             // fail.
             QByteArray files;
             for (int i = 0; i < 3; ++i)
                 files += QByteArray(i ? "," : "") + R"({"rfilename": "part)" + QByteArray::number(i) +
                          R"(.safetensors", "lfs": {"size": 562949953421312}})";
             hub.route(kListingTarget, {.body = R"({"siblings": [)" + files + "]}"});
         },
         is("The model's file listing cannot be read: the files add up to more than any disk holds.")},
        {"a redirect loop",
         [&](HubServer& hub) {
             serve(hub, {goodWeights, {.name = "config.json", .contents = "{}"}});
             // config.json redirects to /loop, which redirects to itself.
             hub.redirect(fileTarget(kTinyId, "config.json"), "/loop");
             hub.redirect("/loop", "/loop");
         },
         [](const QString& message) {
             EXPECT_TRUE(message.contains("redirect", Qt::CaseInsensitive)) << message.toStdString();
             EXPECT_FALSE(message.startsWith("The server gave")) << message.toStdString();
         }},
        // Without a length or a digest only the listed size tells a cut-off body from the file.
        {"a body cut short, without a length or a digest",
         [&](HubServer& hub) {
             serve(hub, {goodWeights, config});
             // Listed size 2 for "{}", body of one byte, no Content-Length and no digest.
             hub.route(fileTarget(kTinyId, "config.json"), {.body = "{", .sendLength = false});
         },
         is("config.json failed verification")},
        {"a body longer than listed, without a length",
         [&](HubServer& hub) {
             serve(hub, {goodWeights, config});
             // Five bytes against a listed size of 2.
             hub.route(fileTarget(kTinyId, "config.json"), {.body = "{}   ", .sendLength = false});
         },
         is("config.json failed verification")},
        {"a body whose length differs from the listing",
         [&](HubServer& hub) {
             serve(hub, {goodWeights, config});
             // Three bytes, announced as 3, against a listed size of 2.
             hub.route(fileTarget(kTinyId, "config.json"), {.body = "{ }"});
         },
         is("config.json failed verification")},
        // A server that never stops sending is cut off once it passes the listed size, without
        // waiting for the rest.
        {"a body that goes on and on",
         [&](HubServer& hub) {
             serve(hub, {goodWeights, config});
             // 6,000,000 bytes, 5,000,000 sent before the hold and no length. The listed size is
             // 2, so the run must fail inside the first 5 MB, since the hold is only released
             // after the checks.
             hub.route(fileTarget(kTinyId, "config.json"),
                       {.body = noise(6'000'000, 13), .firstBytes = 5'000'000, .sendLength = false});
         },
         is("config.json failed verification")},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty models folder with only the old copy, and uses its own
        // server.
        clearModels();
        installOldCopy();
        HubServer hub;
        pointAt(hub);
        c.setUp(hub);

        ModelDownloader downloader;
        // Most cases keep 60 seconds; the stall case shortens it.
        downloader.setStallTimeout(c.stallTimeout);
        downloader.start(model);
        finish(downloader);

        EXPECT_EQ(downloader.phase().kind, Kind::failed);
        c.check(downloader.phase().message);
        EXPECT_FALSE(QFileInfo::exists(ModelStore::workFolder(model)));
        expectOldCopyIntact();
        // Releases any response still held before the case's server goes out of scope.
        hub.release();
    }
}

// The Hub's storage is reached over HTTPS; a redirect down to plain HTTP is refused with the
// network layer's own reason, not as a bad status.
TEST_F(ModelDownloaderTest, ARedirectFromHttpsDownToHttpIsRefusedForWhatItIs) {
    // The expected texts are English.
    const test::English english;
    // Lets the run trust the local HTTPS server's certificate while this object lives.
    const test::TrustLocalCertificate trust;
    HubServer secure(HubServer::Scheme::https);
    pointAt(secure);
    serve(secure,
          {{.name = "config.json", .contents = "{}"}, {.name = "model.safetensors", .contents = "w"}});
    // The plain server serves the same files, so a redirect that was followed would have found
    // config.json.
    serve(server,
          {{.name = "config.json", .contents = "{}"}, {.name = "model.safetensors", .contents = "w"}});
    // An absolute http address, one step down from the https server the run started on.
    secure.redirect(fileTarget(kTinyId, "config.json"),
                    (server.endpoint() + "/test-org/Tiny-Model/resolve/main/config.json").toUtf8());
    installOldCopy();

    ModelDownloader downloader;
    downloader.start(model);
    finish(downloader);

    ASSERT_EQ(downloader.phase().kind, Kind::failed);
    const QString message = downloader.phase().message;
    EXPECT_TRUE(message.contains("redirect", Qt::CaseInsensitive)) << message.toStdString();
    EXPECT_FALSE(message.startsWith("The server gave")) << message.toStdString();
    EXPECT_TRUE(secure.received(kListingTarget)); // the secure server itself was trusted
    // The plain server was never asked, so the redirect was stopped before it was followed.
    EXPECT_FALSE(server.received(fileTarget(kTinyId, "config.json")));
    expectOldCopyIntact();
}

// Two downloaders of one model (the wizard's and the settings window's) share its work folder.
// While one runs, the other fails at once and touches nothing; once the first has ended, however
// it ended, the other downloads the model. A cancelled run still clearing its files is waited for.
TEST_F(ModelDownloaderTest, TwoDownloadersOfOneModelNeverTouchEachOthersFiles) {
    const test::English english;
    const QByteArray weights = noise(2'000'000, 14);
    enum class FirstEnds { done, failed, cancelled };
    struct Case {
        const char* name;
        FirstEnds ending;
    };
    const Case cases[] = {
        {"the first run completes", FirstEnds::done},
        {"the first run fails", FirstEnds::failed},
        {"the first run is cancelled", FirstEnds::cancelled},
    };
    const QString busy = QStringLiteral("This model is already being downloaded: \"test-org/Tiny-Model\".");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearModels();
        HubServer hub;
        pointAt(hub);
        const HubFile config{.name = "config.json", .contents = R"({"first": 1})"};
        // In the failed case the digest is wrong, so the first run fails only after its held part
        // is released and hashed.
        HubFile held{.name = "model.safetensors",
                     .contents = weights,
                     .digest =
                         c.ending == FirstEnds::failed ? HubFile::Digest::wrong : HubFile::Digest::correct,
                     .response = HubServer::Response{.body = weights, .firstBytes = 600'000}};
        serve(hub, {config, held});

        ModelDownloader first;
        ModelDownloader second;
        first.start(model);
        // 0.6 MB means config.json has arrived and the weights are held after 600,000 bytes.
        ASSERT_TRUE(waitUntil([&] { return first.receivedMB() >= 0.6; }));

        // The second start comes while the first run is still in its download.
        second.start(model);
        finish(second);
        EXPECT_EQ(second.phase(), Phase::failed(busy));
        EXPECT_EQ(first.phase(), Phase{Kind::downloading});
        // The first run's files are where it left them.
        EXPECT_EQ(readFile(ModelStore::workFolder(model) + "/config.json"), R"({"first": 1})");
        // The work folder holds the first run's partial weights, exactly the 600,000 bytes sent.
        EXPECT_EQ(QFileInfo(ModelStore::workFolder(model) + "/model.safetensors").size(), 600'000);

        // The next file requests are served whole.
        held.response.reset();
        held.digest = HubFile::Digest::correct;
        switch (c.ending) {
        case FirstEnds::done:
        case FirstEnds::failed:
            hub.release();
            finish(first);
            EXPECT_EQ(first.phase().kind, c.ending == FirstEnds::done ? Kind::done : Kind::failed);
            EXPECT_EQ(ModelStore::isInstalled(model), c.ending == FirstEnds::done);
            // Routed again only after the first run has ended, so the second run gets the whole
            // weights with a correct digest.
            serve(hub, {config, held});
            second.start(model);
            break;
        case FirstEnds::cancelled:
            // The whole weights are routed before cancelling; the first run's held request is not
            // released here.
            serve(hub, {config, held});
            first.cancel();
            second.start(model); // while the first is still clearing its files
            // The cancelled run is still busy, so the second start must not fail as busy and must
            // end done.
            EXPECT_TRUE(first.isBusy());
            break;
        }
        finish(second);
        finish(first);
        EXPECT_EQ(second.phase(), Phase{Kind::done});
        // Each first run keeps its own ending; none is overwritten by the second run's success.
        EXPECT_EQ(first.phase().kind, c.ending == FirstEnds::done     ? Kind::done
                                      : c.ending == FirstEnds::failed ? Kind::failed
                                                                      : Kind::cancelled);
        EXPECT_TRUE(ModelStore::isInstalled(model));
        EXPECT_EQ(readFile(ModelStore::modelFolder(model) + "/model.safetensors"), weights);
        EXPECT_FALSE(QFileInfo::exists(ModelStore::workFolder(model)));
        hub.release();
    }
}

TEST_F(ModelDownloaderTest, DownloadersOfDifferentModelsRunSideBySide) {
    const LocalModel other = testModel(QStringLiteral("test-org/Other-Model"));
    const QByteArray weights = noise(1'500'000, 15);
    const QList<HubFile> files{{.name = "model.safetensors",
                                .contents = weights,
                                .digest = HubFile::Digest::correct,
                                .response = HubServer::Response{.body = weights, .firstBytes = 500'000}}};
    serve(server, files);
    // The same held file is served under a second model id on the same server.
    serve(server, files, other.id);

    ModelDownloader first;
    ModelDownloader second;
    first.start(model);
    second.start(other);
    // Both runs are held at 500,000 bytes before release, which can happen only if they run at the
    // same time.
    ASSERT_TRUE(waitUntil([&] { return first.receivedMB() >= 0.5 && second.receivedMB() >= 0.5; }));
    server.release();
    finish(first);
    finish(second);
    EXPECT_EQ(first.phase(), Phase{Kind::done});
    EXPECT_EQ(second.phase(), Phase{Kind::done});
    EXPECT_TRUE(ModelStore::isInstalled(model));
    EXPECT_TRUE(ModelStore::isInstalled(other));
}

// A file the listing gives no size for (and no digest) could be anything; the catalogue's
// estimate of the whole model bounds it, and all such files together, so a server that never stops
// cannot fill the disk and have the result installed.
TEST_F(ModelDownloaderTest, FilesWithoutASizeAreBoundedByTheModelsEstimate) {
    const test::English english;
    LocalModel small = testModel();
    // A 1 MB estimate bounds the unsized files of every case.
    small.downloadMB = 1;
    // Sized, 300,000 bytes, with a digest, so it is checked by size and hash rather than the
    // estimate.
    const HubFile weights{
        .name = "model.safetensors", .contents = noise(300'000, 20), .digest = HubFile::Digest::correct};
    struct Case {
        const char* name;
        QList<HubFile> files;
        bool sendLength;
        QString failure; // empty: installed
    };
    // The bound counts only unsized files. Two of 600,000 bytes pass it at 1,200,000, so the
    // second is named. Two of 500,000 add up to exactly 1,000,000, which is not beyond 1 MB, so
    // with the sized 300,000-byte weights the model installs at 1.3 MB.
    const QList<Case> cases{
        {"one file beyond the estimate",
         {weights, {.name = "config.json", .contents = noise(1'500'000, 21), .sized = false}},
         false,
         "config.json is larger than the whole model should be (1 MB); the download was stopped."},
        {"one file beyond the estimate, its length announced",
         {weights, {.name = "config.json", .contents = noise(1'500'000, 21), .sized = false}},
         true,
         "config.json is larger than the whole model should be (1 MB); the download was stopped."},
        {"two files beyond it together",
         {{.name = "a.json", .contents = noise(600'000, 22), .sized = false},
          weights,
          {.name = "b.json", .contents = noise(600'000, 23), .sized = false}},
         false,
         "b.json is larger than the whole model should be (1 MB); the download was stopped."},
        {"files within it",
         {{.name = "a.json", .contents = noise(500'000, 24), .sized = false},
          weights,
          {.name = "b.json", .contents = noise(500'000, 25), .sized = false}},
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearModels();
        installOldCopy(small);
        HubServer hub;
        pointAt(hub);
        QList<HubFile> files = c.files;
        // Unsized files get a response that sends or withholds Content-Length per case; sized
        // files keep a plain response.
        for (HubFile& file : files) {
            if (!file.sized)
                file.response = HubServer::Response{.body = file.contents, .sendLength = c.sendLength};
        }
        serve(hub, files);

        ModelDownloader downloader;
        downloader.start(small);
        finish(downloader);
        // Success or failure, no work folder is left.
        EXPECT_FALSE(QFileInfo::exists(ModelStore::workFolder(small)));
        if (c.failure.isEmpty()) {
            EXPECT_EQ(downloader.phase(), Phase{Kind::done});
            for (const HubFile& file : files)
                EXPECT_EQ(readFile(ModelStore::modelFolder(small) + "/" + file.name), file.contents);
        } else {
            EXPECT_EQ(downloader.phase(), Phase::failed(c.failure));
            expectOldCopyIntact(small);
        }
    }
}

// Every message of the downloader is written in the interface's language; what went wrong on the
// network is said in a plain sentence, the network layer's own words after it.
TEST_F(ModelDownloaderTest, FailuresAreToldInTheInterfacesLanguage) {
    struct Case {
        const char* name;
        std::function<void(HubServer&)> setUp;
        QString chinese;
        QString english;
    };
    // The probe is destroyed on return, which closes the port, so a connection to it is refused.
    const auto refusedPort = [] {
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        return probe.serverPort();
    };
    // Each network message is a plain sentence followed by the network layer's own text in
    // parentheses.
    const QList<Case> cases{
        {"listing not found", [](HubServer&) {}, "伺服器的回應有誤（HTTP 狀態碼 404）。",
         "The server gave a bad response (HTTP status 404)."},
        {"nothing listens",
         [&](HubServer&) {
             qputenv("HF_ENDPOINT", QByteArray("http://127.0.0.1:") + QByteArray::number(refusedPort()));
         },
         "伺服器拒絕連線（Connection refused）", "The server refused the connection (Connection refused)"},
        {"listing unreadable", [](HubServer& hub) { hub.route(kListingTarget, {.body = R"({"id": "x"})"}); },
         "看不懂模型的檔案清單：\"siblings\" is missing。",
         "The model's file listing cannot be read: \"siblings\" is missing."},
        {"no weights", [](HubServer& hub) { serve(hub, {{.name = "config.json", .contents = "{}"}}); },
         "模型的檔案清單裡沒有權重檔（.safetensors）。",
         "The model's file listing names no weights file (.safetensors)."},
        {"a listing too large",
         [](HubServer& hub) { hub.route(kListingTarget, {.body = QByteArray(4'100'000, ' ')}); },
         "模型的檔案清單超過 4 MB，不像是模型的檔案清單。",
         "The model's file listing is larger than 4 MB, which no model's listing is."},
        {"a file without a size beyond the estimate",
         [](HubServer& hub) {
             serve(hub, {{.name = "model.safetensors", .contents = noise(7'500'000, 26), .sized = false}});
         },
         "model.safetensors 比整個模型預估的 7 MB 還大，已停止下載。",
         "model.safetensors is larger than the whole model should be (7 MB); the download was stopped."},
        {"HF_ENDPOINT not a web address", [](HubServer&) { qputenv("HF_ENDPOINT", "ftp://x"); },
         "HF_ENDPOINT 不是 http 或 https 網址：「ftp://x」",
         "HF_ENDPOINT is not an http or https address: \"ftp://x\""},
    };
    for (const Case& c : cases) {
        // Each case runs in Chinese first, then in English.
        for (const bool english : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (english ? ", English" : ", Chinese"));
            // Sets the preferred languages for this iteration only.
            const test::ScopedLanguages language(
                {english ? QStringLiteral("en-US") : QStringLiteral("zh-Hant-TW")});
            clearModels();
            HubServer hub;
            pointAt(hub);
            c.setUp(hub);
            ModelDownloader downloader;
            downloader.start(model);
            finish(downloader);
            EXPECT_EQ(downloader.phase(), Phase::failed(english ? c.english : c.chinese));
        }
    }
}

TEST(ModelDownloaderMessages, NetworkFailuresArePlainSentencesWithTheirDetail) {
    using Error = QNetworkReply::NetworkError;
    struct Case {
        Error error;
        const char* chinese;
        const char* english;
    };
    // Several errors share one text: the three no-connection errors, and the two redirect errors.
    // ProxyNotFoundError and ProtocolFailure share the general text.
    const Case cases[] = {
        {Error::HostNotFoundError, "找不到伺服器（d）", "The server could not be found (d)"},
        {Error::ConnectionRefusedError, "伺服器拒絕連線（d）", "The server refused the connection (d)"},
        {Error::TimeoutError, "連線逾時（d）", "The connection timed out (d)"},
        {Error::SslHandshakeFailedError, "伺服器的憑證有問題（d）",
         "There is a problem with the server's certificate (d)"},
        {Error::RemoteHostClosedError, "連線中斷了（d）", "The connection was cut off (d)"},
        {Error::UnknownNetworkError, "沒有網路連線（d）", "No network connection (d)"},
        {Error::TemporaryNetworkFailureError, "沒有網路連線（d）", "No network connection (d)"},
        {Error::NetworkSessionFailedError, "沒有網路連線（d）", "No network connection (d)"},
        {Error::TooManyRedirectsError, "伺服器的轉址不安全或轉不完（d）",
         "The server's redirect was unsafe or endless (d)"},
        {Error::InsecureRedirectError, "伺服器的轉址不安全或轉不完（d）",
         "The server's redirect was unsafe or endless (d)"},
        {Error::ProxyNotFoundError, "網路出了問題（d）", "A network error occurred (d)"},
        {Error::ProtocolFailure, "網路出了問題（d）", "A network error occurred (d)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.error));
        {
            const test::Chinese chinese;
            // "d" stands in for the network layer's detail and shows where it lands.
            EXPECT_EQ(detail::networkFailureText(c.error, "d"), QString::fromUtf8(c.chinese));
        }
        const test::English english;
        EXPECT_EQ(detail::networkFailureText(c.error, "d"), QString::fromUtf8(c.english));
    }
}

TEST_F(ModelDownloaderTest, TheVerificationFailureFollowsTheInterfaceLanguage) {
    test::English english;
    // A listing whose only file is a .safetensors weights file, given a digest of other bytes.
    serve(server, {{.name = "weights.safetensors", .contents = "abc", .digest = HubFile::Digest::wrong}});
    ModelDownloader downloader;
    downloader.start(model);
    finish(downloader);
    EXPECT_EQ(downloader.phase(), Phase::failed("weights.safetensors failed verification"));
}

TEST_F(ModelDownloaderTest, AWorkFolderThatCannotBeCreatedFailsTheRun) {
    const test::English english;
    // A file where the models folder should be, so the work folder under it cannot be created.
    // TearDown's clearModels removes it.
    writeFile(Paths::modelsFolder(), "a file in the way");
    serve(server,
          {{.name = "config.json", .contents = "{}"}, {.name = "model.safetensors", .contents = "w"}});
    ModelDownloader downloader;
    downloader.start(model);
    finish(downloader);
    EXPECT_EQ(downloader.phase().kind, Kind::failed);
    EXPECT_TRUE(
        downloader.phase().message.startsWith("Cannot create the folder \"" + ModelStore::workFolder(model)))
        << downloader.phase().message.toStdString();
    // The file in the way is left as it was.
    EXPECT_EQ(readFile(Paths::modelsFolder()), "a file in the way");
}

// Cancelling ends in `cancelled` at once and, once the run has noticed, with no work folder and
// the installed copy untouched, wherever the run was.
TEST_F(ModelDownloaderTest, CancellingAtAnyPointLeavesTheInstalledCopy) {
    const QByteArray weights = noise(3'000'000, 5);
    const QByteArray second = noise(200'000, 6);

    struct Case {
        const char* name;
        std::function<void(HubServer&)> setUp;
        // Cancels the downloader once the run has reached the point under test.
        std::function<void(ModelDownloader&, HubServer&)> cancelAtThePoint;
        QList<QByteArray> neverRequested;
    };
    const QList<Case> cases{
        {"during the listing",
         [&](HubServer& hub) {
             serve(hub, {{.name = "config.json", .contents = "{}"}});
             // firstBytes 0 holds the whole listing, so the run is still reading it when
             // cancelled.
             hub.route(kListingTarget,
                       {.body = listingJson({{.name = "config.json", .contents = "{}"}}), .firstBytes = 0});
         },
         [](ModelDownloader& d, HubServer& hub) {
             // Cancel only once the request has reached the server.
             ASSERT_TRUE(waitUntil([&] { return hub.received(kListingTarget); }));
             d.cancel();
         },
         {fileTarget(kTinyId, "config.json")}},
        {"during a file",
         [&](HubServer& hub) {
             serve(hub, {{.name = "model.safetensors",
                          .contents = weights,
                          .digest = HubFile::Digest::correct,
                          .response = HubServer::Response{.body = weights, .firstBytes = 1'000'000}},
                         {.name = "config.json", .contents = "{}"}});
         },
         [](ModelDownloader& d, HubServer&) {
             // Cancel while the weights are held after 1,000,000 bytes; config.json comes after
             // them and is never requested.
             ASSERT_TRUE(waitUntil([&] { return d.receivedMB() > 0; }));
             EXPECT_EQ(d.phase(), Phase{Kind::downloading});
             EXPECT_TRUE(QFileInfo::exists(ModelStore::workFolder(testModel())));
             d.cancel();
         },
         {fileTarget(kTinyId, "config.json")}},
        {"while hashing a file before the last",
         [&](HubServer& hub) {
             serve(hub,
                   {{.name = "model.safetensors", .contents = weights, .digest = HubFile::Digest::correct},
                    {.name = "second.safetensors", .contents = second, .digest = HubFile::Digest::correct}});
         },
         [](ModelDownloader& d, HubServer&) {
             // Cancels inside the phaseChanged handler as soon as verifying is published.
             // Cancelling while the first file is hashed means second.safetensors is never
             // requested.
             QObject::connect(&d, &ModelDownloader::phaseChanged, &d, [&d] {
                 if (d.phase() == Phase{Kind::verifying})
                     d.cancel();
             });
         },
         {fileTarget(kTinyId, "second.safetensors")}},
        {"while hashing the last file",
         [&](HubServer& hub) {
             serve(hub,
                   {{.name = "config.json", .contents = "{}"},
                    {.name = "model.safetensors", .contents = weights, .digest = HubFile::Digest::correct}});
         },
         [](ModelDownloader& d, HubServer&) {
             // The hash is of the last file, so every file has been requested and nothing is
             // listed as never requested.
             QObject::connect(&d, &ModelDownloader::phaseChanged, &d, [&d] {
                 if (d.phase() == Phase{Kind::verifying})
                     d.cancel();
             });
         },
         {}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearModels();
        installOldCopy();
        HubServer hub;
        pointAt(hub);
        c.setUp(hub);

        ModelDownloader downloader;
        Recorder recorder(downloader);
        downloader.start(model);
        c.cancelAtThePoint(downloader, hub);
        // cancelled must be recorded first; finish then waits for the clean-up to end.
        ASSERT_TRUE(waitUntil([&] { return recorder.phases.contains(Phase{Kind::cancelled}); }));
        finish(downloader);

        EXPECT_EQ(downloader.phase(), Phase{Kind::cancelled});
        EXPECT_EQ(recorder.phases.last(), Phase{Kind::cancelled}); // nothing after the cancellation
        EXPECT_FALSE(QFileInfo::exists(ModelStore::workFolder(model)));
        expectOldCopyIntact();
        for (const QByteArray& target : c.neverRequested)
            EXPECT_FALSE(hub.received(target)) << target.toStdString();
        hub.release();
    }
}

TEST_F(ModelDownloaderTest, DestroyingTheDownloaderCancelsItsRun) {
    const QByteArray weights = noise(2'000'000, 7);
    serve(server, {{.name = "model.safetensors",
                    .contents = weights,
                    .response = HubServer::Response{.body = weights, .firstBytes = 500'000}}});
    // Held on the heap so the test can destroy it in the middle of a file.
    auto downloader = std::make_unique<ModelDownloader>();
    downloader->start(model);
    ASSERT_TRUE(waitUntil([&] { return downloader->receivedMB() > 0; }));
    // The weights are held after 500,000 bytes when the downloader goes.
    downloader.reset();
    // The clean-up may come after destruction, so the test polls for the folder to go.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(ModelStore::workFolder(model)); }));
    EXPECT_FALSE(ModelStore::isInstalled(model));
}

TEST_F(ModelDownloaderTest, TheInstalledCopyIsReplacedOnlyByACompleteNewOne) {
    installOldCopy();
    const QByteArray weights = noise(2'000'000, 8);
    serve(server, {{.name = "config.json", .contents = R"({"new": 1})"},
                   {.name = "model.safetensors",
                    .contents = weights,
                    .digest = HubFile::Digest::correct,
                    .response = HubServer::Response{.body = weights, .firstBytes = 700'000}}});

    ModelDownloader downloader;
    downloader.start(model);
    // config.json is 10 bytes, so held weights of 700,000 bytes give receivedMB of 0.70001, past
    // 0.7.
    ASSERT_TRUE(waitUntil([&] { return downloader.receivedMB() > 0.7; }));
    // Half-way: the new files collect in the work folder; the old copy is still the installed one.
    EXPECT_EQ(readFile(ModelStore::workFolder(model) + "/config.json"), R"({"new": 1})");
    expectOldCopyIntact();

    server.release();
    finish(downloader);
    EXPECT_EQ(downloader.phase(), Phase{Kind::done});
    EXPECT_TRUE(ModelStore::isInstalled(model));
    const QDir folder(ModelStore::modelFolder(model));
    // old.json is gone: the new copy replaces the whole folder rather than merging into it.
    EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{".complete", "config.json", "model.safetensors"}));
    EXPECT_EQ(readFile(folder.filePath("model.safetensors")), weights);
    EXPECT_FALSE(QFileInfo::exists(ModelStore::workFolder(model)));
}

// A start during a run replaces it; the replaced run's clean-up never reaches the new run's work
// folder or phase, whether the new run is for the same model or another, and whether the old run
// was receiving a file or hashing one.
TEST_F(ModelDownloaderTest, StartingAgainReplacesTheRunningDownload) {
    const QByteArray weights = noise(2'000'000, 9);
    // Big enough that hashing it takes a while.
    const QByteArray hugeWeights = noise(3 * SHA::chunkBytes, 12);
    struct Case {
        const char* name;
        QString nextId;
        bool whileHashing;
    };
    const QList<Case> cases{
        {"same model, during a file", kTinyId, false},
        {"another model, during a file", QStringLiteral("test-org/Other-Model"), false},
        {"same model, while hashing", kTinyId, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearModels();
        HubServer hub;
        pointAt(hub);
        // Only the hashing case serves the large weights, whole, so the first run reaches
        // verifying.
        const QByteArray& first = c.whileHashing ? hugeWeights : weights;
        const QList<HubFile> files{
            {.name = "model.safetensors", .contents = weights, .digest = HubFile::Digest::correct},
            {.name = "config.json", .contents = "{}"}};
        HubFile firstWeights{
            .name = "model.safetensors", .contents = first, .digest = HubFile::Digest::correct};
        // In the receiving cases the first weights are held after 600,000 bytes.
        if (!c.whileHashing)
            firstWeights.response = HubServer::Response{.body = first, .firstBytes = 600'000};
        serve(hub, {firstWeights, files[1]});

        ModelDownloader downloader;
        Recorder recorder(downloader);
        const LocalModel next = testModel(c.nextId);
        bool restarted = false;
        // Re-routes the files, whole and with correct digests, under the next model id, forgets
        // all that was recorded, and starts the next run.
        const auto restart = [&] {
            // The second request of each file is served whole.
            serve(hub, files, c.nextId);
            recorder.clear();
            restarted = true;
            downloader.start(next);
        };
        if (c.whileHashing) {
            // Restarts once, from the event loop after verifying is published, not inside the
            // signal. The restarted flag stops the new run's own verifying from restarting again.
            QObject::connect(&downloader, &ModelDownloader::phaseChanged, &downloader, [&] {
                if (!restarted && downloader.phase() == Phase{Kind::verifying})
                    QTimer::singleShot(0, &downloader, restart); // once the hashing has begun
            });
        }
        downloader.start(model);
        if (!c.whileHashing) {
            ASSERT_TRUE(waitUntil([&] { return downloader.receivedMB() >= 0.6; }));
            restart();
        }
        // In the hashing case the restart only comes from the event loop, so wait for it before
        // finishing.
        ASSERT_TRUE(waitUntil([&] { return restarted; }));
        finish(downloader);

        EXPECT_EQ(downloader.phase(), Phase{Kind::done});
        EXPECT_EQ(
            recorder.phases,
            (QList<Phase>{
                {Kind::listing}, {Kind::downloading}, {Kind::verifying}, {Kind::downloading}, {Kind::done}}));
        EXPECT_EQ(recorder.received.first(), 0);
        // 2,000,000 bytes of weights plus 2 of config.json: 2.000002 MB.
        EXPECT_DOUBLE_EQ(downloader.receivedMB(), double(weights.size() + 2) / 1e6);
        EXPECT_TRUE(ModelStore::isInstalled(next));
        EXPECT_EQ(readFile(ModelStore::modelFolder(next) + "/model.safetensors"), weights);
        // Neither the replaced run's work folder nor the new one's is left.
        EXPECT_FALSE(QFileInfo::exists(ModelStore::workFolder(model)));
        EXPECT_FALSE(QFileInfo::exists(ModelStore::workFolder(next)));
        if (next.id != model.id) {
            EXPECT_FALSE(ModelStore::isInstalled(model));
        }
        hub.release();
    }
}

TEST_F(ModelDownloaderTest, FractionStaysWithinZeroAndOne) {
    // No sizes in the listing: the total is 0 and so is the fraction, however much arrives.
    serve(server, {{.name = "model.safetensors", .contents = noise(600'000, 10), .sized = false}});
    {
        ModelDownloader downloader;
        Recorder recorder(downloader);
        downloader.start(model);
        finish(downloader);
        EXPECT_EQ(downloader.phase(), Phase{Kind::done});
        EXPECT_EQ(downloader.totalMB(), 0);
        EXPECT_TRUE(std::any_of(recorder.received.begin(), recorder.received.end(),
                                [](double mb) { return mb > 0; }));
        // Every fraction recorded along the way, not only the last, stayed at 0.
        EXPECT_TRUE(std::all_of(recorder.fractions.begin(), recorder.fractions.end(),
                                [](double f) { return f == 0; }));
    }

    // More arrives than the listing announced, in a file it gives no size for: the fraction stops
    // at 1.
    const QByteArray big = noise(900'000, 11);
    // Only config.json is sized: 1000 bytes, so the total is 0.001 MB.
    server.route(kListingTarget, {.body = R"({"siblings": [{"rfilename": "config.json", "size": 1000},)"
                                          R"( {"rfilename": "model.safetensors"}]})"});
    server.route(fileTarget(kTinyId, "config.json"), {.body = QByteArray(1000, ' ')});
    server.route(fileTarget(kTinyId, "model.safetensors"), {.body = big});
    ModelDownloader downloader;
    Recorder recorder(downloader);
    downloader.start(model);
    finish(downloader);
    EXPECT_EQ(downloader.phase(), Phase{Kind::done});
    EXPECT_EQ(downloader.totalMB(), 0.001);
    EXPECT_GT(*std::max_element(recorder.received.begin(), recorder.received.end()), 0.001);
    // Progress passes the 0.001 MB total, but the fraction never goes above 1.
    EXPECT_EQ(*std::max_element(recorder.fractions.begin(), recorder.fractions.end()), 1.0);
    EXPECT_EQ(downloader.fraction(), 1.0);
}

} // namespace
