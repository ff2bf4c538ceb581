/*
 * Builds the whole machine panel as one fixed-size widget. A cached backdrop of the base art and
 * the lit scenario lies under the fire glow, the pressed-button and thinking layers, the lamps,
 * the display or note field, the scenario switches and the window buttons. Control signals become
 * AppModel calls chosen by the current stage. Each model signal leads to refresh methods that
 * rebuild what is shown from the model. Only the art the first paint needs is prefetched in the
 * constructor, the rest after that paint, and hiding lets go of it again.
 */
#include "ui/panel/MachinePanel.h"

#include "core/Lang.h"
#include "platform/Memory.h"
#include "ui/kit/Colors.h"
#include "ui/kit/Curves.h"
#include "ui/kit/Symbols.h"
#include "ui/panel/ArtLayer.h"
#include "ui/panel/BlinkGrid.h"
#include "ui/panel/DisplayLine.h"
#include "ui/panel/FireGlow.h"
#include "ui/panel/KeyframeAnimation.h"
#include "ui/panel/PanelButton.h"
#include "ui/panel/PanelFooter.h"
#include "ui/panel/PanelGeometry.h"
#include "ui/panel/RedButton.h"
#include "ui/panel/RetroFont.h"
#include "ui/panel/ScenarioSwitch.h"
#include "ui/panel/TileView.h"

#include <QLabel>
#include <QLineEdit>
#include <QLineF>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QShortcut>
#include <QWindow>

namespace marlek {

namespace {

using Stage = AppModel::Stage;
namespace Geometry = PanelGeometry;

// The thinking light between these opacities, and the display's text with it.
constexpr double kThinkingLow = 0.25;
// The text dims only to 55% at the bottom of the pulse, so it stays readable while the light drops
// to 25%.
constexpr double kTextLow = 0.55;

constexpr qreal kOverflowSize = 15;

// The artwork's pixels per logical pixel.
constexpr qreal kArtRatio = 2;

// The recess of the scenario switches, where the lit switch changes.
constexpr QRect kSwitchTray{23, 550, 394, 76};

} // namespace

MachinePanel::MachinePanel(AppModel& model, PanelArt art, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_art(std::move(art))
    , m_scenario(model.settings().scenario)
    , m_stage(model.stage()) {
    setFixedSize(Geometry::kPanel.toSize());
    // paintEvent fills every pixel from the opaque backdrop, so Qt need not erase the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // What the first picture needs, decoded side by side while the rest is built.
    PanelArt::prefetch({m_art.baseName(), m_art.modeName(m_scenario)});

    // The layers, bottom to top; children created later stack above earlier ones.
    m_fire = new FireGlow(this);
    // Each layer covers the whole panel, so the bounds of its picture can be used directly as
    // widget coordinates.
    m_fire->setGeometry(rect());
    m_down = new ArtLayer(PanelArt::downName(), this);
    m_down->setGeometry(rect());
    // While hidden, a layer's setOpacity asks for no repaint, so its picture is not decoded until
    // it is shown.
    m_down->hide();
    m_thinking = new ArtLayer(PanelArt::glowName(), this);
    m_thinking->setGeometry(rect());
    m_thinking->hide();
    m_blink = new BlinkGrid(this);

    // The overflow label stands in the sixteenth slot when the lamps do not all fit.
    m_overflow = new QLabel(this);
    m_overflow->setFont(RetroFont::font(kOverflowSize));
    setTextColor(m_overflow, QColor::fromRgbF(0.55f, 0.55f, 0.55f));
    m_overflow->setAlignment(Qt::AlignCenter);
    m_overflow->setGeometry(
        Geometry::centredRect(Geometry::lampCentre(Geometry::kLampSlots - 1), Geometry::kLampFrame).toRect());
    m_overflow->hide();

    m_bigButton = new RedButton(this);
    m_bigButton->move(QPointF(Geometry::kButtonCentre.x() - RedButton::diameter / 2,
                              Geometry::kButtonCentre.y() - RedButton::diameter / 2)
                          .toPoint());
    connect(m_bigButton, &HitArea::dragChanged, this, [this] {
        // Only the first drag event presses; the thinking and quitting stages ignore the button,
        // as redButton does.
        if (!m_pressed && m_model.stage() != Stage::thinking && m_model.stage() != Stage::quitting)
            setPressed(true);
    });
    connect(m_bigButton, &HitArea::dragEnded, this, [this](QPointF position) {
        if (!m_pressed)
            return;
        // Measured from the button's centre, so a drag may wander off the round button and still
        // act if it is released within releaseReach.
        const double distance = QLineF(RedButton::centre(), position).length();
        // The button always lets go here, even when the release lands too far away to act.
        setPressed(false);
        if (distance <= releaseReach)
            redButton();
    });
    // Space on the focused area and assistive technology act at once, without showing the pressed
    // picture.
    connect(m_bigButton, &HitArea::triggered, this, &MachinePanel::redButton);

    m_display = new DisplayLine(this);
    m_display->setGeometry(Geometry::kDisplay.toRect());
    m_note = new QLineEdit(this);
    // Inset like the display's text, so typed text starts where the display's own text would.
    m_note->setGeometry(Geometry::kDisplay.toRect().adjusted(DisplayLine::inset, 0, -DisplayLine::inset, 0));
    m_note->setFrame(false);
    m_note->setFont(DisplayLine::font());
    m_note->setTextMargins(0, 0, 0, 0);
    m_note->setPlaceholderText(L("打一句話：例如 保留 Pro Tools 和音訊工具，其他都關"));
    // The placeholder also serves as the accessible name, since the field has no label of its own.
    m_note->setAccessibleName(m_note->placeholderText());
    // The example may not fit the display in every language; the whole of it shows on hovering.
    m_note->setToolTip(m_note->placeholderText());
    {
        QPalette palette = m_note->palette();
        QColor placeholder = displayAmber();
        placeholder.setAlphaF(0.38f);
        // A transparent base lets the display's artwork show through; the amber selection keeps
        // the field in the display's colours.
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, displayAmber());
        palette.setColor(QPalette::PlaceholderText, placeholder);
        palette.setColor(QPalette::Highlight, QColor::fromRgbF(1.0f, 0.64f, 0.24f, 0.35f));
        palette.setColor(QPalette::HighlightedText, displayAmber());
        m_note->setPalette(palette);
    }
    m_note->setAttribute(Qt::WA_MacShowFocusRect, false);
    DisplayLine::addGlow(m_note);
    // setText does not emit textEdited, so loading the saved note does not write it back to the
    // settings.
    m_note->setText(model.settings().options.userNote);
    connect(m_note, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Saved on every edit the user makes.
        m_model.updateSettings([&text](StopSettings& settings) { settings.options.userNote = text; });
    });

