#include "ui/panel/Tile.h"

#include "core/KnownApps.h"
#include "core/Lang.h"

#include <QCollator>
#include <QHash>
#include <algorithm>

namespace marlek {

namespace LampColors {
const QColor& amber() {
    static const QColor color = QColor::fromRgbF(1.0f, 0.62f, 0.2f);
    return color;
}
const QColor& green() {
    static const QColor color = QColor::fromRgbF(0.4f, 1.0f, 0.5f);
    return color;
}
const QColor& red() {
    static const QColor color = QColor::fromRgbF(1.0f, 0.22f, 0.18f);
    return color;
}
const QColor& white() {
    static const QColor color = QColor::fromRgbF(1.0f, 1.0f, 1.0f);
    return color;
}
} // namespace LampColors

namespace {

// The order the file manager gives names: ignoring case, numbers by their value, by the user's
// locale. The C locale compares code points and ignores numbers' values, so there the interface's
// language stands in for the user's. One collator per locale, made on first use.
const QCollator& nameOrder() {
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = Lang::isEnglish()
                     ? QLocale(QLocale::English, QLocale::UnitedStates)
                     : QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan);
    static QHash<QString, QCollator> collators;
    auto found = collators.find(locale.bcp47Name());
    if (found == collators.end()) {
        QCollator collator(locale);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        collator.setNumericMode(true);
        found = collators.insert(locale.bcp47Name(), collator);
    }
    return *found;
}

} // namespace

QList<Tile> Tile::list(const AppModel& model) {
    using Stage = AppModel::Stage;
    const Stage stage = model.stage();
    const QList<Decision>& source =
        stage == Stage::idle || stage == Stage::thinking ? model.livePlan() : model.decisions();

    QList<Decision> unlocked, locked;
    const QSet<QString>& never = KnownApps::hardNever();
    for (const Decision& decision : source) {
        if (never.contains(decision.app.bundleID))
            continue;
        (decision.locked ? locked : unlocked).append(decision);
    }
    const QCollator& collator = nameOrder();
    const auto byName = [&collator](const Decision& a, const Decision& b) {
        return collator.compare(a.app.name, b.app.name) < 0;
    };
    std::stable_sort(unlocked.begin(), unlocked.end(), byName);
    std::stable_sort(locked.begin(), locked.end(), byName);

    QList<Tile> tiles;
    tiles.reserve(unlocked.size() + locked.size());
    const QList<QuitResult>& results = model.results();
    for (const QList<Decision>* part : {&unlocked, &locked}) {
        for (const Decision& decision : *part) {
            std::optional<QuitResult> result;
            const auto found = std::find_if(results.cbegin(), results.cend(), [&](const QuitResult& r) {
                return r.app.pid == decision.app.pid;
            });
            if (found != results.cend())
                result = *found;
            const TileState state = stateFor(stage, decision, result, model.aiPending(), model.dark());
            tiles.append(Tile{decision, state, result});
        }
    }
    return tiles;
}

// Keep verdicts: white while the AI would still judge the app at the next press (idle and
// thinking only), else green, locked or not. Quit verdicts: amber before the press, flashing in the
// preview; during and after the run dark once the controller put the lamp out, else by the
// outcome (none, quit or already gone: amber; waiting: flashing; refused: red).
TileState Tile::stateFor(AppModel::Stage stage, const Decision& decision,
                         const std::optional<QuitResult>& result, const QSet<QString>& aiPending,
                         const QSet<qint32>& dark) {
    using Stage = AppModel::Stage;
    const bool idle = stage == Stage::idle || stage == Stage::thinking;
    if (decision.verdict == Verdict::keep) {
        if (idle && aiPending.contains(decision.app.bundleID))
            return TileState::pending;
        return decision.locked ? TileState::locked : TileState::keep;
    }
    if (idle)
        return TileState::quit;
    if (stage == Stage::preview)
        return TileState::armed;
    if (dark.contains(decision.app.pid))
        return TileState::dark;
    if (!result)
        return TileState::quit;
    switch (result->outcome) {
    case QuitOutcome::waiting:
        return TileState::waiting;
    case QuitOutcome::refused:
        return TileState::refused;
    case QuitOutcome::quit:
    case QuitOutcome::alreadyGone:
        return TileState::quit;
    }
    return TileState::quit;
}

Tint Tile::tint(TileState state, bool blink) {
    switch (state) {
    case TileState::quit:
        return {LampColors::amber(), 1.0};
    case TileState::armed:
        return {LampColors::amber(), blink ? 1.0 : 0.3};
    case TileState::keep:
    case TileState::locked:
        return {LampColors::green(), 0.42};
    case TileState::pending:
        return {LampColors::white(), 0.45};
    case TileState::waiting:
        return {LampColors::amber(), blink ? 1.0 : 0.15};
    case TileState::refused:
        return {LampColors::red(), 1.0};
    case TileState::dark:
        return {std::nullopt, 0.0};
    }
    return {};
}

} // namespace marlek
