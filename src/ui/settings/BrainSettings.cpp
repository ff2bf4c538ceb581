/*
 * The AI tab of the settings window: an engine choice, two status lines and one row per catalogue
 * model, each row showing a download under way, an installed model or a download button. Rows are
 * torn down and built again whole by buildRows, which runs when the tab is constructed or shown,
 * when the tab's download changes or finishes, and after a deletion. A settings change only
 * re-marks the chosen engine and model, and a progress tick only moves one bar. The downloader is
 * taken from SettingsDownload on construction and handed back on destruction, so a download
 * outlives the window.
 */
#include "ui/settings/BrainSettings.h"

#include "ai/AppleIntelligence.h"
#include "ai/ModelDownloader.h"
#include "ai/ModelStore.h"
#include "ai/PressEstimate.h"
#include "app/AppModel.h"
#include "core/HardwareScanner.h"
#include "core/Lang.h"
#include "core/ModelCatalog.h"
#include "core/Tier.h"
#include "platform/Paths.h"
#include "platform/SystemLanguageModel.h"
#include "ui/kit/Colors.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/LinearProgress.h"
#include "ui/kit/ModelDownloadKeeper.h"
#include "ui/kit/SizeText.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/WrappingLabel.h"
#include "ui/settings/SettingsDownload.h"
#include "ui/settings/SettingsForm.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace marlek {

namespace {

// Plain text, so a name holding markup characters shows as written.
QLabel* textLabel(const QString& text, const QFont& font) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

// A radio button whose text wraps under itself when the row is narrow (the English texts are
// long); a click on the text chooses it too.
class WrappingRadio : public QWidget {
public:
    WrappingRadio(const QString& text, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_button(new QRadioButton(this))
        , m_text(new WrappingLabel(text, this)) {
        m_text->setFont(Fonts::body());
        m_button->setAccessibleName(text);
        // As high as the text's first line, so that the mark sits level with it.
        m_button->setFixedHeight(QFontMetrics(m_text->font()).height());
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(m_button, 0, Qt::AlignTop);
        row->addWidget(m_text, 1);
        // The label is watched so that a click on the wrapped text chooses the radio button as
        // well.
        m_text->installEventFilter(this);
    }
    QRadioButton* button() const { return m_button; }

protected:
    // Acts on the release only, and only while enabled; the event then goes on as usual, so the
    // label still receives it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_text && event->type() == QEvent::MouseButtonRelease && isEnabled())
            m_button->click();
        return QWidget::eventFilter(watched, event);
    }

private:
    QRadioButton* m_button;
    WrappingLabel* m_text;
};

// The hardware report as the tab shows it: the flag says whether the system model is available
// to the user now.
HardwareReport freshReport() {
    // Availability is asked each time, so every rebuild shows the system model's state as it is
    // now.
    return HardwareScanner::scan(SystemLanguageModel::defaultModel().availability().isAvailable());
}

} // namespace

