/*
 * Builds one row per application in the given order, each holding its bundle identifier under
 * Qt::UserRole. The rows' check states are the only record of ticks: chosen and refreshButton read
 * them, while setChosen and toggle write them. Filtering only hides rows, so hidden rows keep
 * their ticks and still count in chosen. Clicks and Space both go through toggle, which refreshes
 * the Add button after each change.
 */
#include "ui/kit/AppChooser.h"

#include "core/Lang.h"
#include "ui/kit/AppIcon.h"
#include "ui/kit/Fonts.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace marlek {

namespace {

constexpr int kIconSize = 24;
constexpr int kIDRole = Qt::UserRole;

} // namespace

AppChooser::AppChooser(QList<InstalledApplication> apps, QWidget* parent)
    : QDialog(parent)
    , m_apps(std::move(apps))
    , m_filter(new QLineEdit(this))
    , m_list(new QListWidget(this))
    , m_add(nullptr) {
    // Window-modal blocks input to the parent window only, not the whole application.
    setWindowModality(Qt::WindowModal);
    resize(440, 520);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    m_filter->setPlaceholderText(L("搜尋"));
    m_filter->setClearButtonEnabled(true);
    m_filter->setFont(Fonts::body());
    column->addWidget(m_filter);

    m_list->setIconSize(QSize(kIconSize, kIconSize));
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setFont(Fonts::body());
    m_list->setSpacing(1);
    const QColor fallback = palette().color(QPalette::Text);
    for (const InstalledApplication& app : std::as_const(m_apps)) {
        auto* item = new QListWidgetItem(AppIcon::icon(app.location, fallback), app.name, m_list);
        item->setData(kIDRole, app.bundleIdentifier);
        item->setToolTip(app.bundleIdentifier);
        // The tick is ours to set: a click anywhere on the row toggles it, the box included.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // Giving the item a check state is what makes the box show, even without the checkable
        // flag.
        item->setCheckState(Qt::Unchecked);
    }
    // The filter sees Space before the list does.
    m_list->installEventFilter(this);
    column->addWidget(m_list, 1);

    auto* buttons = new QDialogButtonBox(this);
    m_add = buttons->addButton(L("加入"), QDialogButtonBox::AcceptRole);
    buttons->addButton(L("取消"), QDialogButtonBox::RejectRole);
    m_add->setDefault(true);
    column->addWidget(buttons);

    connect(m_filter, &QLineEdit::textChanged, this, &AppChooser::applyFilter);
    connect(m_list, &QListWidget::itemClicked, this, &AppChooser::toggle);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Add starts disabled because no row is ticked yet.
    refreshButton();
    // Typing goes straight into the filter field.
    m_filter->setFocus();
}

QStringList AppChooser::chosen() const {
    QStringList ids;
    // All rows are counted, hidden ones included.
    for (int row = 0; row < m_list->count(); ++row) {
        const QListWidgetItem* item = m_list->item(row);
        if (item->checkState() == Qt::Checked)
            ids.append(item->data(kIDRole).toString());
    }
    return ids;
}

void AppChooser::setChosen(const QString& bundleID, bool chosen) {
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        // Every row with that identifier changes; an unknown identifier changes nothing, but the
        // button is still refreshed.
        if (item->data(kIDRole).toString() == bundleID)
            item->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
    }
    refreshButton();
}

QStringList AppChooser::shownIDs() const {
    QStringList ids;
    for (int row = 0; row < m_list->count(); ++row) {
        const QListWidgetItem* item = m_list->item(row);
        if (!item->isHidden())
            ids.append(item->data(kIDRole).toString());
    }
    return ids;
}

void AppChooser::applyFilter(const QString& text) {
    // A filter of only spaces trims to empty and shows every row.
    const QString wanted = text.trimmed();
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        // For example, "saf" matches a row named "Safari" or any identifier containing "saf", in
        // any case.
        const bool matches = wanted.isEmpty() || item->text().contains(wanted, Qt::CaseInsensitive) ||
                             item->data(kIDRole).toString().contains(wanted, Qt::CaseInsensitive);
        item->setHidden(!matches);
    }
}

void AppChooser::toggle(QListWidgetItem* item) {
    // The current item is null when the list is empty.
    if (!item)
        return;
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    refreshButton();
}

void AppChooser::refreshButton() {
    // The tick count is rebuilt from all rows at each change.
    m_add->setEnabled(!chosen().isEmpty());
}

bool AppChooser::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        toggle(m_list->currentItem());
        // Returning true consumes Space, so the list does not also act on it.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace marlek