    for (std::size_t i = 0; i < m_switches.size(); ++i) {
        const Scenario scenario = kAllScenarios[i];
        auto* korry = new ScenarioSwitch(scenario, this);
        korry->setGeometry(Geometry::switchRect(int(i)).toRect());
        const int index = int(i);
        connect(korry, &HitArea::dragChanged, this, [this, index, korry] {
            if (m_model.stage() != Stage::idle)
                return;
            // m_korryDown records which switch is held for as long as the press lasts.
            m_korryDown = index;
            korry->setHighlighted(true);
        });
        // Wherever it is released: a press that starts on a switch chooses it.
        connect(korry, &HitArea::dragEnded, this, [this, korry, scenario] {
            m_korryDown.reset();
            korry->setHighlighted(false);
            // The stage is checked again at release: if it left idle during the press, the
            // highlight goes but the scenario stays.
            if (m_model.stage() == Stage::idle)
                chooseScenario(scenario);
        });
        // Assistive technology changes the scenario in any stage.
        connect(korry, &HitArea::triggered, this, [this, scenario] { chooseScenario(scenario); });
        m_switches[i] = korry;
    }

    m_footer = new PanelFooter(this);
    // The footer only shows the count that refreshFooter gives it; reopening is up to the model.
    connect(m_footer, &PanelFooter::reopenClicked, this, [this] { m_model.restore(); });

