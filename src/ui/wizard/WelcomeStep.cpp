/*
 * Builds the wizard's first page in a single StepColumn: a flexible space, the small button, the
 * name and tagline, a column of bullet points, a second flexible space, and the primary button at
 * the full width. The two flexible spaces share the spare height, so the content sits between them
 * and the button stays at the bottom. A click on the button first moves the view to the next step
 * and then starts the scan.
 */
#include "ui/wizard/WelcomeStep.h"

#include "core/Lang.h"
#include "ui/wizard/Bullet.h"
#include "ui/wizard/MiniButton.h"
#include "ui/wizard/OnboardingView.h"
#include "ui/wizard/PrimaryButton.h"
#include "ui/wizard/StepColumn.h"

#include <QVBoxLayout>

namespace marlek {

WelcomeStep::WelcomeStep(OnboardingView& view, QWidget* parent)
    : QWidget(parent)
    , m_button(new PrimaryButton(L("開始設定（約 1 分鐘）"))) {
    StepColumn column(this, 18, Qt::AlignHCenter);
    column.addFlexibleSpace();
    auto* mini = column.add(new MiniButton);
    mini->setFixedSize(130, 130);
    // The name is the same in every language.
    column.addText(QStringLiteral("MARLEK Vesk"), 28, QFont::ExtraBold, Qt::white);
    column.addText(L("一顆紅色按鈕，安全關掉所有 App。"), 15, QFont::Normal,
                   QColor::fromRgbF(1, 1, 1, 0.75f));

    // The points form one column, their texts aligned at the start, centred as a whole.
    const std::pair<const char*, const char*> points[] = {
        {"hand.raised.fill", "跟按視窗的關閉鈕一樣溫和，沒存檔的文件會先問你"},
        {"sparkles", "AI 依情境挑：收工、專心、錄音前、釋放記憶體"},
        {"lock.shield.fill", "AI 在你的電腦上跑，App 清單不會上傳"},
        {"arrow.uturn.backward.circle.fill", "關錯了？一鍵恢復剛剛關掉的 App"},
    };
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 6, 0, 0);
    rows->setSpacing(10);
    // The icon names are passed through as Latin-1 identifiers; only the texts go through L.
    for (const auto& [icon, text] : points)
        rows->addWidget(new Bullet(QString::fromLatin1(icon), L(text)));
    column.add(list);

    column.addFlexibleSpace();
    // An empty alignment stretches the button across the column.
    column.add(m_button, Qt::Alignment());
    // The view is the connection's context, so the connection ends when the view is destroyed.
    connect(m_button, &PrimaryButton::clicked, &view, [&view] {
        view.next();
        view.startScan();
    });
}

} // namespace marlek
