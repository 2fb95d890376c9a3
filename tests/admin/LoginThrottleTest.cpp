#include "admin/LoginThrottle.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

const QString Admin = QStringLiteral("admin");

QString address(int n) { return QStringLiteral("127.0.0.%1").arg(n); }

// A failed guess at `at` ms; false when it was refused unchecked.
bool guess(LoginThrottle& throttle, const QString& from, qint64 at, const QString& login = Admin)
{
    if (!throttle.admit(from, login, at).check)
        return false;
    throttle.finish(from, login, false, at);
    return true;
}

} // namespace

TEST(LoginThrottleTest, AnAddressIsRefusedForThirtySecondsAfterFiveFailuresInAMinute)
{
    struct Case
    {
        const char* name;
        std::vector<qint64> failures; // ms
        qint64 then;
        bool checked;
    };
    const std::vector<Case> cases{
        {"four failures", {0, 1000, 2000, 3000}, 4000, true},
        {"five failures", {0, 1000, 2000, 3000, 4000}, 4001, false},
        {"five, block not over", {0, 1000, 2000, 3000, 4000}, 33999, false},
        {"five, block over", {0, 1000, 2000, 3000, 4000}, 34000, true},
        // The first failure has left the window when the fifth comes.
        {"five over more than a minute", {0, 20000, 40000, 50000, 60000}, 60001, true},
    };
    for (const Case& c : cases) {
        LoginThrottle throttle;
        for (qint64 at : c.failures)
            ASSERT_TRUE(guess(throttle, address(1), at)) << c.name;
        const LoginThrottle::Decision decision = throttle.admit(address(1), Admin, c.then);
        EXPECT_EQ(decision.check, c.checked) << c.name;
        if (!c.checked)
            EXPECT_EQ(decision.retryAfter, int((4000 + 30000 - c.then + 999) / 1000)) << c.name;
        // Another address is never held back by this one.
        EXPECT_TRUE(throttle.admit(address(2), Admin, c.then).check) << c.name;
    }
}

TEST(LoginThrottleTest, ASuccessClearsTheAddressFailures)
{
    LoginThrottle throttle;
    for (int k = 0; k < 4; ++k)
        ASSERT_TRUE(guess(throttle, address(1), k));
    ASSERT_TRUE(throttle.admit(address(1), Admin, 10).check);
    throttle.finish(address(1), Admin, true, 10);
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(guess(throttle, address(1), 20 + k)) << k;
}