    m_gear = new PanelButton(PanelButton::Look::gear, this);
    m_gear->placeAt(Geometry::kGearCentre);
    m_gear->setToolTip(L("設定"));
    m_gear->setAccessibleName(L("設定"));
    connect(m_gear, &PanelButton::clicked, this, [this] {
        // The callback is optional; with none set, the gear does nothing.
        if (m_openSettings)
            m_openSettings();
    });

    m_close = new PanelButton(PanelButton::Look::close, this);
    m_close->placeAt(Geometry::kCloseCentre);
    m_close->setToolTip(L("關閉視窗"));
    m_close->setAccessibleName(L("關閉視窗"));
    connect(m_close, &PanelButton::clicked, this, [this] { window()->close(); });
    m_minimise = new PanelButton(PanelButton::Look::minimise, this);
    m_minimise->placeAt(Geometry::kMinimiseCentre);
    m_minimise->setToolTip(L("縮到最小"));
    m_minimise->setAccessibleName(L("縮到最小"));
    connect(m_minimise, &PanelButton::clicked, this, [this] { window()->showMinimized(); });

    // The keys of the red button and of going back, while the panel's window is active.
    for (const QKeySequence& key :
         {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter | Qt::KeypadModifier)}) {
        auto* shortcut = new QShortcut(key, this);
        // Window context: the keys work while the panel's window is active, not only while the
        // panel itself has the focus.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &MachinePanel::redButton);
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &MachinePanel::escape);

    // The pressed button lets go in 0.12 s.
    m_release.setStartValue(1.0);
    m_release.setEndValue(0.0);
    m_release.setDuration(releaseMilliseconds);
    m_release.setEasingCurve(Curves::easeOut());
    connect(&m_release, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { m_down->setOpacity(value.toDouble()); });
    connect(&m_release, &QAbstractAnimation::finished, this, [this] {
        // The layer is hidden only if no new press has come meanwhile.
        if (!m_pressed)
            m_down->hide();
    });

    // One period is a full rise and fall, from 0 to 1 at its middle and back, 2 ×
    // pulseMilliseconds long.
    m_pulseAnimation = std::make_unique<KeyframeAnimation>(
        Keyframes(2 * pulseMilliseconds,
                  {{0.0, 0.0, {}}, {0.5, 1.0, Curves::easeInOut()}, {1.0, 0.0, Curves::easeInOut()}}));
    connect(m_pulseAnimation.get(), &KeyframeAnimation::valueChanged, this, &MachinePanel::setPulse);

    connect(&m_model, &AppModel::settingsChanged, this, &MachinePanel::onSettingsChanged);
    connect(&m_model, &AppModel::stageChanged, this, &MachinePanel::onStageChanged);
    // Each of these can change both which lamps show and what the display says.
    for (auto signal : {&AppModel::decisionsChanged, &AppModel::resultsChanged, &AppModel::livePlanChanged,
                        &AppModel::aiPendingChanged, &AppModel::darkChanged}) {
        connect(&m_model, signal, this, [this] {
            refreshLamps();
            refreshDisplay();
        });
    }
    connect(&m_model, &AppModel::countdownChanged, this, &MachinePanel::refreshDisplay);
    connect(&m_model, &AppModel::lastQuitChanged, this, &MachinePanel::refreshFooter);
    connect(&m_model, &AppModel::engineLabelChanged, this, &MachinePanel::refreshFooter);
    connect(&m_model, &AppModel::noticeChanged, this, &MachinePanel::refreshFooter);
    connect(&m_model, &AppModel::firingChanged, this, &MachinePanel::refreshGlow);
    connect(&m_model, &AppModel::lampDarkening, this, [this](qint32 pid) {
        if (TileView* view = lamp(pid))
            view->fadeOut();
    });

    // The constructor applies the state it read from the model once, in the same way the change
    // handlers do later.
    for (ScenarioSwitch* korry : m_switches)
        korry->setSelected(korry->scenario() == m_scenario);
    if (m_stage == Stage::thinking) {
        m_thinking->show();
        m_pulseAnimation->start();
    }
    // Puts the thinking layer at its low opacity before the pulse's first tick.
    setPulse(0);
    refreshLamps();
    refreshDisplay();
    refreshFooter();
    refreshGlow();
}