// m_download is built from *m_downloader, so m_downloader must stay declared before m_download.
BrainSettings::BrainSettings(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_downloader(SettingsDownload::takeDownloader())
    , m_download(&SettingsDownload::of(*m_downloader, model))
    , m_catalogue(ModelCatalog::all()) {
    auto* form = new SettingsForm(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);

    FormSection* engine = form->addSection();
    // Every choice stays open: the rows below tell whether it is ready, and a press falls back to
    // the rules when it is not.
    auto* choices = new QWidget;
    auto* column = new QVBoxLayout(choices);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // Each button's id is its EngineChoice cast to int; engineButton and the idClicked slot
    // convert back with the same cast.
    m_engines = new QButtonGroup(this);
    const std::pair<EngineChoice, QString> engineTexts[] = {
        {EngineChoice::local, L("本地模型")},
        {EngineChoice::apple, L("Apple Intelligence（免下載，自訂指令較不準）")},
        {EngineChoice::rulesOnly, L("不用 AI（內建規則）")},
    };
    for (const auto& [choice, text] : engineTexts) {
        auto* radio = new WrappingRadio(text);
        m_engines->addButton(radio->button(), int(choice));
        column->addWidget(radio);
    }
    choices->setMinimumWidth(200);
    choices->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    engine->addRow(L("使用"), choices, Qt::AlignTop);
    // idClicked comes only from a user's click, not from setChecked, so showSettings checking a
    // button never writes the settings back.
    connect(m_engines, &QButtonGroup::idClicked, this, [this](int id) {
        m_model.updateSettings([&](StopSettings& s) { s.engine = EngineChoice(id); });
    });
    // The system model's name reads the same in both languages.
    m_systemStatus = engine->addTextRow(QStringLiteral("Apple Intelligence"), QString());
    m_machine = engine->addTextRow(L("這台電腦"), QString());

    m_models = form->addSection(L("本地模型（存在 %@）", Paths::shown(Paths::modelsFolder())));
    m_failure = textLabel(QString(), Fonts::caption());
    m_failure->setWordWrap(true);
    setTextColor(m_failure, SystemColors::orange());
    // Hidden until buildRows finds the tab's downloader failed.
    m_failureRow = m_models->addRow(m_failure);
    m_failureRow->hide();

    // A phase change rebuilds the rows; a finished download also bumps the refresh count; a
    // fraction change only moves the bar.
    connect(m_download, &SettingsDownload::changed, this, [this] { buildRows(); });
    connect(m_download, &SettingsDownload::finished, this, [this] { refresh(); });
    connect(m_downloader.get(), &ModelDownloader::fractionChanged, this, &BrainSettings::showProgress);
    connect(&m_model, &AppModel::settingsChanged, this, &BrainSettings::showSettings);
    buildRows();
}

// Signals are cut before the downloader is handed to the keeper, so a download that goes on cannot
// reach this tab after it is destroyed.
BrainSettings::~BrainSettings() {
    // Closing the window does not cut off a download under way: the keeper holds it until it
    // ends, and the next window shows it again.
    m_download->disconnect(this);
    m_downloader->disconnect(this);
    SettingsDownload::leave(std::move(m_downloader));
}

const std::optional<QString>& BrainSettings::downloadingID() const {
    return m_download->downloadingID();
}

// An unknown id gives a default Row with every part null.
BrainSettings::Row BrainSettings::row(const QString& modelID) const {
    return m_rows.value(modelID);
}

QStringList BrainSettings::rowIdentities() const {
    return m_identities;
}

QAbstractButton* BrainSettings::engineButton(EngineChoice choice) const {
    return m_engines->button(int(choice));
}

// The estimate is started without waiting: the rows are built now without a recommendation and
// built again once the estimate arrives.
void BrainSettings::showEvent(QShowEvent* event) {
    // On a processor without fast kernels no model is recommended: nothing to measure.
    if (!PressEstimate::known() && freshReport().isAppleSilicon)
        awaitPressEstimate(QPointer<BrainSettings>(this));
    buildRows();
    QWidget::showEvent(event);
}

QCoro::Task<> BrainSettings::awaitPressEstimate(QPointer<BrainSettings> self) {
    // The tab may be destroyed while this waits, hence the QPointer check after it.
    co_await PressEstimate::thisMachine();
    if (self)
        self->buildRows();
}

// Bumping the count changes every row identity, e.g. "m-0" becomes "m-1", even when the same
// models are shown.
void BrainSettings::refresh() {
    ++m_refresh;
    buildRows();
}

// This tab's downloader counts only while it runs for this model; otherwise the keeper's
// downloader for the model counts, unless it is this tab's own.
ModelDownloader* BrainSettings::fetching(const LocalModel& model) const {
    if (m_download->downloadingID() == model.id && m_downloader->phase().isRunning())
        return m_downloader.get();
    // Another window's download of this model (the wizard's): shown, never started a second time.
    const std::shared_ptr<ModelDownloader> other = ModelDownloadKeeper::shared().fetching(model.id);
    return other && other != m_downloader ? other.get() : nullptr;
}

void BrainSettings::buildRows() {
    const HardwareReport report = freshReport();
    m_systemStatus->setText(AppleIntelligence::statusText());
    m_machine->setText(
        L("%@・%@ GB・等級 %@", report.chip, report.memoryGB, title(ModelCatalog::tier(report))));
    const std::optional<QHash<QString, double>> pressSeconds = PressEstimate::known();
    const std::optional<LocalModel> recommended =
        pressSeconds ? ModelCatalog::recommended(report, *pressSeconds) : std::nullopt;

    // Hidden at once but deleted later: buildRows can run from a click on a button inside an old
    // row (a deletion), and that button must outlive its own signal.
    for (const Row& old : std::as_const(m_rows)) {
        old.row->hide();
        old.row->deleteLater();
    }
    m_rows.clear();
    m_identities.clear();
    for (qsizetype i = 0; i < m_catalogue.size(); ++i) {
        const LocalModel& model = m_catalogue.at(i);
        Row row = makeRow(model, recommended);
        // Inserting at index i keeps catalogue order above the failure row: with three models the
        // failure row, added first, ends up at index 3.
        row.row = m_models->box()->insertRow(int(i), row.row);
        m_rows.insert(model.id, row);
        m_identities.append(model.id + QLatin1Char('-') + QString::number(m_refresh));
    }

    // The failure line follows only this tab's downloader, not a download started in another
    // window.
    const ModelDownloader::Phase phase = m_downloader->phase();
    const bool failed = phase.kind == ModelDownloader::Phase::Kind::failed;
    m_failure->setText(failed ? L("下載失敗：%@", phase.message) : QString());
    m_failureRow->setVisible(failed);
    // New rows have no mark icons until showSettings sets them.
    showSettings();
    showProgress();
}

// A row shows one of three states, tested in order: a download under way, an installed model, or a
// download button. The lambdas capture the model by copy, so a click acts on the model the row was
// built for.
BrainSettings::Row BrainSettings::makeRow(const LocalModel& model,
                                          const std::optional<LocalModel>& recommended) {
    Row row;
    auto* content = new QWidget;
    auto* line = new QHBoxLayout(content);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);

    auto* mark = new QToolButton(content);
    mark->setAutoRaise(true);
    mark->setIconSize(QSize(16, 16));
    mark->setAccessibleName(model.displayName);
    connect(mark, &QToolButton::clicked, this, [this, model] { select(model); });
    line->addWidget(mark, 0, Qt::AlignVCenter);
    row.mark = mark;

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    row.name = textLabel(model.displayName, Fonts::body());
    texts->addWidget(row.name);
    QString caption = L("%@・建議記憶體 %@ GB 以上", sizeText(model.downloadMB), model.minMemoryGB);
    if (recommended && recommended->id == model.id)
        caption += L("・推薦");
    row.caption = textLabel(caption, Fonts::caption());
    // The English caption is long: beside a progress bar it goes on a second line, not cut off.
    row.caption->setWordWrap(true);
    setTextColor(row.caption, SystemColors::secondaryText(palette()));
    texts->addWidget(row.caption);
    line->addLayout(texts, 1);

    if (ModelDownloader* running = fetching(model)) {
        row.progress = new LinearProgress(content);
        row.progress->setFixedWidth(90);
        row.progress->setValue(running->fraction());
        // Only another window's download needs its own link; this tab's bar is moved by
        // showProgress. The bar is the connection's context, so the link ends with the row.
        if (running != m_downloader.get())
            connect(running, &ModelDownloader::fractionChanged, row.progress,
                    [bar = row.progress, running] { bar->setValue(running->fraction()); });
        line->addWidget(row.progress, 0, Qt::AlignVCenter);
        row.cancel = formButton(L("取消"), content);
        connect(row.cancel, &QPushButton::clicked, this, [this, model] { cancelDownload(model); });
        line->addWidget(row.cancel, 0, Qt::AlignVCenter);
        // When the other window's download changes phase the rows are rebuilt, e.g. to show the
        // model as installed.
        if (running != m_downloader.get())
            connect(running, &ModelDownloader::phaseChanged, row.cancel, [this] { buildRows(); });
    } else if (ModelStore::isInstalled(model)) {
        row.installed = textLabel(L("已下載"), Fonts::caption());
        setTextColor(row.installed, SystemColors::green());
        line->addWidget(row.installed, 0, Qt::AlignVCenter);
        row.remove = formButton(L("刪除"), content);
        connect(row.remove, &QPushButton::clicked, this, [this, model] { remove(model); });
        line->addWidget(row.remove, 0, Qt::AlignVCenter);
    } else {
        row.download = formButton(L("下載…"), content);
        // This tab runs one download at a time: while it has one, every other download button is
        // disabled.
        row.download->setEnabled(!m_download->downloadingID());
        connect(row.download, &QPushButton::clicked, this, [this, model] { confirmDownload(model); });
        line->addWidget(row.download, 0, Qt::AlignVCenter);
    }
    row.row = content;
    return row;
}

