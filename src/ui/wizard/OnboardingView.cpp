/*
 * Runs the first-run wizard. The constructor stacks the step marks over a StepStack and shows page
 * 0, and every step change builds a new page through makePage and hands it to the stack with a
 * motion. The pages call the operations here, which change the wizard's fields and emit
 * stateChanged so the pages can redraw, and settings are written through AppModel::updateSettings.
 * The check-up is a coroutine holding only a QPointer and the lifetime token, so it stops on its
 * own once the wizard is destroyed. The download is shown through m_downloader, which is either
 * m_own or a downloader another window already runs for the same model.
 */
#include "ui/wizard/OnboardingView.h"

#include "ai/ModelStore.h"
#include "ai/PressEstimate.h"
#include "app/AppModel.h"
#include "core/HardwareScanner.h"
#include "core/Inventory.h"
#include "core/KnownApps.h"
#include "core/Lang.h"
#include "core/ModelCatalog.h"
#include "platform/SystemLanguageModel.h"
#include "ui/kit/CFormat.h"
#include "ui/kit/Curves.h"
#include "ui/kit/DarkPalette.h"
#include "ui/kit/ModelDownloadKeeper.h"
#include "ui/wizard/BrainStep.h"
#include "ui/wizard/CheckUpStep.h"
#include "ui/wizard/DownloadStep.h"
#include "ui/wizard/FinishStep.h"
#include "ui/wizard/ProtectStep.h"
#include "ui/wizard/StepIndicator.h"
#include "ui/wizard/StepStack.h"
#include "ui/wizard/WelcomeStep.h"

#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace marlek {

OnboardingView::OnboardingView(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_own(ModelDownloadKeeper::shared().make())
    , m_downloader(m_own)
    , m_indicator(new StepIndicator(int(steps().size()), this))
    , m_stack(new StepStack(this)) {
    DarkPalette::apply(this);
    setFixedSize(frameWidth, frameHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, indicatorTop, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_indicator);
    column->addWidget(m_stack, 1);
    // Zero milliseconds with a default curve, so the welcome page is there at once with no slide.
    m_stack->setPage(makePage(0), QEasingCurve(), 0);
}

OnboardingView::~OnboardingView() {
    // The check-up coroutine, woken from its sleep, then finds its QPointer null and returns
    // without touching the wizard.
    m_lifetime.cancel();
}

QStringList OnboardingView::steps() {
    return {L("歡迎"), L("健檢"), L("AI 大腦"), L("下載"), L("保護"), L("完成")};
}

QWidget* OnboardingView::page() const {
    return m_stack->page();
}

void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, QColor::fromRgbF(0.11f, 0.11f, 0.11f));
    fill.setColorAt(1, QColor::fromRgbF(0.05f, 0.05f, 0.05f));
    painter.fillRect(rect(), fill);
}

// Each call builds a new page that reads the wizard's state. Any step of 5 or more, including
// steps past the last, gets FinishStep.
QWidget* OnboardingView::makePage(int step) {
    switch (step) {
    case 0:
        return new WelcomeStep(*this);
    case 1:
        return new CheckUpStep(*this);
    case 2:
        return new BrainStep(*this);
    case 3:
        return new DownloadStep(*this);
    case 4:
        return new ProtectStep(*this);
    default:
        return new FinishStep(*this);
    }
}

void OnboardingView::goTo(int step, const QEasingCurve& curve, int milliseconds) {
    // The step is recorded before the page is built, so a page that reads step() in its
    // constructor sees its own step.
    m_step = step;
    m_indicator->setStep(step);
    m_stack->setPage(makePage(step), curve, milliseconds);
    Q_EMIT stepChanged(step);
    Q_EMIT stateChanged();
}

void OnboardingView::next() {
    // From step 3 this goes to 4. Nothing clamps the step, so a next() on the last step builds
    // another FinishStep.
    goTo(m_step + 1, Curves::easeInOut(), nextMilliseconds);
}

// --- the check-up ----------------------------------------------------------------------------

void OnboardingView::startScan() {
    if (m_scanStarted)
        return;
    m_scanStarted = true;
    // The task is started and not awaited. It gets its own QPointer copy and the token by value,
    // so it can outlive this call.
    scan(QPointer<OnboardingView>(this), m_lifetime);
}