MachinePanel::~MachinePanel() = default;

// --- what the controls do ---------------------------------------------------------------------

void MachinePanel::redButton() {
    // The red button's meaning depends on the stage: idle starts a stop, preview goes ahead or,
    // with nothing to quit, goes back, and done finishes. Thinking and quitting ignore it.
    switch (m_model.stage()) {
    case Stage::idle:
        m_model.pressStop();
        break;
    case Stage::preview:
        // With an empty quit list the button leads back rather than going ahead with nothing to
        // do.
        if (m_model.quitList().isEmpty())
            m_model.cancel();
        else
            m_model.go();
        break;
    case Stage::done:
        m_model.finish();
        break;
    case Stage::thinking:
    case Stage::quitting:
        break;
    }
}

void MachinePanel::escape() {
    // Escape backs out only from preview; every other stage ignores it.
    if (m_model.stage() == Stage::preview)
        m_model.cancel();
}

void MachinePanel::setPressed(bool pressed) {
    // Repeated states are ignored, so the stream of dragChanged events neither restarts the fade
    // nor shows the layer again.
    if (pressed == m_pressed)
        return;
    m_pressed = pressed;
    if (pressed) {
        // The press shows at once.
        m_release.stop();
        m_down->setOpacity(1);
        m_down->show();
    } else {
        m_release.start();
    }
    // The glow goes out while the button is held down and comes back on release if the model is
    // still firing.
    refreshGlow();
}

void MachinePanel::chooseScenario(Scenario scenario) {
    m_model.updateSettings([scenario](StopSettings& settings) { settings.scenario = scenario; });
}

QList<Tile> MachinePanel::tiles() const {
    return Tile::list(m_model);
}

void MachinePanel::tap(const Tile& tile) {
    // A tap toggles the live plan when idle and the preview's choice when previewing. While
    // quitting or done it only brings forward an app that is waiting on the user.
    switch (m_model.stage()) {
    case Stage::idle:
        m_model.toggleLive(tile.decision);
        break;
    case Stage::preview:
        m_model.toggle(tile.decision);
        break;
    case Stage::quitting:
    case Stage::done:
        if (tile.result && tile.result->outcome == QuitOutcome::waiting)
            m_model.quitter().reveal(tile.result->app);
        break;
    case Stage::thinking:
        break;
    }
}

std::unique_ptr<QMenu> MachinePanel::menuFor(const Tile& tile) {
    // The menu's actions run inside exec's event loop; they check this guarded pointer, so a panel
    // destroyed meanwhile is not touched.
    const QPointer<MachinePanel> self(this);
    if (tile.result && tile.result->outcome == QuitOutcome::waiting) {
        auto menu = std::make_unique<QMenu>(this);
        // Copied out of the tile, because the actions may run after the lamps have been rebuilt.
        const QuitResult result = *tile.result;
        menu->addAction(L("前往（看它在問什麼）"), this, [self, result] {
            if (self)
                self->m_model.quitter().reveal(result.app);
        });
        // Destructive: marked with the warning sign in red.
        QAction* force = menu->addAction(
            Symbols::icon(QStringLiteral("exclamationmark.triangle.fill"), SystemColors::red()),
            L("強制結束（未存檔的內容會遺失）"));
        connect(force, &QAction::triggered, this, [self, result] {
            if (self)
                self->m_model.forceQuit(result);
        });
        return menu;
    }
    // Locked decisions get no menu; the null return makes showMenu show nothing.
    if (tile.decision.locked)
        return nullptr;
    auto menu = std::make_unique<QMenu>(this);
    const QString bundleID = tile.decision.app.bundleID;
    menu->addAction(L("永遠保護這個 App"), this, [self, bundleID] {
        if (!self)
            return;
        self->m_model.updateSettings(
            [&bundleID](StopSettings& settings) { settings.options.protectedBundleIDs.insert(bundleID); });
        // Runs after the settings update, so the refresh sees the new protected list.
        self->m_model.refreshLive();
    });
    return menu;
}

