/*
 * Builds the protection page once from the wizard's running list: one CheckRow per app in a
 * transparent scroll area, each found by pid and mapped to its bundle id. Toggling a row calls
 * setProtected. Every stateChanged calls refresh, which sets each row's tick from the wizard's
 * set. The button saves through saveProtection. Rows are never rebuilt, so apps added by a later
 * loadRunning do not appear here.
 */
#include "ui/wizard/ProtectStep.h"

#include "core/Lang.h"
#include "ui/kit/AppIcon.h"
#include "ui/kit/Colors.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/WrappingLabel.h"
#include "ui/wizard/Badge.h"
#include "ui/wizard/CheckRow.h"
#include "ui/wizard/OnboardingView.h"
#include "ui/wizard/PrimaryButton.h"
#include "ui/wizard/StepColumn.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace marlek {

namespace {

// One app of the list: its icon, its name and, while it records, the badge that says it is kept
// anyway.
QWidget* appLabel(const AppSnapshot& app) {
    auto* label = new QWidget;
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(0, 3, 4, 3);
    row->setSpacing(8);
    auto* icon = new AppIcon(app.bundlePath);
    icon->setFixedSize(22, 22);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* name = new QLabel(app.name);
    name->setTextFormat(Qt::PlainText);
    name->setFont(Fonts::body());
    name->setMinimumWidth(0);
    // An ignored width with no minimum lets a long name be cut instead of widening the row, since
    // the scroll area never scrolls sideways.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(name, 1, Qt::AlignVCenter);
    if (app.recordingAudio)
        row->addWidget(new Badge(L("錄音中・自動保護"), SystemColors::red()), 0, Qt::AlignVCenter);
    return label;
}

} // namespace

ProtectStep::ProtectStep(OnboardingView& view, QWidget* parent)
    : QWidget(parent)
    , m_view(view)
    , m_button(new PrimaryButton(L("下一步"))) {
    StepColumn column(this, 12, Qt::AlignHCenter);
    column.addSpace(26);
    column.addText(L("哪些 App 永遠不要關？"), 20, QFont::Bold, Qt::white);
    column.addText(L("勾起來的 App，按紅鈕和 AI 都不會關。我先幫你勾了常見的（AI 助理、終端機、密碼管理）。"),
                   12, QFont::Normal, SystemColors::secondaryText());

    // The list lets the wizard's gradient show through.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    // The list is read only here, so the wizard must have loaded it before building this page.
    for (const AppSnapshot& app : view.running()) {
        auto* row = new CheckRow(appLabel(app));
        row->setAccessibleName(app.name);
        rows->addWidget(row);
        m_rows.append(row);
        // A second process with the same pid would replace the first row in this index, though
        // both rows stay in the list.
        m_byPid.insert(app.pid, row);
        m_bundleIDs.insert(row, app.bundleID);
        // The bundle id is captured by value, and the view is the context, so the connection ends
        // with the wizard.
        connect(row, &CheckRow::toggled, &view,
                [&view, bundleID = app.bundleID](bool on) { view.setProtected(bundleID, on); });
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    // Setting the widget made it paint a background of its own.
    list->setAutoFillBackground(false);
    column.add(scroll, Qt::Alignment());
    // The list takes all spare height, keeping the note and button at the bottom.
    column.layout()->setStretchFactor(scroll, 1);

    column.addText(L("正在錄音的 App 一律自動保留，不用勾。"), 11, QFont::Normal,
                   SystemColors::secondaryText());
    column.add(m_button, Qt::Alignment());
    connect(m_button, &PrimaryButton::clicked, &view, [&view] { view.saveProtection(); });
    connect(&view, &OnboardingView::stateChanged, this, &ProtectStep::refresh);
    // The first refresh shows the pre-ticked apps before any state change.
    refresh();
}

void ProtectStep::refresh() {
    // An app listed twice (two processes of one id) shares one tick.
    for (CheckRow* row : m_rows) {
        // Blocking keeps setChecked from emitting toggled back into setProtected while the ticks
        // are being mirrored.
        const QSignalBlocker quiet(row);
        row->setChecked(m_view.protected_().contains(m_bundleIDs.value(row)));
    }
}

} // namespace marlek