QCoro::Task<> OnboardingView::scan(QPointer<OnboardingView> self, CancelToken lifetime) {
    const bool available = SystemLanguageModel::defaultModel().availability().isAvailable();
    // The report is taken at once, but it is published only after the ticks, through m_hw.
    const HardwareReport report = HardwareScanner::scan(available);
    // Off the main thread while the ticks run: on a processor without fast kernels no model is
    // recommended, and nothing is measured.
    std::optional<QCoro::Task<QHash<QString, double>>> estimating;
    // On any other processor estimating stays empty and the scan awaits nothing after the ticks.
    if (report.isAppleSilicon)
        estimating.emplace(PressEstimate::thisMachine());
    // With 20 ticks of 70 ms the bar moves 0.05, 0.10 … 1.0 over about 1.4 s.
    for (int tick = 1; tick <= scanTicks; ++tick) {
        const bool slept = co_await sleepFor(scanTick, lifetime);
        // Whether the sleep ended early is not used: the null check on self decides whether to
        // stop.
        Q_UNUSED(slept);
        if (!self)
            co_return;
        self->setScanProgress(double(tick) / scanTicks);
    }
    // The report waits for the measurement, which PressEstimate keeps for everyone who asks.
    if (estimating)
        co_await *estimating;
    // Checked again because the wizard may have gone while the estimate was awaited.
    if (!self)
        co_return;
    // m_hw is set only now, with the bar already at 1, so scanDone() turns true at this write.
    self->m_hw = report;
    Q_EMIT self->stateChanged();
}

void OnboardingView::setScanProgress(double progress) {
    m_scanProgress = progress;
    Q_EMIT stateChanged();
}

// For example, 0.3 gives the memory caption, and 0.75 and above, 1.0 included, give the last one.
QString OnboardingView::scanLabel(double progress) {
    if (progress < 0.25)
        return L("讀取晶片…");
    if (progress < 0.5)
        return L("測量記憶體…");
    if (progress < 0.75)
        return L("檢查硬碟空間…");
    return L("確認 Apple Intelligence…");
}

QHash<QString, double> OnboardingView::pressSeconds() {
    // The result is empty when no estimate is known yet, for example on a machine where none was
    // started.
    return PressEstimate::known().value_or(QHash<QString, double>{});
}

void OnboardingView::prepareBrain() {
    if (!m_hw)
        return;
    // Every call overwrites the earlier pick and choice: local when the catalogue recommends a
    // model, else Apple's model when the report has it, else the rules alone.
    m_pickedModel = ModelCatalog::recommended(*m_hw, pressSeconds());
    if (m_pickedModel)
        m_choice = EngineChoice::local;
    else if (m_hw->appleIntelligence)
        m_choice = EngineChoice::apple;
    else
        m_choice = EngineChoice::rulesOnly;
    Q_EMIT stateChanged();
}

// --- the engine --------------------------------------------------------------------------------

QList<LocalModel> OnboardingView::fittingModels() const {
    QList<LocalModel> fitting;
    if (!m_hw)
        return fitting;
    for (const LocalModel& model : ModelCatalog::all())
        if (model.minMemoryGB <= m_hw->memoryGB)
            fitting.append(model);
    return fitting;
}

bool OnboardingView::downloadNeeded() const {
    return m_choice == EngineChoice::local && m_pickedModel && !ModelStore::isInstalled(*m_pickedModel);
}

QString OnboardingView::brainButtonTitle() const {
    return downloadNeeded() ? L("同意並下載") : L("下一步");
}

bool OnboardingView::brainCanContinue() const {
    // Consent matters only when continuing would start a download.
    return !downloadNeeded() || m_consent;
}

void OnboardingView::setChoice(EngineChoice choice) {
    // An unchanged value emits nothing, so pages are not refreshed for no change.
    if (choice == m_choice)
        return;
    m_choice = choice;
    Q_EMIT stateChanged();
}

void OnboardingView::pickModel(const LocalModel& model) {
    // This emits even when the same model is picked again.
    m_pickedModel = model;
    m_choice = EngineChoice::local;
    Q_EMIT stateChanged();
}

void OnboardingView::setConsent(bool consent) {
    if (consent == m_consent)
        return;
    m_consent = consent;
    Q_EMIT stateChanged();
}