void MachinePanel::showMenu(qint32 pid, QPoint globalPosition) {
    // Looked up by pid when the request comes, so a lamp removed since then shows no menu.
    const TileView* view = lamp(pid);
    if (!view)
        return;
    // The unique_ptr deletes the menu once exec returns.
    if (const std::unique_ptr<QMenu> menu = menuFor(view->tile()))
        menu->exec(globalPosition);
}

// --- what the panel shows ---------------------------------------------------------------------

QString MachinePanel::messageText() const {
    const int toQuit = int(m_model.quitList().size());
    switch (m_model.stage()) {
    case Stage::idle: {
        // Idle shows the scenario's subtitle and how many live decisions carry the quit verdict.
        const auto quitting = std::count_if(m_model.livePlan().cbegin(), m_model.livePlan().cend(),
                                            [](const Decision& d) { return d.verdict == Verdict::quit; });
        // An ideographic space between the two halves in Chinese.
        return L("%@\u3000亮燈 %@ 個會關", subtitle(m_model.settings().scenario), int(quitting));
    }
    case Stage::thinking:
        return L("AI 挑選中…");
    case Stage::preview:
        if (toQuit == 0)
            return L("沒有要關的 App・按紅鈕回去");
        // Below 1 the countdown is not shown, and the message asks for a press of the red button
        // instead.
        if (m_model.countdown() < 1)
            return L("按紅鈕關閉 %@ 個・點燈改保留・ESC 取消", toQuit);
        return L("%@ 秒後關閉 %@ 個・點燈改保留・ESC 取消", m_model.countdown(), toQuit);
    case Stage::quitting:
        // Progress compares the size of the model's dark set against the size of the quit list.
        return L("關閉中 %@/%@", int(m_model.dark().size()), toQuit);
    case Stage::done: {
        // Apps already gone and apps that refused count in neither number.
        int quit = 0, waiting = 0;
        for (const QuitResult& result : m_model.results()) {
            quit += result.outcome == QuitOutcome::quit;
            waiting += result.outcome == QuitOutcome::waiting;
        }
        if (waiting > 0)
            return L("已關閉 %@ 個・%@ 個等你存檔（點閃燈處理）", quit, waiting);
        return L("已關閉 %@ 個・按紅鈕完成", quit);
    }
    }
    // Each enumerated stage returns above, so this line is reached only for a value outside the
    // enumeration.
    return {};
}

QList<TileView*> MachinePanel::lamps() const {
    QList<TileView*> shown;
    // m_lampOrder keeps the slot order, which the hash on its own does not.
    for (qint32 pid : m_lampOrder)
        if (TileView* view = m_lamps.value(pid))
            shown.append(view);
    return shown;
}

QLabel* MachinePanel::overflowLabel() const {
    // Null whenever every tile has a lamp of its own.
    return m_overflow->isHidden() ? nullptr : m_overflow;
}

void MachinePanel::buildBackdrop(qreal ratio) {
    // The base is kept decoded while the panel shows, for the next change of scenario; the copy
    // painted here is the backdrop's own.
    QImage canvas = PanelArt::piece(m_art.baseName()).image;
    // When the base cannot be decoded, the panel paints a flat dark grey of the full artwork size
    // instead.
    if (canvas.isNull()) {
        canvas = QImage((Geometry::kPanel * kArtRatio).toSize(), QImage::Format_RGB32);
        canvas.fill(QColor(40, 43, 46));
    }
    // Set so that drawing the lit piece at its logical bounds lands on the right artwork pixels.
    canvas.setDevicePixelRatio(kArtRatio);
    const ArtPiece lit = PanelArt::piece(m_art.modeName(m_scenario));
    if (!lit.isNull()) {
        QPainter painter(&canvas);
        painter.drawImage(QRectF(lit.bounds), lit.image);
    }
    // Opaque, it is copied to the screen without blending.
    canvas.convertTo(QImage::Format_RGB32);
    // On a 1× screen, for example, the 2× canvas is halved once here rather than at every paint.
    if (!qFuzzyCompare(ratio, kArtRatio)) {
        // Scaled once and smoothly for the screen the panel is on.
        canvas = canvas.scaled((Geometry::kPanel * ratio).toSize(), Qt::IgnoreAspectRatio,
                               Qt::SmoothTransformation);
        canvas.setDevicePixelRatio(ratio);
    }
    m_backdrop = std::move(canvas);
}

