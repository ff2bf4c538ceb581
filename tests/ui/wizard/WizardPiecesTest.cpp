// The building blocks put together as the wizard's welcome and engine steps stack them, in both
// languages: every piece must fit the wizard's fixed frame. With VESK_UI_RENDER_DIR set the pages
// are also kept as pictures to look at.
#include "Rendering.h"
#include "core/Lang.h"
#include "support/Languages.h"
#include "ui/kit/Colors.h"
#include "ui/kit/DarkPalette.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/SizeText.h"
#include "ui/wizard/BrainCard.h"
#include "ui/wizard/Bullet.h"
#include "ui/wizard/MiniButton.h"
#include "ui/wizard/PrimaryButton.h"
#include "ui/wizard/SpecRow.h"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace marlek {
namespace {

// The wizard's frame: 440 × 600 on its grey gradient, a column padded 28 at the sides and below.
class Page : public QWidget {
public:
    // Margins of 28 at the sides and below and 22 on top, with 14 between pieces; m_alignment is
    // what add() uses when no alignment is given.
    explicit Page(Qt::Alignment alignment) {
        DarkPalette::apply(this);
        setFixedSize(440, 600);
        m_column = new QVBoxLayout(this);
        m_column->setContentsMargins(28, 22, 28, 28);
        m_column->setSpacing(14);
        m_alignment = alignment;
    }
    // Pieces are recorded in the order they are added, which expectStackedWithin takes as their
    // top-to-bottom order; an empty alignment makes the widget fill the column's width.
    template <typename W>
    W* add(W* widget, std::optional<Qt::Alignment> alignment = std::nullopt) {
        m_column->addWidget(widget, 0, alignment.value_or(m_alignment));
        m_pieces.append(widget);
        return widget;
    }
    QLabel* text(const QString& text, qreal size, QFont::Weight weight, const QColor& color) {
        auto* label = new QLabel(text);
        label->setFont(Fonts::system(size, weight));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignHCenter);
        setTextColor(label, color);
        return add(label);
    }
    // Stretches are not recorded as pieces; two of them share the leftover height equally, which
    // centres whatever lies between them.
    void space() { m_column->addStretch(1); }
    const QList<QWidget*>& pieces() const { return m_pieces; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient fill(0, 0, 0, height());
        fill.setColorAt(0, QColor::fromRgbF(0.11f, 0.11f, 0.11f));
        fill.setColorAt(1, QColor::fromRgbF(0.05f, 0.05f, 0.05f));
        painter.fillRect(rect(), fill);
    }

private:
    QVBoxLayout* m_column;
    Qt::Alignment m_alignment;
    QList<QWidget*> m_pieces;
};

void expectStackedWithin(const Page& page) {
    // For 440 × 600 this gives x from 28 to 411 and y from 0 to 571, an inner width of 384.
    const QRect frame = page.rect().adjusted(28, 0, -28, -28);
    int bottom = 0;
    for (const QWidget* piece : page.pieces()) {
        SCOPED_TRACE(piece->metaObject()->className());
        EXPECT_TRUE(frame.contains(piece->geometry()))
            << piece->geometry().x() << "," << piece->geometry().y() << " " << piece->width() << "x"
            << piece->height();
        // Each piece must start at or below the previous piece's bottom row; bottom() is y +
        // height − 1, so pieces that touch pass and only overlaps fail.
        EXPECT_GE(piece->y(), bottom);
        bottom = piece->geometry().bottom();
    }
}

