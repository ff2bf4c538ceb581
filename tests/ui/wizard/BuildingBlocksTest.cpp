#include "Rendering.h"
#include "support/Languages.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/WrappingLabel.h"
#include "ui/wizard/Badge.h"
#include "ui/wizard/BrainCard.h"
#include "ui/wizard/Bullet.h"
#include "ui/wizard/MiniButton.h"
#include "ui/wizard/PrimaryButton.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <optional>

namespace marlek {
namespace {

// A shown, active top-level window of fixed size, as the wizard's: a column 384 wide (the
// wizard's 440 less its padding) whose pieces sit at the top, the rest of the height free.
class Window : public QWidget {
public:
    Window() {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addStretch(1);
        setFixedSize(384, 600);
    }
    template <typename W>
    W* add(W* widget) {
        auto* column = static_cast<QVBoxLayout*>(layout());
        column->insertWidget(column->count() - 1, widget);
        return widget;
    }
    bool showActive() {
        show();
        activateWindow();
        return QTest::qWaitForWindowActive(this);
    }
};

TEST(PrimaryButtonTest, ReturnPressesItOnlyWhileItIsEnabledAndShown) {
    const struct {
        const char* label;
        bool enabled;
        Qt::Key key;
        int presses;
    } cases[] = {
        {"enabled, Return", true, Qt::Key_Return, 1},
        {"enabled, keypad Enter", true, Qt::Key_Enter, 1},
        {"disabled, Return", false, Qt::Key_Return, 0},
        {"disabled, keypad Enter", false, Qt::Key_Enter, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Window window;
        auto* button = window.add(new PrimaryButton(QStringLiteral("下一步")));
        button->setEnabled(c.enabled);
        ASSERT_TRUE(window.showActive());
        QSignalSpy clicks(button, &QAbstractButton::clicked);
        QTest::keyClick(&window, c.key);
        EXPECT_EQ(clicks.size(), c.presses);
        // Nor does a click reach a disabled button.
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(clicks.size(), c.presses * 2);
    }
}

TEST(PrimaryButtonTest, ReturnPressesTheButtonOfTheShownPageOnly) {
    // The wizard keeps every step's button in one window and shows one step at a time.
    Window window;
    auto* pages = window.add(new QStackedWidget);
    auto* first = new PrimaryButton(QStringLiteral("下一步"));
    auto* second = new PrimaryButton(QStringLiteral("開始使用"));
    pages->addWidget(first);
    pages->addWidget(second);
    ASSERT_TRUE(window.showActive());
    QSignalSpy firstClicks(first, &QAbstractButton::clicked);
    QSignalSpy secondClicks(second, &QAbstractButton::clicked);

    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(firstClicks.size(), 1);
    EXPECT_EQ(secondClicks.size(), 0);

    pages->setCurrentWidget(second);
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(firstClicks.size(), 1);
    EXPECT_EQ(secondClicks.size(), 1);
}

TEST(PrimaryButtonTest, ADisabledButtonLetsReturnReachTheFocusedControl) {
    Window window;
    auto* other = window.add(new QPushButton(QStringLiteral("Other")));
    auto* primary = window.add(new PrimaryButton(QStringLiteral("同意並下載")));
    primary->setEnabled(false);
    ASSERT_TRUE(window.showActive());
    other->setFocus();
    QSignalSpy primaryClicks(primary, &QAbstractButton::clicked);
    QSignalSpy otherClicks(other, &QAbstractButton::clicked);
    // A push button with focus presses on Return when no shortcut takes the key first.
    other->setAutoDefault(true);
    QTest::keyClick(other, Qt::Key_Return);
    EXPECT_EQ(primaryClicks.size(), 0);
    EXPECT_EQ(otherClicks.size(), 1);
}

QString longTitle() {
    return QStringLiteral(
        "下載本地模型：Qwen3 8B 指令微調版・四位元量化・附帶超長的說明文字讓標題一定放不下兩行以上的寬度");
}

TEST(BrainCardTest, TheTitleTakesAtMostTwoLinesAndTheDetailWrapsWithoutLimit) {
    const QString longDetail = QStringLiteral(
        "依你的電腦（進階級）推薦。速度與品質的平衡點，適合大多數情境。大小約 4.8 GB，完全離線執行。"
        "下載完之後不需要網路，可隨時在設定裡刪除。這段文字故意寫得很長，好讓它換成好幾行。");
    Window window;
    auto* shortCard =
        window.add(new BrainCard(false, QStringLiteral("list.bullet.rectangle"), QStringLiteral("先不用 AI"),
                                 QStringLiteral("只用內建規則。"), std::nullopt));
    auto* longCard = window.add(
        new BrainCard(true, QStringLiteral("cpu"), longTitle(), longDetail, QStringLiteral("推薦")));
    ASSERT_TRUE(window.showActive());

    const int line = int(std::ceil(QFontMetricsF(longCard->titleLabel()->font()).lineSpacing()));
    EXPECT_EQ(shortCard->titleLabel()->height(), line);
    EXPECT_FALSE(shortCard->badge()->isVisible());

    // The long title would need more than two lines at its width; it shows two.
    WrappingLabel unlimited(longTitle());
    unlimited.setFont(longCard->titleLabel()->font());
    EXPECT_GT(unlimited.lineCount(longCard->titleLabel()->width()), 2);
    EXPECT_EQ(longCard->titleLabel()->lineCount(longCard->titleLabel()->width()), 2);
    EXPECT_EQ(longCard->titleLabel()->height(), 2 * line);
    EXPECT_TRUE(longCard->badge()->isVisible());
    EXPECT_LE(longCard->badge()->geometry().right(), longCard->width() - 12);

    // The detail takes every line it needs, and the card grows to hold it.
    const WrappingLabel* detail = longCard->detailLabel();
    EXPECT_GE(detail->lineCount(detail->width()), 4);
    EXPECT_EQ(detail->height(), detail->heightForWidth(detail->width()));
    EXPECT_GE(longCard->height(), 12 + 2 * line + 4 + detail->height() + 12);
    EXPECT_EQ(longCard->width(), 384);

    test::keepRendering(test::render(window), QStringLiteral("brain-cards"));
}

TEST(BrainCardTest, AClickAnywhereOnTheCardTapsIt) {
    Window window;
    auto* card =
        window.add(new BrainCard(false, QStringLiteral("cpu"), QStringLiteral("下載本地模型：Qwen3 4B"),
                                 QStringLiteral("大小約 2.3 GB，完全離線執行。"), QStringLiteral("推薦")));
    ASSERT_TRUE(window.showActive());
    QSignalSpy taps(card, &QAbstractButton::clicked);
    const QList<QPoint> places = {
        card->titleLabel()->geometry().center(), card->detailLabel()->geometry().center(),
        card->badge()->geometry().center(), QPoint(card->width() - 4, card->height() / 2), QPoint(4, 4)};
    for (const QPoint& place : places)
        QTest::mouseClick(card, Qt::LeftButton, {}, place);
    EXPECT_EQ(taps.size(), places.size());
    // Selecting is the owner's business.
    EXPECT_FALSE(card->isSelected());
}

TEST(BrainCardTest, ShowsAFocusRingOnlyWhenReachedByKeyboard) {
    Window window;
    auto* card = window.add(new BrainCard(false, QStringLiteral("cpu"), QStringLiteral("先不用 AI"),
                                          QStringLiteral("只用內建規則。"), std::nullopt));
    ASSERT_TRUE(window.showActive());
    const auto edge = [&] { return test::render(*card, 1).pixelColor(1, card->height() / 2).alpha(); };
    const auto focus = [&](Qt::FocusReason reason) {
        card->clearFocus();
        card->setFocus(reason);
        EXPECT_TRUE(card->hasFocus());
    };
    focus(Qt::ActiveWindowFocusReason);
    const int quiet = edge();
    focus(Qt::TabFocusReason);
    EXPECT_GT(edge(), quiet + 40);
    focus(Qt::MouseFocusReason);
    EXPECT_EQ(edge(), quiet);
}

// A short text placed at its own width (centred, as the wizard's titles are) keeps it on one line:
// the width it asks for is the width its lines are laid out in, whatever the face and weight.
TEST(WrappingLabelTest, AShortTextCentredAtItsOwnWidthStaysOnOneLine) {
    struct Case {
        const char* text;
        qreal size;
        QFont::Weight weight;
        bool english;
    };
    const Case cases[] = {
        {"MARLEK Vesk", 28, QFont::ExtraBold, false},
        {"MARLEK Vesk", 28, QFont::ExtraBold, true},
        {"All set", 24, QFont::ExtraBold, true},
        {"設定好了", 24, QFont::ExtraBold, false},
        {"Which apps should never be quit?", 20, QFont::Bold, true},
        {"Downloaded and verified", 14, QFont::DemiBold, true},
    };
    for (const Case& c : cases) {
        std::optional<test::English> english;
        if (c.english)
            english.emplace();
        Window window;
        auto* label = new WrappingLabel(QString::fromUtf8(c.text));
        label->setFont(Fonts::system(c.size, c.weight));
        label->setAlignment(Qt::AlignHCenter);
        static_cast<QVBoxLayout*>(window.layout())->insertWidget(0, label, 0, Qt::AlignHCenter);
        ASSERT_TRUE(window.showActive());
        EXPECT_EQ(label->lineCount(label->width()), 1) << c.text << " at " << label->width();
        EXPECT_EQ(label->height(), label->heightForWidth(label->width())) << c.text;
    }
}

TEST(BulletTest, LongTextWrapsAndIsNeverCutOff) {
    Window window;
    auto* bullet = window.add(new Bullet(
        QStringLiteral("sparkles"),
        QStringLiteral("AI picks by situation: done for the day, focus, before a session, free up memory, "
                       "or a sentence of your own that describes what should stay open")));
    ASSERT_TRUE(window.showActive());
    const WrappingLabel* text = bullet->textLabel();
    EXPECT_GE(text->lineCount(text->width()), 2);
    EXPECT_EQ(text->height(), text->heightForWidth(text->width()));
    // The text starts 10 after a 20 wide symbol column.
    EXPECT_EQ(text->x(), 30);
}

TEST(MiniButtonTest, IsALitRedDiscWithEmptyCorners) {
    QWidget holder;
    holder.setFixedSize(170, 170);
    auto* button = new MiniButton(&holder);
    button->setGeometry(20, 20, 130, 130);
    const QImage image = test::render(holder, 1);
    const auto at = [&](int x, int y) { return image.pixelColor(20 + x, 20 + y); };
    // The square's corners lie outside the disc: only the faint glow reaches there.
    EXPECT_LT(at(2, 2).alpha(), 60);
    // Red all over, lit at the upper left, darker at the bottom.
    const QColor lit = at(58, 50), low = at(65, 122);
    EXPECT_GT(lit.red(), 200);
    EXPECT_LT(lit.green(), 130);
    EXPECT_GT(lit.red(), low.red() + 40);
    // The highlight brightens the top: whiter than the same red lower down.
    EXPECT_GT(at(65, 24).green(), at(65, 100).green() + 40);
    // The glow shows below the disc, outside its square.
    EXPECT_GT(image.pixelColor(85, 158).alpha(), 20);
    EXPECT_GT(image.pixelColor(85, 158).red(), image.pixelColor(85, 158).blue());
    test::keepRendering(test::render(holder), QStringLiteral("mini-button"));
}

} // namespace
} // namespace marlek
