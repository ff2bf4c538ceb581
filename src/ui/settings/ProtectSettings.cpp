/*
 * Edits the settings' protected bundle identifiers. Each identifier is a row in a RowBox, in
 * code-point order, with its icon, its name and a remove button. Every change goes through
 * m_model.updateSettings, and the list is rebuilt from the settings on settingsChanged rather than
 * edited in place, so m_shown and m_rows mirror the stored set. The add menu is refilled at each
 * opening from m_running, which only showEvent fills. The pick button offers installed
 * applications instead, and both paths skip identifiers already protected.
 */
#include "ui/settings/ProtectSettings.h"

#include "app/AppModel.h"
#include "core/Inventory.h"
#include "core/Lang.h"
#include "platform/Workspace.h"
#include "ui/kit/AppIcon.h"
#include "ui/kit/Colors.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Symbols.h"
#include "ui/settings/SettingsForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace marlek {

ProtectSettings::ProtectSettings(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(10);

    auto* callout = new QLabel(
        L("這些 App 永遠不會被關閉。系統元件（桌面環境、面板…）和正在錄音的 App 也會自動保留。"), this);
    callout->setTextFormat(Qt::PlainText);
    callout->setWordWrap(true);
    callout->setFont(Fonts::system(12));
    setTextColor(callout, SystemColors::secondaryText(palette()));
    column->addWidget(callout);

    // The list takes the height that is left; its box reaches down to the buttons even when it
    // holds few rows, and scrolls when it holds many.
    auto* scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->viewport()->setAutoFillBackground(false);
    auto* box = new RowBox;
    box->setAutoFillBackground(false);
    scroller->setWidget(box);
    m_box = box;
    column->addWidget(scroller, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_addButton = formButton(L("加入正在執行的 App"), this);
    // Parented to the button, so it is deleted with it, and the button opens it on press.
    m_addMenu = new QMenu(m_addButton);
    m_addButton->setMenu(m_addMenu);
    // Read afresh each time the menu opens: an app added a moment ago is no longer offered.
    connect(m_addMenu, &QMenu::aboutToShow, this, &ProtectSettings::fillAddMenu);
    buttons->addWidget(m_addButton);
    m_pickButton = formButton(L("從已安裝的 App 選…"), this);
    connect(m_pickButton, &QPushButton::clicked, this, &ProtectSettings::pickApp);
    buttons->addWidget(m_pickButton);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // Filled once from the current settings before listening, so the tab shows the list before any
    // change arrives.
    showList();
    connect(&m_model, &AppModel::settingsChanged, this, &ProtectSettings::showList);
}

QStringList ProtectSettings::sorted(const QSet<QString>& bundleIDs) {
    QStringList ids(bundleIDs.cbegin(), bundleIDs.cend());
    // By code point: QString's own order compares UTF-16 units, which puts characters beyond the
    // first plane before U+E000–U+FFFF.
    std::sort(ids.begin(), ids.end(), [](const QString& a, const QString& b) {
        const QList<uint> left = a.toUcs4();
        const QList<uint> right = b.toUcs4();
        return std::lexicographical_compare(left.cbegin(), left.cend(), right.cbegin(), right.cend());
    });
    return ids;
}

QList<AppSnapshot> ProtectSettings::addable() const {
    const QSet<QString>& protectedIDs = m_model.settings().options.protectedBundleIDs;
    QList<AppSnapshot> apps;
    // m_running stays empty until the tab is first shown, so before that the menu offers nothing.
    for (const AppSnapshot& app : m_running) {
        if (!protectedIDs.contains(app.bundleID))
            apps.append(app);
    }
    return apps;
}

void ProtectSettings::add(const QString& bundleID) {
    m_model.updateSettings([&](StopSettings& s) { s.options.protectedBundleIDs.insert(bundleID); });
}

void ProtectSettings::remove(const QString& bundleID) {
    m_model.updateSettings([&](StopSettings& s) { s.options.protectedBundleIDs.remove(bundleID); });
}

void ProtectSettings::pickApp() {
    Dialogs::AppChoice choice;
    // The button's words without its ellipsis: the window it promised is open.
    choice.title = L("加入已安裝的 App");
    const QSet<QString>& protectedIDs = m_model.settings().options.protectedBundleIDs;
    // Applications already on the list are not offered again.
    for (const InstalledApplication& app : Workspace::shared().installedApplications()) {
        if (!protectedIDs.contains(app.bundleIdentifier))
            choice.apps.append(app);
    }
    // Each chosen identifier is a separate add and so a separate settings write: choosing three
    // apps writes three times. Empty identifiers are skipped.
    const QStringList chosen = Dialogs::current().chooseApplications(this, choice);
    for (const QString& bundleID : chosen) {
        if (!bundleID.isEmpty())
            add(bundleID);
    }
}

QWidget* ProtectSettings::row(const QString& bundleID) const {
    // showList keeps m_shown and m_rows in step, so a position in one is the row in the other.
    const qsizetype index = m_shown.indexOf(bundleID);
    return index < 0 ? nullptr : m_rows.at(index);
}

void ProtectSettings::showList() {
    const QStringList ids = sorted(m_model.settings().options.protectedBundleIDs);
    // Rows are rebuilt only when the sorted identifiers differ from those shown, so settings
    // changes that leave this list alone keep the existing rows.
    if (ids == m_shown && m_rows.size() == ids.size())
        return;
    for (QWidget* old : std::as_const(m_rows)) {
        // The old row is hidden at once so it takes no room and draws no separator. It is deleted
        // later because the change may arrive while that row's own remove button is still handling
        // its click.
        old->hide();
        old->deleteLater();
    }
    m_rows.clear();
    m_shown = ids;
    for (const QString& id : ids)
        m_rows.append(m_box->addRow(makeRow(id)));
}

QWidget* ProtectSettings::makeRow(const QString& bundleID) {
    Workspace& workspace = Workspace::shared();
    const std::optional<QString> location = workspace.urlForApplicationWithBundleIdentifier(bundleID);
    // The name the user knows the application by; the identifier when nothing is installed under it.
    QString name = bundleID;
    if (location) {
        const std::optional<QString> displayName = workspace.displayNameAtLocation(*location);
        // An empty display name also falls back to the identifier.
        if (displayName && !displayName->isEmpty())
            name = *displayName;
    }

    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* icon = new AppIcon(location, content);
    icon->setFixedSize(20, 20);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* title = new QLabel(name, content);
    title->setTextFormat(Qt::PlainText);
    title->setFont(Fonts::body());
    row->addWidget(title, 0, Qt::AlignVCenter);
    auto* id = new QLabel(bundleID, content);
    id->setTextFormat(Qt::PlainText);
    id->setFont(Fonts::caption());
    setTextColor(id, SystemColors::secondaryText(palette()));
    row->addWidget(id, 1, Qt::AlignVCenter);
    auto* remove = new QToolButton(content);
    remove->setAutoRaise(true);
    remove->setIcon(Symbols::icon(QStringLiteral("minus.circle"), palette().color(QPalette::WindowText)));
    remove->setIconSize(QSize(16, 16));
    // The button shows only an icon, so the app's name serves as its tooltip and accessible name.
    remove->setToolTip(name);
    remove->setAccessibleName(name);
    // this-> is needed here because the local button named remove hides the member function. The
    // identifier is captured by value.
    connect(remove, &QToolButton::clicked, this, [this, bundleID] { this->remove(bundleID); });
    row->addWidget(remove, 0, Qt::AlignVCenter);
    return content;
}

void ProtectSettings::fillAddMenu() {
    // Clearing drops the items from the previous opening, which the menu owns, so no app is listed
    // twice.
    m_addMenu->clear();
    for (const AppSnapshot& app : addable()) {
        QAction* item = m_addMenu->addAction(app.name);
        item->setData(app.pid);
        // The slot needs its own copy because the loop runs over the temporary list that addable()
        // returns.
        const QString bundleID = app.bundleID;
        connect(item, &QAction::triggered, this, [this, bundleID] { add(bundleID); });
    }
}

void ProtectSettings::showEvent(QShowEvent* event) {
    // Retaken on each showing, so the add menu reflects what is running when the tab appears, not
    // when it was built.
    m_running = Inventory::snapshot(&m_model.tracker());
    QWidget::showEvent(event);
}

} // namespace marlek
