/*
 * Tests LoginItem's login-launch detection, its registration through set, and its status words,
 * all against a FakeLoginItemService installed as the current service. The fixture installs the
 * fake in SetUp. TearDown removes it and resets the static LoginItem::launchedAtLogin, so neither
 * the service nor the flag carries into the next test. The detection test steers the fake's
 * launchedByTheSystem, currentStatus and uptime through a table of cases. The set test reads the
 * fake's status and its registration counts, and checks that the fake's failure text comes back.
 */
#include "app/LoginItem.h"

#include "support/FakeLoginItemService.h"

#include <gtest/gtest.h>

using namespace marlek;
using Status = LoginItemService::Status;

namespace {

class LoginItemTest : public ::testing::Test {
protected:
    void SetUp() override { LoginItemService::setCurrent(service); }
    void TearDown() override {
        LoginItemService::setCurrent(nullptr);
        LoginItem::launchedAtLogin = false;
    }

    std::shared_ptr<test::FakeLoginItemService> service = std::make_shared<test::FakeLoginItemService>();
};

} // namespace

TEST_F(LoginItemTest, ALaunchCountsAsALoginLaunchWhenTheSystemSaysSoOrSoonAfterStartWithTheItemOn) {
    struct Case {
        const char* what;
        bool systemSaysSo;
        Status status;
        std::optional<double> uptime;
        bool expected;
    };
    // The cases pin the window at strictly under 180 s: 179.999 counts and 180 does not. Uptime
    // matters only with the item enabled, an unreadable uptime never counts, and the system's own
    // word wins even with the item off a day after start.
    const Case cases[] = {
        {"the system's word, item off, long after start", true, Status::notRegistered, 86400, true},
        {"item on, 179 s after start", false, Status::enabled, 179, true},
        {"item on, just under 180 s", false, Status::enabled, 179.999, true},
        {"item on, 180 s after start", false, Status::enabled, 180, false},
        {"item on, 181 s after start", false, Status::enabled, 181, false},
        {"item on, uptime unreadable", false, Status::enabled, std::nullopt, false},
        {"item off, just started", false, Status::notRegistered, 5, false},
        {"item waiting for approval, just started", false, Status::requiresApproval, 5, false},
        {"item not found, just started", false, Status::notFound, 5, false},
    };
    for (const Case& c : cases) {
        service->launchedByTheSystem = c.systemSaysSo;
        service->currentStatus = c.status;
        service->uptime = c.uptime;
        // Every path decides afresh, whatever the flag held before.
        LoginItem::launchedAtLogin = !c.expected;
        LoginItem::detectLaunch();
        EXPECT_EQ(LoginItem::launchedAtLogin, c.expected) << c.what;
    }
}

TEST_F(LoginItemTest, SetRegistersOrUnregistersAndReportsTheSystemsWords) {
    // set returns nullopt on success and the service's failure text otherwise. The fake's
    // currentStatus shows what was actually registered.
    EXPECT_EQ(LoginItem::set(true), std::nullopt);
    EXPECT_EQ(service->currentStatus, Status::enabled);
    EXPECT_EQ(LoginItem::set(false), std::nullopt);
    EXPECT_EQ(service->currentStatus, Status::notRegistered);
    // One call in each direction gives exactly one registration and one unregistration, so set
    // makes no extra calls.
    EXPECT_EQ(service->registrations, 1);
    EXPECT_EQ(service->unregistrations, 1);

    // With a failure set, registering leaves the status at notRegistered, and both directions hand
    // back the same text unchanged.
    service->failure = QStringLiteral("Permission denied");
    EXPECT_EQ(LoginItem::set(true), QStringLiteral("Permission denied"));
    EXPECT_EQ(service->currentStatus, Status::notRegistered);
    EXPECT_EQ(LoginItem::set(false), QStringLiteral("Permission denied"));
}

TEST_F(LoginItemTest, StatusWordsAreTheSelfTestsWords) {
    EXPECT_EQ(LoginItem::statusWord(Status::notRegistered), "notRegistered");
    EXPECT_EQ(LoginItem::statusWord(Status::enabled), "enabled");
    EXPECT_EQ(LoginItem::statusWord(Status::requiresApproval), "requiresApproval");
    EXPECT_EQ(LoginItem::statusWord(Status::notFound), "notFound");
    // Status(4) lies past the four named values and must fall back to unknown instead of reading
    // out of range.
    EXPECT_EQ(LoginItem::statusWord(Status(4)), "unknown");
}
