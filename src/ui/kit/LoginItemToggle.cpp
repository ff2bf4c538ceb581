/*
 * Builds the switch, caption, approval link and error label in one column and keeps them in step
 * with LoginItemService. The constructor sets the switch once; flip registers through LoginItem
 * and rereads the status; refresh shows the approval link and the last error. refresh runs at
 * construction, on show and on window activation, and the colours follow palette changes.
 */
#include "ui/kit/LoginItemToggle.h"

#include "app/LoginItem.h"
#include "core/Lang.h"
#include "platform/LoginItemService.h"
#include "ui/kit/Colors.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/ToggleSwitch.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace marlek {

LoginItemToggle::LoginItemToggle(QWidget* parent)
    : QWidget(parent)
    , m_switch(new ToggleSwitch(L("開機時自動執行"), this))
    , m_caption(new QLabel(L("登入後只在背景待命，不會自動關任何 App。"), this))
    , m_approve(new QPushButton(L("到系統設定允許…"), this))
    , m_error(new QLabel(this)) {
    // Only enabled counts here: a status awaiting approval starts the switch off, while after a
    // flip the same status shows it on.
    m_switch->setChecked(LoginItemService::current().status() == LoginItemService::Status::enabled);
    connect(m_switch, &QAbstractButton::clicked, this, &LoginItemToggle::flip);

    // Plain text keeps returned error messages from being read as rich text.
    for (QLabel* label : {m_caption, m_error}) {
        label->setFont(Fonts::caption());
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
    }
    setTextColor(m_error, SystemColors::orange());
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->hide();

    m_approve->setFont(Fonts::caption());
    // A link rather than a bezel: it opens another place and changes nothing here.
    m_approve->setFlat(true);
    m_approve->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
    m_approve->setCursor(Qt::PointingHandCursor);
    m_approve->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The link only opens the system's settings; the status is read again when the window becomes
    // active.
    connect(m_approve, &QPushButton::clicked, this,
            [] { LoginItemService::current().openSystemSettingsLoginItems(); });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(m_switch);
    column->addWidget(m_caption);
    column->addWidget(m_approve, 0, Qt::AlignLeft);
    column->addWidget(m_error);
    // Colours and visibility are set once here; later changes arrive through the event handlers
    // below.
    applyColours();
    refresh();
}

void LoginItemToggle::applyColours() {
    // Taken from the palette the view inherits, which changes when it is put into a window.
    setTextColor(m_caption, SystemColors::secondaryText(palette()));
    setTextColor(m_approve, palette().color(QPalette::Link));
}

void LoginItemToggle::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        applyColours();
    QWidget::changeEvent(event);
}

void LoginItemToggle::flip(bool on) {
    // An empty result from LoginItem::set clears any earlier error from the view.
    m_errorText = LoginItem::set(on);
    const LoginItemService::Status status = LoginItemService::current().status();
    m_switch->setChecked(status == LoginItemService::Status::enabled ||
                         status == LoginItemService::Status::requiresApproval);
    refresh();
}

void LoginItemToggle::refresh() {
    m_approve->setVisible(LoginItemService::current().status() == LoginItemService::Status::requiresApproval);
    // The label is emptied as well as hidden when there is no error.
    m_error->setText(m_errorText.value_or(QString()));
    m_error->setVisible(m_errorText.has_value());
}

void LoginItemToggle::showEvent(QShowEvent* event) {
    refresh();
    QWidget::showEvent(event);
}

bool LoginItemToggle::event(QEvent* event) {
    // A window passes its activation on to its children; the view hears it here.
    if (event->type() == QEvent::WindowActivate)
        refresh();
    return QWidget::event(event);
}

} // namespace marlek
