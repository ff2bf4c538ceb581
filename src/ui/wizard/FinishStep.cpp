/*
 * Builds the last step once, then keeps two parts current: the third tip, whose text is read again
 * at each showing from whether a tray exists, and the download note, rewritten whenever the
 * followed downloader publishes a phase or fraction. follow runs at construction and at each state
 * change of the view, reconnects only when the view shows another downloader, and then refreshes;
 * refresh shows the note only when the view's downloadNote returns a text.
 */
#include "ui/wizard/FinishStep.h"

#include "ai/ModelDownloader.h"
#include "core/Lang.h"
#include "ui/kit/Colors.h"
#include "ui/kit/LoginItemToggle.h"
#include "ui/kit/Tray.h"
#include "ui/kit/WrappingLabel.h"
#include "ui/wizard/Bullet.h"
#include "ui/wizard/MiniButton.h"
#include "ui/wizard/OnboardingView.h"
#include "ui/wizard/PrimaryButton.h"
#include "ui/wizard/StepColumn.h"

#include <QVBoxLayout>

namespace marlek {

FinishStep::FinishStep(OnboardingView& view, QWidget* parent)
    : QWidget(parent)
    , m_view(view)
    , m_note(wizardText({}, 11, QFont::Normal, SystemColors::orange()))
    , m_button(new PrimaryButton(L("開始使用"))) {
    // Unlike the other steps, this one keeps no column once the constructor ends, since nothing is
    // added to it later.
    StepColumn column(this, 16, Qt::AlignHCenter);
    column.addFlexibleSpace();
    auto* mini = column.add(new MiniButton);
    mini->setFixedSize(110, 110);
    column.addText(L("設定好了"), 24, QFont::ExtraBold, Qt::white);

    // The tips are kept untranslated and pass through L when each bullet is made.
    const std::pair<const char*, const char*> tips[] = {
        {"1.circle.fill", "下面選情境：收工、專心、錄音前、釋放記憶體，或自己說"},
        {"2.circle.fill", "按紅色按鈕，先看清單 3 秒（可取消、可點掉）"},
    };
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    for (const auto& [icon, text] : tips)
        rows->addWidget(new Bullet(QString::fromLatin1(icon), L(text)));
    // The third tip is built apart and kept, since showEvent rewrites its text.
    m_reachTip = new Bullet(QStringLiteral("3.circle.fill"), reachText());
    rows->addWidget(m_reachTip);
    column.add(list);

    column.addSpace(4);
    m_loginItem = column.add(new LoginItemToggle);
    m_loginItem->setFixedWidth(loginItemWidth);
    column.add(m_note);
    column.addFlexibleSpace();
    column.add(m_button, Qt::Alignment());
    connect(m_button, &PrimaryButton::clicked, &view, [&view] { view.finish(); });
    connect(&view, &OnboardingView::stateChanged, this, &FinishStep::follow);
    follow();
}

QString FinishStep::reachText() {
    // Where the desktop shows no tray there is no red dot to point to.
    return Tray::isAvailable() ? L("系統匣的紅點和 Ctrl+Alt+Super+S 也能隨時叫出來")
                               : L("Ctrl+Alt+Super+S 或再開一次程式都能隨時叫出來");
}

void FinishStep::showEvent(QShowEvent* event) {
    // A tray may have come or gone since the step was made.
    m_reachTip->textLabel()->setText(reachText());
    QWidget::showEvent(event);
}

void FinishStep::follow() {
    ModelDownloader* shown = &m_view.downloader();
    if (shown != m_followed) {
        for (const QMetaObject::Connection& connection : std::exchange(m_connections, {}))
            disconnect(connection);
        m_followed = shown;
        // Only the phase and the fraction matter to the note; the megabyte counts are not followed
        // here.
        for (auto signal : {&ModelDownloader::phaseChanged, &ModelDownloader::fractionChanged})
            m_connections.append(connect(shown, signal, this, &FinishStep::refresh));
    }
    refresh();
}

void FinishStep::refresh() {
    const std::optional<QString> note = OnboardingView::downloadNote(m_view.downloader());
    // No value hides the note; a value shows it with that text.
    m_note->setVisible(note.has_value());
    if (note)
        m_note->setText(*note);
}

} // namespace marlek