// The count and the check are one step: guesses that arrive together get
// exactly as many checks as the limit, however they interleave.
TEST(LoginThrottleTest, SimultaneousGuessesFromOneAddressGetExactlyFiveChecks)
{
    LoginThrottle throttle;
    std::atomic<int> checks{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> guesses;
    for (int k = 0; k < 40; ++k) {
        guesses.emplace_back([&] {
            while (!go)
                std::this_thread::yield();
            if (throttle.admit(address(1), Admin).check) {
                ++checks;
                throttle.finish(address(1), Admin, false);
            }
        });
    }
    go = true;
    for (std::thread& thread : guesses)
        thread.join();
    EXPECT_EQ(checks, LoginThrottle::MaxFailures);
    EXPECT_FALSE(throttle.admit(address(1), Admin).check);
}

// Once a name is under attack, the addresses that failed for it wait out
// their block, addresses with other failures (or a check in flight) share
// one check a second, and an address that has not failed is checked at once
// however many others guess: each case starts from ten strangers' failures.
TEST(LoginThrottleTest, ANameUnderAttackSlowsOnlyTheAddressesThatFailed)
{
    struct Step
    {
        int from;
        qint64 at;
        // -1: admit and leave the check in flight; 0: refused; 1: checked
        // and failed; 2: checked and succeeded.
        int outcome;
        int retryAfter = 0;
        QString login = Admin;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const QString other = QStringLiteral("other");
    const std::vector<Case> cases{
        {"a failed address waits out its block", {{10, 2000, 0, 30}}},
        {"clean addresses are checked together", {{30, 2000, 1}, {31, 2000, 1}, {32, 2001, 1}, {1, 2001, 2}}},
        {"the administrator right after many strangers' checks",
         {{30, 2000, 1}, {31, 2000, 1}, {32, 2000, 1}, {33, 2000, 1}, {1, 2000, 2}, {1, 2000, 2}}},
        {"a checked clean address then shares the slot", {{30, 2000, 1}, {31, 2000, 1}, {30, 2500, 0, 30}}},
        {"a check in flight makes the address share the slot", {{30, 2000, -1}, {30, 2000, -1}, {30, 2100, 0, 1}}},
        {"failures at another name share the slot",
         {{40, 1999, 1, 0, other}, {41, 1999, 1, 0, other}, {40, 2000, -1}, {41, 2500, 0, 1}, {41, 3000, 1}}},
        {"the name's attack ends with its minute", {{10, 62002, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoginThrottle throttle;
        for (int n = 10; n < 20; ++n)
            ASSERT_TRUE(guess(throttle, address(n), 1000 + n));
        for (size_t k = 0; k < c.steps.size(); ++k) {
            const Step& step = c.steps[k];
            SCOPED_TRACE(k);
            const LoginThrottle::Decision decision = throttle.admit(address(step.from), step.login, step.at);
            ASSERT_EQ(decision.check, step.outcome != 0);
            if (step.outcome == 0)
                EXPECT_EQ(decision.retryAfter, step.retryAfter);
            else if (step.outcome > 0)
                throttle.finish(address(step.from), step.login, step.outcome == 2, step.at);
        }
    }
}

// Password checks of addresses that failed wait behind everyone else's; an
// address counts as failing for a minute after its last failure, and a
// success clears it.
TEST(LoginThrottleTest, AnAddressCountsAsFailingForAMinuteAfterItsLastFailure)
{
    LoginThrottle throttle;
    EXPECT_FALSE(throttle.recentlyFailed(address(1), 0));
    ASSERT_TRUE(guess(throttle, address(1), 1000));
    EXPECT_TRUE(throttle.recentlyFailed(address(1), 1000));
    EXPECT_TRUE(throttle.recentlyFailed(address(1), 60999));
    EXPECT_FALSE(throttle.recentlyFailed(address(1), 61000));
    EXPECT_FALSE(throttle.recentlyFailed(address(2), 1000));
    ASSERT_TRUE(guess(throttle, address(2), 2000));
    ASSERT_TRUE(throttle.admit(address(2), Admin, 3000).check);
    throttle.finish(address(2), Admin, true, 3000);
    EXPECT_FALSE(throttle.recentlyFailed(address(2), 3000));
}

// The login's request lines: one per address a minute, the first at once,
// the next with the number of requests it stands for.
TEST(LoginThrottleTest, LoginRequestsAreLoggedOnceAMinutePerAddressWithTheirNumber)
{
    LoginThrottle throttle;
    EXPECT_EQ(throttle.requestsToLog(address(1), 0), 1);
    for (int k = 1; k <= 1000; ++k)
        ASSERT_EQ(throttle.requestsToLog(address(1), k * 50), 0);
    EXPECT_EQ(throttle.requestsToLog(address(2), 100), 1);
    EXPECT_EQ(throttle.requestsToLog(address(1), 60000), 1001);
    EXPECT_EQ(throttle.requestsToLog(address(1), 60001), 0);
}

TEST(LoginThrottleTest, RefusalsAreLoggedOnceAMinutePerAddressWithTheirNumber)
{
    LoginThrottle throttle;
    for (int k = 0; k < 5; ++k)
        ASSERT_TRUE(guess(throttle, address(1), k));
    int logged = 0;
    int lines = 0;
    // A flood of 1,000 guesses within the block: one line.
    for (int k = 0; k < 1000; ++k) {
        const LoginThrottle::Decision decision = throttle.admit(address(1), Admin, 10 + k * 20);
        ASSERT_FALSE(decision.check);
        if (decision.refusalsToLog > 0) {
            ++lines;
            logged += decision.refusalsToLog;
        }
    }
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(logged, 1);
    // Another address gets its own line (guessing another name, so that
    // the administrator's name does not come under attack here).
    const QString other = QStringLiteral("other");
    for (int k = 0; k < 5; ++k)
        ASSERT_TRUE(guess(throttle, address(2), 100 + k, other));
    EXPECT_EQ(throttle.admit(address(2), other, 200).refusalsToLog, 1);
    // A minute after the first line the rest are counted in the next one.
    for (int k = 0; k < 5; ++k)
        ASSERT_TRUE(guess(throttle, address(1), 40000 + k));
    EXPECT_EQ(throttle.admit(address(1), Admin, 60010).refusalsToLog, 999 + 1);
}