void MachinePanel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect area = event->rect();
    const qreal ratio = ArtLayer::paintRatio(painter);
    // Rebuilt when it is missing (on the first paint or after a change of scenario) or when the
    // screen's ratio has changed.
    if (m_backdrop.isNull() || !qFuzzyCompare(m_backdrop.devicePixelRatio(), ratio))
        buildBackdrop(ratio);
    // Only the damaged rectangle is copied, with its source scaled into backdrop pixels: area (10,
    // 20, 30×40) at ratio 2 reads (20, 40, 60×80).
    painter.drawImage(
        QRectF(area), m_backdrop,
        QRectF(area.x() * ratio, area.y() * ratio, area.width() * ratio, area.height() * ratio));
    // showEvent sets the flag on each showing, so the prefetch follows the first paint of each
    // one.
    if (m_prefetchAfterPaint) {
        // Once the first picture is up: what the panel may show next, off the main thread.
        m_prefetchAfterPaint = false;
        QStringList next{m_art.baseName(), PanelArt::fireName(), PanelArt::downName(), PanelArt::glowName()};
        for (std::size_t i = 0; i < kAllScenarios.size(); ++i)
            next.append(m_art.modeName(int(i)));
        PanelArt::prefetch(next);
    }
}

void MachinePanel::onSettingsChanged() {
    const Scenario scenario = m_model.settings().scenario;
    if (scenario != m_scenario) {
        m_scenario = scenario;
        // Made anew when next painted.
        m_backdrop = QImage();
        // Only the switch tray is invalidated, since that is the one place where the lit art
        // differs between scenarios.
        update(kSwitchTray);
        for (ScenarioSwitch* korry : m_switches)
            korry->setSelected(korry->scenario() == scenario);
        // The model a new scenario needs is loaded ahead of its press, while the panel is on
        // screen; the first showing has its own warm-up, and a hidden panel leaves the model be.
        if (isVisible())
            m_model.warmUpAI();
    }
    // Compared first, so an edit that has just saved the note does not reset the field and move
    // its cursor.
    if (m_note->text() != m_model.settings().options.userNote)
        m_note->setText(m_model.settings().options.userNote);
    refreshDisplay();
    refreshFooter();
}

void MachinePanel::onStageChanged() {
    const Stage stage = m_model.stage();
    // m_stage holds the previous stage, because the model already reports the new one.
    const bool wasThinking = m_stage == Stage::thinking;
    m_stage = stage;
    if (stage == Stage::thinking && !wasThinking) {
        m_thinking->show();
        // Stopped and rewound, so each thinking stage begins its pulse from the bottom.
        m_pulseAnimation->stop();
        m_pulseAnimation->setCurrentTime(0);
        m_pulseAnimation->start();
    } else if (stage != Stage::thinking && wasThinking) {
        m_pulseAnimation->stop();
        m_thinking->hide();
        // Resets the layer's opacity; setPulse leaves the display alone outside thinking, and
        // refreshDisplay below returns it to full.
        setPulse(0);
    }
    refreshLamps();
    refreshDisplay();
    refreshFooter();
}