// An engine value with no button leaves the group's check as it was; models without a row are
// skipped.
void BrainSettings::showSettings() {
    const StopSettings& settings = m_model.settings();
    if (QAbstractButton* chosen = engineButton(settings.engine))
        chosen->setChecked(true);
    for (const LocalModel& model : std::as_const(m_catalogue)) {
        auto found = m_rows.find(model.id);
        if (found == m_rows.end())
            continue;
        found->selected = settings.localModelID == model.id;
        found->mark->setIcon(
            found->selected
                ? Symbols::icon(QStringLiteral("largecircle.fill.circle"), stopRed())
                : Symbols::icon(QStringLiteral("circle"), SystemColors::secondaryText(palette())));
    }
}

// Only this tab's download moves a bar here; with no row for its id, the default Row's null bar is
// skipped.
void BrainSettings::showProgress() {
    const std::optional<QString>& id = m_download->downloadingID();
    if (!id)
        return;
    const Row found = m_rows.value(*id);
    if (found.progress)
        found.progress->setValue(m_downloader->fraction());
}

void BrainSettings::select(const LocalModel& model) {
    // Only the model: the engine stays as it is, and a model not yet downloaded can be chosen too.
    m_model.updateSettings([&](StopSettings& s) { s.localModelID = model.id; });
}

