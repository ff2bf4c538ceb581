/*
 * The wizard step for choosing the AI engine: a card for the recommended local model, a menu link
 * to other fitting models, cards for the system model and for rules only, then a consent check and
 * the continue button. All state lives in OnboardingView: clicks and toggles are passed to it, and
 * refresh reads everything back from it. refresh runs on stateChanged, when the step is shown and
 * on activation changes. fillMenu runs only in the constructor, so the menu lists the models that
 * fit at that moment.
 */
#include "ui/wizard/BrainStep.h"

#include "ai/ModelStore.h"
#include "core/Lang.h"
#include "core/ModelCatalog.h"
#include "core/Tier.h"
#include "platform/SystemLanguageModel.h"
#include "ui/kit/Colors.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/SizeText.h"
#include "ui/kit/WrappingLabel.h"
#include "ui/wizard/BrainCard.h"
#include "ui/wizard/CheckRow.h"
#include "ui/wizard/OnboardingView.h"
#include "ui/wizard/PrimaryButton.h"
#include "ui/wizard/StepColumn.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QSignalBlocker>
#include <QToolButton>
#include <cmath>

namespace marlek {

namespace {

// A menu drawn as a link: its title in the accent colour with a small chevron after it, no
// border; a click opens the menu below it.
class MenuLink : public QToolButton {
public:
    MenuLink() {
        // InstantPopup opens the menu on any click, with no separate arrow area.
        setPopupMode(QToolButton::InstantPopup);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        // The width is the text plus 12 for the chevron (a 4 gap and a 6-wide "v"), and the height
        // is the text's height plus 4.
        return {int(std::ceil(metrics.horizontalAdvance(text()) + chevronSpace)),
                int(std::ceil(metrics.height())) + 4};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor ink = stopRed();
        // While pressed, the link is drawn darker (factor 130).
        if (isDown())
            ink = ink.darker(130);
        painter.setPen(ink);
        painter.setFont(font());
        const QFontMetricsF metrics(font());
        const double textWidth = metrics.horizontalAdvance(text());
        painter.drawText(QRectF(0, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        // The chevron: a small "v" on the text's middle line.
        const double x = textWidth + 4;
        const double y = height() / 2.0;
        QPen pen(ink, 1.4);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        // The "v" is 6 wide and 3 tall, centred on the widget's middle line.
        const QPointF chevron[] = {{x, y - 1.5}, {x + 3, y + 1.5}, {x + 6, y - 1.5}};
        painter.drawPolyline(chevron, 3);
        // The focus ring is the ink at half opacity, drawn half a pixel inside the edge so the
        // 1-wide pen stays whole.
        if (hasFocus()) {
            QColor ring = ink;
            ring.setAlphaF(0.5f);
            painter.setPen(QPen(ring, 1));
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        }
    }

private:
    static constexpr double chevronSpace = 12;
};

} // namespace

BrainStep::BrainStep(OnboardingView& view, QWidget* parent)
    : QWidget(parent)
    , m_view(view)
    , m_local(new BrainCard(false, QStringLiteral("cpu"), {}, {}, L("推薦")))
    , m_menuRow(new QWidget)
    , m_menu(new MenuLink)
    , m_apple(new BrainCard(
          false, QStringLiteral("apple.logo"), L("Apple Intelligence（免下載）"),
          L("使用 macOS 內建的裝置端模型，不佔額外空間；實測對「自己說」的指令比本地模型不準。"),
          std::nullopt))
    , m_rules(new BrainCard(false, QStringLiteral("list.bullet.rectangle"), L("先不用 AI"),
                            L("只用內建規則（認得常見 DAW、聊天、影音 App）。之後可在設定裡再下載。"),
                            std::nullopt))
    , m_consentText(wizardText({}, 11, QFont::Normal, QColor::fromRgbF(1, 1, 1, 0.75f), Qt::AlignLeft))
    , m_consent(new CheckRow(m_consentText, Qt::AlignTop))
    , m_button(new PrimaryButton({})) {
    StepColumn column(this, 14, Qt::AlignLeft);
    column.addSpace(26);
    column.addText(L("選一個 AI 大腦"), 20, QFont::Bold, Qt::white, Qt::Alignment());
    column.addText(L("它只負責「建議」要關哪些；正在錄音、你保護的 App，它永遠動不了。"), 12, QFont::Normal,
                   SystemColors::secondaryText(), Qt::Alignment());
    column.add(m_local, Qt::Alignment());

    // The menu of the other fitting models, at its own size with a little space before it.
    m_menu->setText(L("換一個模型"));
    m_menu->setFont(Fonts::system(11));
    m_menu->setMenu(new QMenu(m_menu));
    auto* menuRow = new QHBoxLayout(m_menuRow);
    menuRow->setContentsMargins(4, 0, 0, 0);
    menuRow->addWidget(m_menu);
    column.add(m_menuRow);

    column.add(m_apple, Qt::Alignment());
    column.add(m_rules, Qt::Alignment());
    column.addFlexibleSpace();
    column.add(m_consent, Qt::Alignment());
    column.add(m_button, Qt::Alignment());

    // The cards do not select themselves. The view records the choice, and its stateChanged makes
    // refresh mark the right card.
    connect(m_local, &BrainCard::clicked, &view, [&view] { view.setChoice(EngineChoice::local); });
    connect(m_apple, &BrainCard::clicked, &view, [&view] { view.setChoice(EngineChoice::apple); });
    connect(m_rules, &BrainCard::clicked, &view, [&view] { view.setChoice(EngineChoice::rulesOnly); });
    connect(m_consent, &CheckRow::toggled, &view, [&view](bool on) { view.setConsent(on); });
    connect(m_button, &PrimaryButton::clicked, &view, [&view] { view.continueFromBrain(); });
    connect(&view, &OnboardingView::stateChanged, this, &BrainStep::refresh);
    fillMenu();
    refresh();
}

void BrainStep::fillMenu() {
    QMenu* menu = m_menu->menu();
    menu->clear();
    for (const LocalModel& model : m_view.fittingModels()) {
        // Names and sizes: the same in every language.
        QAction* action =
            menu->addAction(model.displayName + QStringLiteral("・") + sizeText(model.downloadMB));
        // Each action captures its model by value and hands that model to the view when it is
        // chosen.
        connect(action, &QAction::triggered, &m_view, [view = &m_view, model] { view->pickModel(model); });
    }
}

void BrainStep::refresh() {
    const std::optional<LocalModel>& picked = m_view.pickedModel();
    const std::optional<HardwareReport>& hw = m_view.hw();
    const EngineChoice choice = m_view.choice();

    // The local card needs both a picked model and a hardware report. The menu row appears only
    // when there is more than one fitting model to switch between.
    const bool localShown = picked && hw;
    m_local->setVisible(localShown);
    m_menuRow->setVisible(localShown && m_view.fittingModels().size() >= 2);
    if (localShown) {
        m_local->setSelected(choice == EngineChoice::local);
        m_local->setTitle(L("下載本地模型：%@", picked->displayName));
        // The last part of the detail is either the "already downloaded" text or the approximate
        // size, depending on whether the model is installed.
        const QString size = ModelStore::isInstalled(*picked)
                                 ? L("已經下載好了。")
                                 : L("大小約 %@，完全離線執行。", sizeText(picked->downloadMB));
        m_local->setDetail(
            L("依你的電腦（%@級）推薦。%@。%@", title(ModelCatalog::tier(*hw)), picked->note, size));
    }

    m_apple->setVisible(SystemLanguageModel::defaultModel().availability().isAvailable());
    m_apple->setSelected(choice == EngineChoice::apple);
    // The system model's card carries the recommendation badge only when no local model was
    // picked.
    m_apple->setBadge(picked ? std::nullopt : std::optional<QString>(L("推薦")));
    m_rules->setSelected(choice == EngineChoice::rulesOnly);

    // The consent row, and the text naming the model and its size, appear only when the view says
    // a download is needed.
    const bool download = m_view.downloadNeeded();
    m_consent->setVisible(download);
    if (download)
        m_consentText->setText(L(
            "我同意從 Hugging Face 下載「%@」（約 %@）到這台電腦。下載完之後不需要網路，可隨時在設定裡刪除。",
            picked->displayName, sizeText(picked->downloadMB)));
    {
        // Blocking signals stops setChecked from emitting toggled, which would call setConsent on
        // the view again from inside its own refresh.
        const QSignalBlocker quiet(m_consent);
        m_consent->setChecked(m_view.consent());
    }
    m_button->setText(m_view.brainButtonTitle());
    m_button->setEnabled(m_view.brainCanContinue());
}

void BrainStep::showEvent(QShowEvent* event) {
    // Whether the model is installed and whether the system model is available are read outside
    // the view's state, so showing the step reads them again.
    refresh();
    QWidget::showEvent(event);
}

void BrainStep::changeEvent(QEvent* event) {
    // Activation changes refresh for the same reason: the model store or the system model may have
    // changed while the window was inactive.
    if (event->type() == QEvent::ActivationChange)
        refresh();
    QWidget::changeEvent(event);
}

} // namespace marlek
