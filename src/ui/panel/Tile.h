#pragma once

#include "app/AppModel.h"
#include "core/Decision.h"
#include "core/QuitResult.h"

#include <QColor>
#include <QList>
#include <QSet>
#include <optional>

namespace marlek {

// The look of one annunciator lamp.
enum class TileState { quit, armed, keep, locked, pending, waiting, refused, dark };

// A lamp's colour and how brightly it burns (0 to 1). No colour: the lamp is dark.
struct Tint {
    std::optional<QColor> color;
    double intensity = 0;

    bool operator==(const Tint&) const = default;
};

// One lamp of the annunciator: the app's decision, the lamp's state and the app's outcome in the
// current run, if it has one. A lamp is known by the app's process id.
struct Tile {
    Decision decision;
    TileState state = TileState::keep;
    std::optional<QuitResult> result;

    qint32 id() const { return decision.app.pid; }
    // Armed lamps (in the preview) and waiting ones (after the time limit) flash.
    bool flashes() const { return state == TileState::armed || state == TileState::waiting; }

    bool operator==(const Tile&) const = default;

    // The lamps to show, in order: the live plan in idle and thinking, the press's plan from the
    // preview on; never-quit system components left out; unlocked apps before locked ones, each
    // group in the order the file manager gives names (ignoring case, numbers by their value),
    // apps of equal names in plan order.
    static QList<Tile> list(const AppModel& model);

    // The state of a decision's lamp in a stage (see the table in the .cpp).
    static TileState stateFor(AppModel::Stage stage, const Decision& decision,
                              const std::optional<QuitResult>& result, const QSet<QString>& aiPending,
                              const QSet<qint32>& dark);

    // The lamp's colour for a state; `blink` is the phase of a flashing lamp (true: lit).
    static Tint tint(TileState state, bool blink);
};

namespace LampColors {
const QColor& amber();
const QColor& green();
const QColor& red();
const QColor& white();
} // namespace LampColors

} // namespace marlek
