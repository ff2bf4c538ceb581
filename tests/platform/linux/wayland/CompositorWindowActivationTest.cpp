// Our own windows brought forward through the compositor, with the compositor played by a fake
// source and the X11 request by a recording fallback.
#include "platform/linux/wayland/CompositorWindowActivation.h"

#include "support/FakeToplevelSource.h"
#include "support/Waits.h"

#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>

using namespace marlek;
using namespace marlek::test;
using namespace std::chrono_literals;

namespace {

class RecordingActivation : public WindowActivation {
public:
    QList<QWindow*> activated;
    QStringList completed;

    void activate(QWindow* window, std::optional<quint32>) override { activated.append(window); }
    void completeStartup(const QString& startupId) override { completed.append(startupId); }
};

Toplevel xwaylandWindow(const QString& handle, quint32 x11Window) {
    return Toplevel{.handle = handle, .appId = QStringLiteral("vesk"), .pid = 1, .x11Window = x11Window};
}

// Short enough that the cases where the compositor never lists the window end soon; the cases
// wait for the outcome, never for a time.
constexpr auto briefPatience = 50ms;

} // namespace

class CompositorWindowActivationTest : public ::testing::Test {
protected:
    CompositorWindowActivationTest() {
        source->windows = {xwaylandWindow(QStringLiteral("other"), 0x500001)};
    }

    CompositorWindowActivation& make(std::chrono::milliseconds patience = briefPatience) {
        activation = std::make_unique<CompositorWindowActivation>(source.get(), fallback, patience);
        return *activation;
    }

    // Asks for the window and counts how often the compositor could not be asked.
    void request(quint32 window) {
        activation->activateX11Window(window, [this] { ++otherwise; });
    }

    std::unique_ptr<FakeToplevelSource> source = std::make_unique<FakeToplevelSource>();
    std::shared_ptr<RecordingActivation> fallback = std::make_shared<RecordingActivation>();
    std::unique_ptr<CompositorWindowActivation> activation;
    int otherwise = 0;
};

// What becomes of a request the compositor can settle at once, or never.
TEST_F(CompositorWindowActivationTest, AsksTheCompositorForTheListedWindowOrGoesTheOtherWay) {
    struct Case {
        const char* name;
        bool connected;
        bool refused;
        quint32 requested;
        QStringList asked; // what the compositor is asked to activate
        int otherwise;
        bool atOnce; // settled before the request returns
    };
    const Case cases[] = {
        {"listed", true, false, 0x400002, {"ours"}, 0, true},
        {"refused by the compositor", true, true, 0x400002, {"ours"}, 1, true},
        {"never listed", true, false, 0x400009, {}, 1, false},
        {"compositor not answering", false, false, 0x400002, {}, 1, true},
        {"no X window", true, false, 0, {}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        source = std::make_unique<FakeToplevelSource>();
        source->connected = c.connected;
        source->windows = {xwaylandWindow(QStringLiteral("other"), 0x500001),
                           xwaylandWindow(QStringLiteral("ours"), 0x400002)};
        if (c.refused)
            source->refusing.insert(QStringLiteral("ours"));
        otherwise = 0;
        make();
        request(c.requested);
        EXPECT_EQ(otherwise, c.atOnce ? c.otherwise : 0);
        if (c.otherwise > 0) {
            ASSERT_TRUE(waitUntil([&] { return otherwise == c.otherwise; }));
        }
        QTest::qWait(int(briefPatience.count()) * 3);
        EXPECT_EQ(source->activated, c.asked);
        EXPECT_EQ(otherwise, c.otherwise) << "given up once, and only when the compositor could not do it";
    }
}

// A window shown a moment ago: the compositor lists it a little later, and is asked then.
TEST_F(CompositorWindowActivationTest, WaitsForTheCompositorToListAWindowJustShown) {
    make(patience);
    request(0x400002);
    EXPECT_TRUE(source->activated.isEmpty());

    source->set(
        {xwaylandWindow(QStringLiteral("other"), 0x500001), xwaylandWindow(QStringLiteral("new"), 0x400003)});
    EXPECT_TRUE(source->activated.isEmpty()) << "another window is not ours";
    source->set({xwaylandWindow(QStringLiteral("other"), 0x500001),
                 xwaylandWindow(QStringLiteral("ours"), 0x400002)});
    EXPECT_EQ(source->activated, QStringList{QStringLiteral("ours")});

    // Settled: later listings ask nothing more.
    source->set({xwaylandWindow(QStringLiteral("ours"), 0x400002)});
    EXPECT_EQ(source->activated, QStringList{QStringLiteral("ours")});
    EXPECT_EQ(otherwise, 0);
}

// The user asked for another window before the first was listed: only the latest is brought forward,
// and the earlier one's fallback never runs after it.
TEST_F(CompositorWindowActivationTest, ANewerRequestReplacesOneStillWaiting) {
    make(briefPatience);
    request(0x400002);
    activation->activateX11Window(0x400003, [] {});
    source->set({xwaylandWindow(QStringLiteral("first"), 0x400002),
                 xwaylandWindow(QStringLiteral("second"), 0x400003)});
    QTest::qWait(int(briefPatience.count()) * 3);
    EXPECT_EQ(source->activated, QStringList{QStringLiteral("second")});
    EXPECT_EQ(otherwise, 0);
}

// A request waiting when the workspace and its source go ends the other way at once, and so does
// every later one.
TEST_F(CompositorWindowActivationTest, FallsBackWhenTheSourceGoes) {
    make(patience);
    request(0x400002);
    source.reset();
    EXPECT_EQ(otherwise, 1);
    request(0x400003);
    EXPECT_EQ(otherwise, 2);
}

// Outside X11 our windows have no X id; launch feedback is X11's either way.
TEST_F(CompositorWindowActivationTest, LeavesWhatIsNotAnXWaylandWindowToTheFallback) {
    make();
    QWindow window;
    activation->activate(&window, std::nullopt);
    activation->activate(nullptr, std::nullopt);
    activation->completeStartup(QStringLiteral("vesk-launch_TIME42"));
    ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_EQ(fallback->activated, QList<QWindow*>{&window});
    EXPECT_EQ(fallback->completed, QStringList{QStringLiteral("vesk-launch_TIME42")});
    EXPECT_TRUE(source->activated.isEmpty());
}