void buildWelcome(Page& page) {
    page.space();
    auto* mini = page.add(new MiniButton);
    mini->setFixedSize(130, 130);
    page.text(QStringLiteral("MARLEK Vesk"), 28, QFont::ExtraBold, Qt::white);
    page.text(L("一顆紅色按鈕，安全關掉所有 App。"), 15, QFont::Normal, QColor::fromRgbF(1, 1, 1, 0.75f));
    const std::pair<const char*, const char*> bullets[] = {
        {"hand.raised.fill", "跟按視窗的關閉鈕一樣溫和，沒存檔的文件會先問你"},
        {"sparkles", "AI 依情境挑：收工、專心、錄音前、釋放記憶體"},
        {"lock.shield.fill", "AI 在你的電腦上跑，App 清單不會上傳"},
        {"arrow.uturn.backward.circle.fill", "關錯了？一鍵恢復剛剛關掉的 App"},
    };
    // The points form one column, left-aligned within, centred as a whole.
    auto* list = new QWidget;
    auto* points = new QVBoxLayout(list);
    // Six extra above the points, on top of the column's spacing of 14.
    points->setContentsMargins(0, 6, 0, 0);
    points->setSpacing(10);
    for (const auto& [icon, text] : bullets)
        points->addWidget(new Bullet(QString::fromLatin1(icon), L(text)));
    page.add(list);
    page.space();
    // The empty alignment stretches the button across the full column width instead of centring
    // it.
    page.add(new PrimaryButton(L("開始設定（約 1 分鐘）")), Qt::Alignment());
}

void buildBrain(Page& page) {
    page.text(L("選一個 AI 大腦"), 20, QFont::Bold, Qt::white);
    page.text(L("它只負責「建議」要關哪些；正在錄音、你保護的 App，它永遠動不了。"), 12, QFont::Normal,
              SystemColors::secondaryText());
    page.add(new BrainCard(true, QStringLiteral("cpu"), L("下載本地模型：%@", QStringLiteral("Qwen3 4B")),
                           L("依你的電腦（%@級）推薦。%@。%@", L("進階"), QStringLiteral("Fast and capable"),
                             L("大小約 %@，完全離線執行。", sizeText(2300))),
                           L("推薦")));
    page.add(
        new BrainCard(false, QStringLiteral("apple.logo"), L("Apple Intelligence（免下載）"),
                      L("使用 macOS 內建的裝置端模型，不佔額外空間；實測對「自己說」的指令比本地模型不準。"),
                      std::nullopt));
    page.add(new BrainCard(false, QStringLiteral("list.bullet.rectangle"), L("先不用 AI"),
                           L("只用內建規則（認得常見 DAW、聊天、影音 App）。之後可在設定裡再下載。"),
                           std::nullopt));
    page.space();
    auto* specs = new QWidget;
    auto* specColumn = new QVBoxLayout(specs);
    specColumn->setContentsMargins(0, 0, 0, 0);
    specColumn->addWidget(new SpecRow(L("晶片"), QStringLiteral("AMD Ryzen 7 7840U")));
    specColumn->addWidget(new SpecRow(L("記憶體"), QStringLiteral("32 GB")));
    page.add(specs);
    // The button is shown disabled, the way it looks before consent is given.
    auto* disabled = page.add(new PrimaryButton(L("同意並下載")));
    disabled->setEnabled(false);
}

TEST(WizardPiecesTest, StepsFitTheWizardFrameInBothLanguages) {
    // The English guard is made only for the second pass and lasts until that pass ends, so the
    // first pass is drawn in Chinese.
    for (const bool english : {false, true}) {
        std::optional<test::English> inEnglish;
        if (english)
            inEnglish.emplace();
        const QString suffix = english ? QStringLiteral("-en") : QStringLiteral("-zh");
        {
            Page welcome(Qt::AlignHCenter);
            buildWelcome(welcome);
            // Showing the page lays out its column, so the geometries checked next are real.
            welcome.show();
            expectStackedWithin(welcome);
            test::keepRendering(test::render(welcome), QStringLiteral("wizard-welcome") + suffix);
        }
        {
            Page brain{Qt::Alignment()};
            buildBrain(brain);
            brain.show();
            expectStackedWithin(brain);
            for (const auto* card : brain.findChildren<BrainCard*>())
                EXPECT_EQ(card->width(), 384);
            test::keepRendering(test::render(brain), QStringLiteral("wizard-brain") + suffix);
        }
    }
}

} // namespace
} // namespace marlek
