#pragma once

#include "app/AppModel.h"
#include "ui/panel/PanelArt.h"
#include "ui/panel/Tile.h"

#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QMenu;

namespace marlek {

class ArtLayer;
class BlinkGrid;
class DisplayLine;
class FireGlow;
class HitArea;
class KeyframeAnimation;
class PanelButton;
class PanelFooter;
class RedButton;
class ScenarioSwitch;
class TileView;

// The face of the application: a fixed 440 × 680 picture of a hardware control panel with one
// big red button, a grid of annunciator lamps, a one-line amber display, five scenario switches,
// a footer with the engine line, the reopen link and the notice, and the settings gear. The
// picture is the artwork's layers, bottom to top: the panel, the lit scenario switch, the fire
// glow (while the controller is firing and the button is not held), the pressed button (while
// held), the thinking light (while the AI is choosing, pulsing); over them the lamps and the
// invisible hit areas of the button, display, switches, footer and gear. The window has no title
// bar, so the panel carries small close and minimise caps at the top left and drags the window
// by its bare metal.
//
// Everything it shows comes from the controller and everything it does is a call of the
// controller or one write of its settings; it keeps only what the hand is doing (the button
// held, the switch held) and the phase of the thinking pulse. It follows the controller's
// signals at once, so that a picture rendered right after a change of state shows it.
//
// Keys while its window is active: Return (or Enter) acts as the red button; Esc goes back from
// the preview. Each showing registers the stencil font and starts the controller's live plan;
// a change of scenario after the first showing warms up the AI.
class MachinePanel : public QWidget {
    Q_OBJECT
public:
    // A release up to this far from the button's centre still presses: a little beyond the
    // cap's rim (90), so that a hand that slips off the edge still counts.
    static constexpr double releaseReach = 110;
    static constexpr int releaseMilliseconds = 120;
    // The thinking pulse: 0.7 s each way, ease-in-out, swinging the light between 25% and 100%
    // and the display's text between 55% and 100%.
    static constexpr int pulseMilliseconds = 700;

    MachinePanel(AppModel& model, PanelArt art, QWidget* parent = nullptr);
    ~MachinePanel() override;

    AppModel& model() const { return m_model; }

    // What the gear does: the application opens its settings window.
    void setOpenSettings(std::function<void()> action) { m_openSettings = std::move(action); }

    // The lamps to show, in order, and what a click on one does in the current stage.
    QList<Tile> tiles() const;
    void tap(const Tile& tile);
    // The menu of a lamp's secondary click; none for a locked lamp that is not waiting.
    std::unique_ptr<QMenu> menuFor(const Tile& tile);

    // The display's text for the current state (the note field stands in for it in the idle
    // custom scenario).
    QString messageText() const;

    // What the hand is doing and the pulse's phase (0 to 1).
    bool isPressed() const { return m_pressed; }
    std::optional<int> korryDown() const { return m_korryDown; }
    double pulse() const { return m_pulse; }

    // The parts, for the application's wiring and for tests.
    RedButton* bigButton() const { return m_bigButton; }
    ScenarioSwitch* korry(int index) const { return m_switches.at(std::size_t(index)); }
    // The lamps on show in slot order, and the one of an app.
    QList<TileView*> lamps() const;
    TileView* lamp(qint32 pid) const { return m_lamps.value(pid); }
    // The "+N" label in the last slot when the lamps do not all fit; null otherwise.
    QLabel* overflowLabel() const;
    DisplayLine* display() const { return m_display; }
    QLineEdit* noteField() const { return m_note; }
    PanelFooter* footer() const { return m_footer; }
    PanelButton* gear() const { return m_gear; }
    PanelButton* closeControl() const { return m_close; }
    PanelButton* minimiseControl() const { return m_minimise; }
    FireGlow* fireGlow() const { return m_fire; }
    ArtLayer* downLayer() const { return m_down; }
    ArtLayer* thinkingLayer() const { return m_thinking; }
    QVariantAnimation& releaseAnimation() { return m_release; }
    KeyframeAnimation& pulseAnimation() { return *m_pulseAnimation; }
    BlinkGrid& blinkGrid() { return *m_blink; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void redButton();
    void escape();
    void setPressed(bool pressed);
    void chooseScenario(Scenario scenario);

    void buildBackdrop(qreal ratio);
    void onSettingsChanged();
    void onStageChanged();
    void refreshLamps();
    void refreshDisplay();
    void refreshFooter();
    void refreshGlow();
    void setPulse(double pulse);
    void showMenu(qint32 pid, QPoint globalPosition);

    AppModel& m_model;
    PanelArt m_art;
    std::function<void()> m_openSettings;

    // The hand and the pulse.
    bool m_pressed = false;
    std::optional<int> m_korryDown;
    double m_pulse = 0;

    // What has been seen of the controller.
    Scenario m_scenario;
    AppModel::Stage m_stage;

    // The panel with the chosen switch lit, at the ratio of the screen it is shown on; made when
    // first painted after a change of scenario or screen.
    QImage m_backdrop;
    bool m_prefetchAfterPaint = false;
    FireGlow* m_fire;
    ArtLayer* m_down;
    ArtLayer* m_thinking;
    BlinkGrid* m_blink;
    QHash<qint32, TileView*> m_lamps;
    QList<qint32> m_lampOrder;
    QLabel* m_overflow;
    RedButton* m_bigButton;
    DisplayLine* m_display;
    QLineEdit* m_note;
    std::array<ScenarioSwitch*, 5> m_switches{};
    PanelFooter* m_footer;
    PanelButton* m_gear;
    PanelButton* m_close;
    PanelButton* m_minimise;
    QVariantAnimation m_release;
    std::unique_ptr<KeyframeAnimation> m_pulseAnimation;
};

} // namespace marlek
