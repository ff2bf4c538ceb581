// Every step of the wizard drawn in both languages, each content of the download step included:
// every piece stays inside the frame, clear of the padding. With VESK_UI_RENDER_DIR set the steps
// are also kept as pictures to look at. (The catalogue's model notes keep the language in which
// the process first read the catalogue: run one language's test alone to see its pictures whole.)
#include "Rendering.h"
#include "WizardFixture.h"
#include "core/ModelCatalog.h"
#include "support/Languages.h"
#include "ui/wizard/BrainStep.h"
#include "ui/wizard/CheckRow.h"
#include "ui/wizard/CheckUpStep.h"
#include "ui/wizard/DownloadStep.h"
#include "ui/wizard/FinishStep.h"
#include "ui/wizard/PlainButton.h"
#include "ui/wizard/PrimaryButton.h"
#include "ui/wizard/ProtectStep.h"
#include "ui/wizard/StepStack.h"
#include "ui/wizard/WelcomeStep.h"

#include <QAbstractScrollArea>
#include <QFileInfo>
#include <QPainter>

namespace marlek {
namespace {

using test::WizardTest;
using Kind = ModelDownloader::Phase::Kind;

// Apps with icons of their own, as installed apps have: a coloured tile with the name's first letter.
class IconWorkspace : public test::FakeWorkspace {
public:
    QIcon iconForFile(const QString& path) override {
        QPixmap tile(64, 64);
        tile.fill(Qt::transparent);
        QPainter painter(&tile);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor::fromHsv(int(qHash(path) % 360), 150, 200));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(4, 4, 56, 56), 12, 12);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setPixelSize(34);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRectF(0, 0, 64, 64), Qt::AlignCenter, QFileInfo(path).baseName().left(1).toUpper());
        return QIcon(tile);
    }
};

class OnboardingLookTest : public WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        workspace = std::make_shared<IconWorkspace>();
        Workspace::setShared(workspace);
    }
    RunningApplication addInstalledApp(const QString& bundleID, const QString& name) {
        return addApp(bundleID, name,
                      {.bundleLocation = QStringLiteral("/usr/share/applications/") + name + ".desktop"});
    }

    // Every visible piece of the page lies inside the frame less its padding at the sides and
    // below (what scrolls is checked against its scroll area instead).
    void expectInsideFrame(const QString& what) {
        SCOPED_TRACE(what.toStdString());
        test::expectEveryPieceInside(*view, *view->page(), view->rect().adjusted(28, 0, -28, -28));
    }
    void look(const QString& name) {
        settle();
        expectInsideFrame(name);
        keep(QStringLiteral("wizard-") + name + m_suffix);
    }

    void walk(const QString& suffix) {
        m_suffix = suffix;
        const LocalModel medium = ModelCatalog::medium();
        // 45.7% of the model arrives before the test lets the rest go.
        test::FakeHub hub(medium, 999'978, 456'978);
        addInstalledApp(QStringLiteral("org.gnome.Terminal"), QStringLiteral("Terminal"));
        const qint32 obs =
            addInstalledApp(QStringLiteral("com.obsproject.Studio"), QStringLiteral("OBS Studio"))
                .processIdentifier;
        addInstalledApp(QStringLiteral("firefox-esr"), QStringLiteral("Firefox"));
        addInstalledApp(QStringLiteral("org.keepassxc.KeePassXC"), QStringLiteral("KeePassXC"));
        addApp(QStringLiteral("org.example.Unpackaged"), QStringLiteral("Unpackaged tool"));
        setRecording({obs});
        make();
        look(QStringLiteral("0-welcome"));
        page<WelcomeStep>().button()->click();
        clock->advance(std::chrono::milliseconds(700));
        look(QStringLiteral("1-scanning"));
        clock->advance(std::chrono::milliseconds(700));
        look(QStringLiteral("1-report"));
        page<CheckUpStep>().button()->click();
        look(QStringLiteral("2-brain"));
        page<BrainStep>().consentBox()->click();
        look(QStringLiteral("2-brain-consent"));
        page<BrainStep>().button()->click();
        ASSERT_TRUE(test::waitUntil([&] { return view->downloader().receivedMB() >= hub.heldMB(); }));
        look(QStringLiteral("3-downloading"));
        page<DownloadStep>().primaryButton()->click();
        look(QStringLiteral("4-protect"));
        page<ProtectStep>().button()->click();
        look(QStringLiteral("5-finish-downloading"));
        hub.release();
        ASSERT_TRUE(test::waitUntil([&] { return view->downloader().phase().kind == Kind::done; }));
        look(QStringLiteral("5-finish"));
        reset();

        // A PC of 24 GB with memory of ordinary speed: the check-up's measurement finds the 4B and the
        // 8B too slow for a press, and the 1.7B is recommended.
        setMachine(test::machine(true, 24));
        setPressSeconds(test::slowPCSeconds());
        make();
        reachEngineChoice();
        look(QStringLiteral("2-brain-slow-pc"));
        reset();
        setPressSeconds({});

        // The download step's other contents, on a machine without room for the bigger models.
        setMachine(test::machine(true, 8));
        make();
        reachEngineChoice();
        const LocalModel small = ModelCatalog::small();
        test::FakeHub smallHub(small, 1000);
        page<BrainStep>().consentBox()->click();
        page<BrainStep>().button()->click();
        ASSERT_TRUE(test::waitUntil([&] { return view->downloader().phase().kind == Kind::done; }));
        look(QStringLiteral("3-done"));
        view->retryDownload();
        page<DownloadStep>().buttons().first()->click();
        look(QStringLiteral("3-cancelled"));
        smallHub.failListing(500);
        page<DownloadStep>().buttons().first()->click();
        ASSERT_TRUE(test::waitUntil([&] { return view->downloader().phase().kind == Kind::failed; }));
        look(QStringLiteral("3-failed"));
        reset();

        // A machine the local models do not suit, without the system's model.
        setMachine(test::machine(false, 4));
        make();
        reachEngineChoice();
        look(QStringLiteral("2-brain-rules"));
        reset();
    }

    void reset() {
        view.reset();
        model.reset();
        clock->settle();
    }

    QString m_suffix;
};

TEST_F(OnboardingLookTest, EveryStepFitsTheFrameInChinese) {
    const test::Chinese chinese;
    walk(QStringLiteral("-zh"));
}

TEST_F(OnboardingLookTest, EveryStepFitsTheFrameInEnglish) {
    const test::English english;
    walk(QStringLiteral("-en"));
}

} // namespace
} // namespace marlek