void MachinePanel::refreshLamps() {
    const QList<Tile> all = tiles();
    // With more tiles than slots, the last slot goes to the overflow label: with 20 tiles and 16
    // slots, 15 lamps show and the label reads +5.
    const bool overflow = all.size() > Geometry::kLampSlots;
    const qsizetype shown = overflow ? Geometry::kLampSlots - 1 : all.size();

    QHash<qint32, TileView*> previous;
    // Existing views are moved out and taken back by tile id, so a lamp that stays keeps its
    // widget across refreshes; whatever is left over is removed below.
    previous.swap(m_lamps);
    m_lampOrder.clear();
    for (qsizetype i = 0; i < shown; ++i) {
        const Tile& tile = all[i];
        TileView* view = previous.take(tile.id());
        if (!view) {
            view = new TileView(*m_blink, this);
            // Kept under the red button, so the button stays on top wherever they overlap.
            view->stackUnder(m_bigButton);
            const qint32 pid = tile.id();
            // The view's current tile is read at click time, since setTile may have changed it
            // after the connection was made.
            connect(view, &TileView::clicked, this, [this, view] { tap(view->tile()); });
            connect(view, &TileView::menuRequested, this,
                    [this, pid](QPoint position) { showMenu(pid, position); });
            view->show();
        }
        view->placeAt(Geometry::lampCentre(int(i)));
        view->setTile(tile);
        m_lamps.insert(tile.id(), view);
        m_lampOrder.append(tile.id());
    }
    // Lamps of apps no longer shown go; later, as one of them may be handling the click that
    // changed the list.
    for (TileView* gone : std::as_const(previous)) {
        gone->hide();
        gone->deleteLater();
    }

    if (overflow) {
        QStringList hidden;
        for (qsizetype i = shown; i < all.size(); ++i)
            hidden.append(all[i].decision.app.name);
        m_overflow->setText(QStringLiteral("+%1").arg(all.size() - shown));
        // The tooltip names every app that has no lamp of its own.
        m_overflow->setToolTip(hidden.join(QStringLiteral("、")));
        m_overflow->show();
    } else {
        m_overflow->hide();
    }
}

void MachinePanel::refreshDisplay() {
    // In idle with the custom scenario, the note field takes the display's place and the message
    // under it is cleared.
    const bool writing = m_model.stage() == Stage::idle && m_model.settings().scenario == Scenario::custom;
    m_note->setVisible(writing);
    m_display->setText(writing ? QString() : messageText());
    // While thinking with a pulse of 0.5, for example, the text shows at 0.55 + 0.45 × 0.5 =
    // 0.775.
    m_display->setTextOpacity(m_model.stage() == Stage::thinking ? kTextLow + (1 - kTextLow) * m_pulse : 1.0);
}

void MachinePanel::refreshFooter() {
    const StopSettings& settings = m_model.settings();
    const QString symbol = settings.engine == EngineChoice::rulesOnly
                               ? QStringLiteral("list.bullet.rectangle")
                               : QStringLiteral("sparkles");
    const QString line = settings.scenario == Scenario::everything ? L("收工模式不需要 AI")
                                                                   : L("大腦：%@", m_model.engineLabel());
    m_footer->setEngine(symbol, line);
    const Stage stage = m_model.stage();
    // The reopen count shows only in idle or done, and only when the last quit left apps to
    // reopen; nullopt hides it.
    const bool reopen = !m_model.lastQuit().isEmpty() && (stage == Stage::idle || stage == Stage::done);
    m_footer->setReopenCount(reopen ? std::optional<int>(int(m_model.lastQuit().size())) : std::nullopt);
    m_footer->setNotice(m_model.notice());
}

void MachinePanel::refreshGlow() {
    // The glow follows the model's firing flag, except while the button is held down.
    m_fire->setOn(m_model.firing() && !m_pressed);
}

void MachinePanel::setPulse(double pulse) {
    m_pulse = pulse;
    // The layer's opacity runs from 0.25 to 1 as the pulse goes from 0 to 1.
    m_thinking->setOpacity(kThinkingLow + (1 - kThinkingLow) * pulse);
    if (m_model.stage() == Stage::thinking)
        m_display->setTextOpacity(kTextLow + (1 - kTextLow) * pulse);
}

// --- showing and the window -------------------------------------------------------------------

void MachinePanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Arms the prefetch in paintEvent for after the first paint of this showing.
    m_prefetchAfterPaint = true;
    RetroFont::register_();
    m_model.startLive();
}

void MachinePanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Out of sight the panel keeps only its backdrop, at the screen's ratio, so that it shows
    // again at once; the rest of the artwork is decoded again after the next showing.
    m_fire->release();
    m_down->release();
    m_thinking->release();
    PanelArt::forget();
    Memory::returnFreed();
}

void MachinePanel::mousePressEvent(QMouseEvent* event) {
    // The bare panel is the window's title bar: it moves the window.
    if (event->button() == Qt::LeftButton) {
        // startSystemMove hands the drag to the window system; with no native window handle, there
        // is nothing to move.
        if (QWindow* handle = window()->windowHandle())
            handle->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

} // namespace marlek
