/*
 * Builds the tray menu once in the constructor and keeps it current through refresh(), which runs
 * at construction, on the model's settingsChanged and lastQuitChanged signals, and each time the
 * menu is about to open. Each entry either calls the AppModel directly (press, restore, scenario
 * change) or one of the optional callbacks in Actions, which it skips when the callback is empty.
 * Scenario entries carry the scenario's raw value as data, so refresh can check the one that
 * matches the current settings.
 */
#include "ui/shell/TrayMenu.h"

#include "app/AppModel.h"
#include "app/Manual.h"
#include "core/Lang.h"
#include "core/Scenario.h"
#include "platform/Workspace.h"

#include <QActionGroup>

namespace marlek {

namespace {

// Texts go into menus as they are: no character of a scenario's title may become a mnemonic.
QString plain(QString text) {
    // Qt turns a single '&' into a mnemonic marker, so each one is doubled: "A & B" becomes "A &&
    // B" and shows as "A & B" with no underlined letter.
    return text.replace(u'&', QStringLiteral("&&"));
}

} // namespace

TrayMenu::TrayMenu(AppModel& model, Actions actions, QWidget* parent)
    : QMenu(parent)
    , m_model(model)
    , m_actions(std::move(actions)) {
    // The text stays empty here and refresh fills it in. The activate callback runs before the
    // press, and only when it is set.
    m_stop = addAction(QString(), this, [this] {
        if (m_actions.activateApplication)
            m_actions.activateApplication();
        m_model.pressStop();
    });
    m_restore = addAction(QString(), this, [this] { m_model.restore(); });
    addSeparator();

    m_scenarios = addMenu(plain(L("情境")));
    m_scenarioGroup = new QActionGroup(m_scenarios);
    m_scenarioGroup->setExclusive(true);
    for (const Scenario scenario : kAllScenarios) {
        // Each lambda captures its own scenario by value, so every entry writes the scenario it
        // was built for.
        QAction* entry = m_scenarios->addAction(plain(marlek::title(scenario)), this, [this, scenario] {
            m_model.updateSettings([scenario](StopSettings& settings) { settings.scenario = scenario; });
            // A write the store refused leaves the old scenario checked.
            refresh();
        });
        entry->setCheckable(true);
        // refresh compares this stored raw value with the current setting's raw value to decide
        // which entry is checked.
        entry->setData(rawValue(scenario));
        m_scenarioGroup->addAction(entry);
    }
    addSeparator();

    m_showPanel = addAction(plain(L("打開面板")), this, [this] {
        if (m_actions.showPanel)
            m_actions.showPanel();
    });
    m_settings = addAction(plain(L("設定…")), this, [this] {
        if (m_actions.openSettings)
            m_actions.openSettings();
    });
    m_manual = addAction(plain(L("使用說明")), this, [] {
        // Nothing to tell the user when no program opens PDFs: the entry is a convenience.
        Workspace::shared().openURL(Manual::url());
    });
    m_quit = addAction(plain(L("結束 MARLEK Vesk")), this, [this] {
        if (m_actions.quit)
            m_actions.quit();
    });

    connect(&m_model, &AppModel::settingsChanged, this, &TrayMenu::refresh);
    connect(&m_model, &AppModel::lastQuitChanged, this, &TrayMenu::refresh);
    connect(this, &QMenu::aboutToShow, this, &TrayMenu::refresh);
    refresh();
}

void TrayMenu::refresh() {
    const StopSettings& settings = m_model.settings();
    m_stop->setText(plain(L("STOP：%@", marlek::title(settings.scenario))));
    // The restore entry is hidden at zero. With three apps to reopen, for example, the count 3
    // goes into its text.
    const auto reopen = m_model.lastQuit().size();
    m_restore->setText(plain(L("恢復剛剛關掉的 %@ 個", QString::number(reopen))));
    m_restore->setVisible(reopen > 0);
    for (QAction* entry : m_scenarioGroup->actions())
        entry->setChecked(entry->data().toString() == rawValue(settings.scenario));
    m_manual->setVisible(!Manual::url().isEmpty());
}

} // namespace marlek
