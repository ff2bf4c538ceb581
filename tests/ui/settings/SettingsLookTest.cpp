// The settings window as a new user sees it, in both languages: every tab, each state of its
// download row and the note of another language, each with every piece inside the window (what
// scrolls, inside its scroll area's width) and no text cut. With VESK_UI_RENDER_DIR set, the
// pictures are kept to look at. (The model catalogue takes the language of its first use in the
// process: run one language's case alone to see its names.)
#include "Rendering.h"
#include "SettingsFixture.h"
#include "WizardFixture.h"
#include "ai/ModelDownloader.h"
#include "ai/PressEstimate.h"
#include "core/ModelCatalog.h"
#include "support/Languages.h"
#include "support/ManualClock.h"
#include "ui/settings/BehaviorSettings.h"
#include "ui/settings/BrainSettings.h"
#include "ui/settings/LanguagePicker.h"
#include "ui/settings/ProtectSettings.h"
#include "ui/settings/SettingsDownload.h"
#include "ui/settings/SettingsView.h"

#include <QScrollArea>
#include <QTabWidget>

namespace marlek {
namespace {

using test::SettingsTest;

class SettingsLookTest : public SettingsTest {
protected:
    // The window as it is now: every piece inside it, no text cut, and a picture to look at.
    void look(SettingsView& view, const QString& name) {
        // A row shown or hidden is laid out in steps, each posting the next (the page, then the
        // scroll area around it): every one of them, before anything is measured.
        test::processReadyEvents();
        SCOPED_TRACE(name.toStdString());
        test::expectEveryPieceInside(view, view, view.rect());
        keep(view, name);
    }

    void renderAll(const QString& suffix) {
        HardwareFacts facts;
        facts.processorName = QStringLiteral("AMD Ryzen 7 7840U");
        facts.localModelsRunFast = true;
        facts.installedMemoryBytes = quint64(16) << 30;
        facts.physicalCores = 8;
        facts.homeVolumeAvailableBytes = quint64(200) * 1'000'000'000;
        setMachine(facts);
        installModel(ModelCatalog::small());
        addApp("org.example.Editor", "Text Editor", {.pid = 501});
        test::FakeApp editor;
        editor.bundleIdentifier = QStringLiteral("org.example.Editor");
        editor.localizedName = QStringLiteral("Text Editor");
        workspace->install(QStringLiteral("/usr/share/applications/org.example.Editor.desktop"), editor);
        StopSettings settings;
        settings.engine = EngineChoice::local;
        settings.localModelID = ModelCatalog::tiny().id;
        settings.options.protectedBundleIDs = {"org.example.Editor", "com.example.Gone",
                                               "org.keepassxc.KeePassXC"};
        make(settings);

        SettingsView view(*model);
        show(view);
        const char* names[] = {"brain", "protect", "behavior"};
        for (int tab = 0; tab < 3; ++tab) {
            view.tabs()->setCurrentIndex(tab);
            look(view, QStringLiteral("settings_%1_%2").arg(names[tab], suffix));
        }
        // The behaviour tab's whole page, beyond the part the window shows without scrolling.
        keep(*view.behavior()->findChild<QScrollArea*>()->widget(), "settings_behavior_page_" + suffix);

        // Another language picked: the note under the picker.
        view.behavior()->languagePicker()->choose(QStringLiteral("en"));
        look(view, "settings_behavior_note_" + suffix);

        // A download under way, then one that failed.
        view.tabs()->setCurrentIndex(0);
        {
            // The hub holds back a little over half of the model.
            test::FakeHub hub(ModelCatalog::medium(), 999'978, 456'978);
            dialogs->answers.push_back(true);
            view.brain()->confirmDownload(ModelCatalog::medium());
            ASSERT_TRUE(test::waitUntil(
                [&] { return view.brain()->download().downloader().receivedMB() >= hub.heldMB(); }));
            look(view, "settings_brain_downloading_" + suffix);
            view.brain()->cancelDownload(ModelCatalog::medium());
        }
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        test::ScopedEnvironment endpoint(
            "HF_ENDPOINT", QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()).toUtf8());
        closed.close();
        dialogs->answers.push_back(true);
        view.brain()->confirmDownload(ModelCatalog::large());
        ASSERT_TRUE(test::waitUntil([&] {
            return view.brain()->download().downloader().phase().kind == ModelDownloader::Phase::Kind::failed;
        }));
        look(view, "settings_brain_failed_" + suffix);
        view.hide();

        // A PC of 24 GB with memory of ordinary speed: the 4B and the 8B would miss a press's time,
        // and the 1.7B is the one recommended.
        facts.installedMemoryBytes = quint64(24) << 30;
        setMachine(facts);
        setPressSeconds(test::slowPCSeconds());
        SettingsView slowPC(*model);
        show(slowPC);
        ASSERT_TRUE(test::waitUntil([] { return PressEstimate::known().has_value(); }));
        look(slowPC, "settings_brain_slow_pc_" + suffix);
    }
};

TEST_F(SettingsLookTest, EveryTabFitsTheWindowInChinese) {
    test::Chinese chinese;
    renderAll("zh");
}

TEST_F(SettingsLookTest, EveryTabFitsTheWindowInEnglish) {
    test::English english;
    renderAll("en");
}

} // namespace
} // namespace marlek
