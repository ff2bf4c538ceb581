// The engine choice: which cards show, the consent, and what the continuation writes and starts.
#include "WizardFixture.h"
#include "ai/ModelStore.h"
#include "core/ModelCatalog.h"
#include "support/FakeModelRunner.h"
#include "support/PressSeconds.h"
#include "ui/kit/Curves.h"
#include "ui/kit/WrappingLabel.h"
#include "ui/wizard/Badge.h"
#include "ui/wizard/BrainCard.h"
#include "ui/wizard/BrainStep.h"
#include "ui/wizard/CheckRow.h"
#include "ui/wizard/DownloadStep.h"
#include "ui/wizard/PrimaryButton.h"
#include "ui/wizard/ProtectStep.h"
#include "ui/wizard/StepStack.h"

#include <QMenu>
#include <QToolButton>

namespace marlek {
namespace {

using test::WizardTest;
using Kind = ModelDownloader::Phase::Kind;

// Adds to WizardTest a typed handle on the engine-choice page and a reader for the model menu, so
// cases can compare the menu as plain text in its shown order.
class OnboardingBrainTest : public WizardTest {
protected:
    BrainStep& brain() { return page<BrainStep>(); }
    // Collects the text of every action in the model menu, in menu order; tests compare it to the
    // expected size-labelled entries or count it against fittingModels().
    QStringList menuEntries() {
        QStringList entries;
        for (QAction* action : brain().modelMenu()->menu()->actions())
            entries.append(action->text());
        return entries;
    }
};

// Each case sets the fakes first, then builds a fresh view with make() and walks it to the engine
// choice, so the cards reflect that case's machine and system-model status.
TEST_F(OnboardingBrainTest, ShowsTheCardsTheMachineAndTheSystemModelAllow) {
    struct Case {
        const char* name;
        HardwareFacts machine;
        bool systemModel;
        bool local;
        QStringList menu; // empty: no menu
        bool apple;
        bool appleRecommended;
        EngineChoice preselected;
    };
    // From most to least: with the first flag set and 32 GB all four models fit and a menu lists
    // them; with 4 GB only one fits, so the menu hides; with the flag cleared no local card shows
    // and the present system model is both badged and preselected; with neither, the rules card
    // stands alone and is preselected.
    const QList<Case> cases{
        {"a fast machine with room for every model",
         test::machine(true, 32),
         false,
         true,
         {"Qwen3 0.6B（輕量）・351 MB", "Qwen3 1.7B・984 MB", "Qwen3 4B Instruct・2.3 GB",
          "Qwen3 8B・4.6 GB"},
         false,
         false,
         EngineChoice::local},
        {"one fitting model: no menu",
         test::machine(true, 4),
         true,
         true,
         {},
         true,
         false,
         EngineChoice::local},
        {"no recommendation: no local card, the system model recommended",
         test::machine(false, 32),
         true,
         false,
         {},
         true,
         true,
         EngineChoice::apple},
        {"nothing but the rules",
         test::machine(false, 8),
         false,
         false,
         {},
         false,
         false,
         EngineChoice::rulesOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setMachine(c.machine);
        setSystemModelAvailable(c.systemModel);
        make();
        reachEngineChoice();
        EXPECT_EQ(brain().localCard()->isVisible(), c.local);
        // The menu's entries are compared only when it is expected to show; a hidden menu's
        // contents are not checked.
        EXPECT_EQ(brain().modelMenu()->isVisible(), !c.menu.isEmpty());
        if (!c.menu.isEmpty()) {
            EXPECT_EQ(menuEntries(), c.menu);
        }
        EXPECT_EQ(brain().appleCard()->isVisible(), c.apple);
        EXPECT_EQ(brain().appleCard()->badge()->isVisible(), c.appleRecommended);
        // The rules card shows in every case, the one engine left when nothing else is offered.
        EXPECT_TRUE(brain().rulesCard()->isVisible());
        // The choice and the three isSelected checks compare against the same preselected value,
        // so exactly one card is marked and it matches view->choice().
        EXPECT_EQ(view->choice(), c.preselected);
        EXPECT_EQ(brain().localCard()->isSelected(), c.preselected == EngineChoice::local);
        EXPECT_EQ(brain().appleCard()->isSelected(), c.preselected == EngineChoice::apple);
        EXPECT_EQ(brain().rulesCard()->isSelected(), c.preselected == EngineChoice::rulesOnly);
        // The view is destroyed between cases so the next make() builds from the new machine facts
        // rather than this view's state.
        view.reset();
    }
}

TEST_F(OnboardingBrainTest, OnASlowPCTheRecommendationIsAModelThatAnswersAPressInTime) {
    // Every model's press time is pushed 25 seconds past the slow-PC figures; the last case uses
    // this table to show that when no model answers in time nothing is picked.
    QHash<QString, double> everythingSlow = test::slowPCSeconds();
    for (double& seconds : everythingSlow)
        seconds += 25;
    struct Case {
        const char* name;
        int memoryGB;
        QHash<QString, double> seconds;
        // nullopt means no model is recommended, so the local card hides and the rules are
        // preselected.
        std::optional<LocalModel> picked;
        QString card; // the local card's title, when there is one
        EngineChoice preselected;
    };
    // With slow-PC timings both 24 GB and 16 GB land on the 1.7B, though larger models fit the
    // memory; a table that times only the 8B, at 26 seconds, picks the 8B.
    const QList<Case> cases{
        {"24 GB of ordinary memory: the 1.7B, not the 8B", 24, test::slowPCSeconds(), ModelCatalog::small(),
         QStringLiteral("下載本地模型：Qwen3 1.7B"), EngineChoice::local},
        {"16 GB: the 1.7B, not the 4B", 16, test::slowPCSeconds(), ModelCatalog::small(),
         QStringLiteral("下載本地模型：Qwen3 1.7B"), EngineChoice::local},
        {"a fast machine: the 8B",
         24,
         {{ModelCatalog::large().id, 26.0}},
         ModelCatalog::large(),
         QStringLiteral("下載本地模型：Qwen3 8B"),
         EngineChoice::local},
        {"no model answers in time: the rules", 24, everythingSlow, std::nullopt, QString(),
         EngineChoice::rulesOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setMachine(test::machine(true, c.memoryGB));
        setPressSeconds(c.seconds);
        make();
        reachEngineChoice();
        // pickedModel is compared as an optional, so the rules case checks that nothing is picked,
        // not just that the card is hidden.
        EXPECT_EQ(view->pickedModel(), c.picked);
        EXPECT_EQ(view->choice(), c.preselected);
        EXPECT_EQ(brain().localCard()->isVisible(), c.picked.has_value());
        if (c.picked) {
            EXPECT_EQ(brain().localCard()->titleLabel()->text(), c.card);
            // The other models still fit the memory and stay in the menu, to be chosen by hand.
            EXPECT_EQ(menuEntries().size(), int(view->fittingModels().size()));
        }
        view.reset();
    }
}

// On a 16 GB machine the medium model is recommended; the button stays disabled until consent and
// then downloads whichever model was chosen last.
TEST_F(OnboardingBrainTest, ADownloadWaitsForConsentAndTheLabelNamesTheModelChosenLast) {
    setMachine(test::machine(true, 16));
    make();
    reachEngineChoice();
    const LocalModel medium = ModelCatalog::medium();
    // ASSERT because every later label and the menu switch rely on the medium being the starting
    // pick.
    ASSERT_EQ(view->pickedModel(), medium);
    EXPECT_EQ(brain().localCard()->titleLabel()->text(), QStringLiteral("下載本地模型：Qwen3 4B Instruct"));
    EXPECT_EQ(brain().localCard()->detailLabel()->text(),
              QStringLiteral("依你的電腦（標準級）推薦。判斷更準、回應快。大小約 2.3 GB，完全離線執行。"));
    EXPECT_TRUE(brain().consentBox()->isVisible());
    EXPECT_EQ(brain().button()->text(), QStringLiteral("同意並下載"));
    EXPECT_FALSE(brain().button()->isEnabled());
    // A click on the disabled button does nothing: the wizard stays at step 2, the engine choice.
    brain().button()->click();
    EXPECT_EQ(view->step(), 2);

    // Ticking the box both records view->consent() and enables the button.
    brain().consentBox()->click();
    EXPECT_TRUE(view->consent());
    EXPECT_TRUE(brain().button()->isEnabled());

    // Another model from the menu: the consent stays given and the label names the new one.
    const LocalModel small = ModelCatalog::small();
    // The hub for the small model exists before the button is clicked, so the download's listing
    // has something to answer it; listings() below confirms a single request.
    test::FakeHub hub(small, 1000, 10);
    // The second menu action picks the small model, as the next expectation confirms.
    brain().modelMenu()->menu()->actions().at(1)->trigger();
    EXPECT_EQ(view->pickedModel(), small);
    EXPECT_TRUE(view->consent());
    EXPECT_TRUE(brain().consentText()->text().contains(QStringLiteral("「Qwen3 1.7B」（約 984 MB）")));
    // The download starts for the model chosen from the menu, not the recommended medium.
    brain().button()->click();
    settle();
    EXPECT_EQ(view->step(), 3);
    EXPECT_EQ(view->downloader().model(), small);
    // The listing is answered asynchronously, hence the wait rather than a direct check.
    ASSERT_TRUE(test::waitUntil([&] { return hub.listings() == 1; }));
}

// Consent and the button together make exactly two recorded writes, in this order, and the
// download is already under way before the page transition settles.
TEST_F(OnboardingBrainTest, ALocalModelIsWrittenEngineFirstThenItsIdAndItsDownloadStarts) {
    setMachine(test::machine(true, 16));
    make();
    reachEngineChoice();
    const LocalModel medium = ModelCatalog::medium();
    test::FakeHub hub(medium, 1000, 10);
    brain().consentBox()->click();
    brain().button()->click();
    ASSERT_EQ(writes.size(), 2);
    EXPECT_EQ(writes[0].engine, EngineChoice::local);
    // The first write carries only the engine; the model id is still unset here and arrives in the
    // second write.
    EXPECT_EQ(writes[0].localModelID, std::nullopt);
    EXPECT_EQ(writes[1].engine, EngineChoice::local);
    EXPECT_EQ(writes[1].localModelID, medium.id);
    // The stored settings equal the second write, so the last write is the one that persists.
    EXPECT_EQ(StopSettings::load(), writes[1]);
    // Right after the click, before settle(), the downloader is already listing.
    EXPECT_EQ(view->downloader().phase().kind, Kind::listing);
    settle();
    EXPECT_EQ(view->step(), 3);
    EXPECT_NE(qobject_cast<DownloadStep*>(view->page()), nullptr);
}

TEST_F(OnboardingBrainTest, AnInstalledRecommendationNeedsNoConsentAndSkipsTheDownload) {
    setMachine(test::machine(true, 16));
    const LocalModel medium = ModelCatalog::medium();
    // The medium model is installed before make(), so the engine choice already finds it on disk.
    ASSERT_TRUE(test::installModel(medium));
    test::FakeHub hub(medium, 1000);
    make();
    reachEngineChoice();
    EXPECT_EQ(view->choice(), EngineChoice::local);
    EXPECT_TRUE(brain().localCard()->detailLabel()->text().endsWith(QStringLiteral("已經下載好了。")));
    // Nothing will be fetched, so no consent is asked and the button reads as a plain next step.
    EXPECT_FALSE(brain().consentBox()->isVisible());
    EXPECT_EQ(brain().button()->text(), QStringLiteral("下一步"));
    ASSERT_TRUE(brain().button()->isEnabled());
    brain().button()->click();
    // Step 4 directly: the download step, 3, is skipped.
    EXPECT_EQ(view->step(), 4);
    EXPECT_EQ(model->settings().engine, EngineChoice::local);
    EXPECT_EQ(model->settings().localModelID, medium.id);
    EXPECT_EQ(view->downloader().phase().kind, Kind::idle);
    // Straight on, with the interface's default motion.
    EXPECT_EQ(view->stack()->transition().duration(),
              Curves::spring(test::WizardTiming::defaultSpringResponse).duration);
    settle();
    EXPECT_NE(qobject_cast<ProtectStep*>(view->page()), nullptr);
    // Zero listings proves the hub was never asked for the installed model.
    EXPECT_EQ(hub.listings(), 0);
}

// On a machine with no local recommendation, choosing the system model or the rules advances to
// step 4 without starting a download and keeps the stored model id as it was.
TEST_F(OnboardingBrainTest, TheSystemModelOrTheRulesNeverDownloadNorTouchTheModelId) {
    struct Case {
        const char* name;
        bool availableAtCheck;
        bool availableNow;
        EngineChoice pick;
    };
    const QList<Case> cases{
        {"the rules", false, false, EngineChoice::rulesOnly},
        {"the system model", true, true, EngineChoice::apple},
        // Chosen from the check's report, gone since: no card is selected, the choice stands.
        {"the system model, gone since the check", true, false, EngineChoice::apple},
    };
    // The first flag is cleared, so no local card is offered and the choice lies between the
    // system model and the rules.
    setMachine(test::machine(false, 16));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StopSettings stored;
        // A stored id is set only so the test can confirm it passes through untouched.
        stored.localModelID = QStringLiteral("mlx-community/Qwen3-8B-4bit");
        setSystemModelAvailable(c.availableAtCheck);
        make(stored);
        reachEngineChoice();
        // Availability changes after the check; hiding and showing the view redraws the page with
        // the present status, which the card-visibility check below relies on.
        setSystemModelAvailable(c.availableNow);
        view->hide();
        view->show();
        // Only the rules case needs a click; the system-model cases rely on the preselection made
        // from the check.
        if (c.pick == EngineChoice::rulesOnly)
            brain().rulesCard()->click();
        EXPECT_EQ(view->choice(), c.pick);
        EXPECT_EQ(brain().appleCard()->isVisible(), c.availableNow);
        EXPECT_EQ(brain().rulesCard()->isSelected(), c.pick == EngineChoice::rulesOnly);
        EXPECT_EQ(brain().button()->text(), QStringLiteral("下一步"));
        ASSERT_TRUE(brain().button()->isEnabled());
        brain().button()->click();
        EXPECT_EQ(view->step(), 4);
        EXPECT_EQ(model->settings().engine, c.pick);
        EXPECT_EQ(model->settings().localModelID, stored.localModelID);
        // The downloader was never handed a model, in every case.
        EXPECT_FALSE(view->downloader().model().has_value());
        // Both the view and the model are reset so the next make(stored) starts again from the
        // stored settings.
        view.reset();
        model.reset();
    }
}

} // namespace
} // namespace marlek