// The model's id and name go into the question and the consent text; no download starts unless the
// user agrees.
void BrainSettings::confirmDownload(const LocalModel& model) {
    Dialogs::Alert alert;
    alert.message = L("下載「%@」？", model.displayName);
    alert.informative =
        L("會從 Hugging Face 下載約 %@ 到這台電腦。下載完全離線執行，你的 App 清單不會離開電腦。可隨時刪除。",
          sizeText(model.downloadMB));
    alert.accept = L("同意並下載");
    alert.reject = L("取消");
    const bool agreed = Dialogs::current().confirm(this, alert);
    // The alert waits for its answer while the event loop runs: a download may have started or
    // ended meanwhile.
    if (!agreed || m_download->downloadingID() || fetching(model))
        return;
    m_download->start(model);
}

// This tab's download is cancelled through SettingsDownload, another window's directly; with no
// download of the model nothing happens.
void BrainSettings::cancelDownload(const LocalModel& model) {
    ModelDownloader* running = fetching(model);
    if (running == m_downloader.get())
        m_download->cancel();
    else if (running)
        running->cancel();
}

// The rows are rebuilt whether or not the deletion succeeded.
void BrainSettings::remove(const LocalModel& model) {
    try {
        ModelStore::remove(model);
    } catch (const std::exception& error) {
        // The row shows what the store then says; the user is told nothing more.
        qWarning("settings: could not delete %s: %s", qPrintable(model.id), error.what());
    }
    refresh();
}

} // namespace marlek