void OnboardingView::continueFromBrain() {
    if (!brainCanContinue())
        return;
    const EngineChoice choice = m_choice;
    // The engine and the model id are two separate settings writes.
    m_model.updateSettings([&](StopSettings& settings) { settings.engine = choice; });
    if (choice == EngineChoice::local && m_pickedModel) {
        const LocalModel picked = *m_pickedModel;
        m_model.updateSettings([&](StopSettings& settings) { settings.localModelID = picked.id; });
        if (!ModelStore::isInstalled(picked)) {
            beginDownload(picked);
            // This is called from step 2, so next() lands on the download step.
            next();
            return;
        }
    }
    // The running list is loaded before the protection page is built in goTo(4), because that page
    // reads running() only in its constructor.
    loadRunning();
    const Curves::Spring motion = Curves::spring(defaultSpringResponse);
    goTo(4, motion.curve, motion.duration);
}

// --- the download ------------------------------------------------------------------------------

void OnboardingView::beginDownload(const LocalModel& model) {
    std::shared_ptr<ModelDownloader> elsewhere = ModelDownloadKeeper::shared().fetching(model.id);
    // A downloader the keeper reports for this id that is not the wizard's own is shown as it is
    // and never started again. Otherwise, including when the keeper returns m_own itself, m_own is
    // started on the model.
    if (elsewhere && elsewhere != m_own) {
        m_downloader = std::move(elsewhere);
    } else {
        m_downloader = m_own;
        m_own->start(model);
    }
    Q_EMIT stateChanged();
}

QString OnboardingView::progressCaption(const ModelDownloader::Phase& phase, double receivedMB,
                                        double totalMB, double fraction) {
    if (phase.kind == ModelDownloader::Phase::Kind::verifying)
        return L("驗證檔案中…");
    // For example, 512.4 of 2048 MB at fraction 0.25 reads "512 / 2048 MB（25%）".
    return cFormat("%.0f / %.0f MB（%.0f%%）", receivedMB, totalMB, fraction * 100);
}

void OnboardingView::cancelDownload() {
    // This cancels whichever downloader is shown, which may be another window's.
    m_downloader->cancel();
}

void OnboardingView::keepSettingUp() {
    // Like the other ways into step 4, this fills the running list before next() builds that page.
    loadRunning();
    next();
}

void OnboardingView::nextAfterDownload() {
    m_model.warmUpAI();
    loadRunning();
    next();
}

void OnboardingView::retryDownload() {
    if (m_pickedModel)
        beginDownload(*m_pickedModel);
}

void OnboardingView::useRulesForNow() {
    // Only the engine is written, so the saved model id stays for later.
    m_model.updateSettings([](StopSettings& settings) { settings.engine = EngineChoice::rulesOnly; });
    loadRunning();
    next();
}

// --- protection and finish -----------------------------------------------------------------------

void OnboardingView::loadRunning() {
    QList<AppSnapshot> running;
    for (const AppSnapshot& app : Inventory::snapshot(&m_model.tracker()))
        if (!KnownApps::hardNever().contains(app.bundleID))
            running.append(app);
    m_running = running;
    // Saved identifiers of apps that are not running stay in the set and are written back by
    // saveProtection, though they have no row.
    m_protected = m_model.settings().options.protectedBundleIDs;
    for (const AppSnapshot& app : m_running)
        if (KnownApps::isSuggestedProtected(app.bundleID))
            m_protected.insert(app.bundleID);
    Q_EMIT stateChanged();
}

void OnboardingView::setProtected(const QString& bundleID, bool on) {
    // No change and no signal when the app is already in the requested state.
    if (on == m_protected.contains(bundleID))
        return;
    if (on)
        m_protected.insert(bundleID);
    else
        m_protected.remove(bundleID);
    Q_EMIT stateChanged();
}

void OnboardingView::saveProtection() {
    const QSet<QString> ticked = m_protected;
    m_model.updateSettings([&](StopSettings& settings) { settings.options.protectedBundleIDs = ticked; });
    next();
}

std::optional<QString> OnboardingView::downloadNote(const ModelDownloader& downloader) {
    if (downloader.phase().kind != ModelDownloader::Phase::Kind::downloading)
        return std::nullopt;
    // The value is floored, so 0.999 shows 99, never 100 before the end.
    const int percent = int(std::floor(downloader.fraction() * 100));
    return L("模型還在下載（%@%），下載完 AI 會自動啟用；之前先用規則。", percent);
}

void OnboardingView::finish() {
    // The main window may replace the wizard as soon as the settings say onboarded: nothing of the
    // wizard is touched after that write.
    std::shared_ptr<ModelDownloader> downloader = m_downloader;
    m_model.updateSettings([](StopSettings& settings) { settings.onboarded = true; });
    ModelDownloadKeeper::shared().setDownloader(std::move(downloader));
}

} // namespace marlek
