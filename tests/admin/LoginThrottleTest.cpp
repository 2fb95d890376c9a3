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

TEST(LoginThrottleTest, ANameUnderAttackIsCheckedOnceASecondAndItsFailedAddressesWait)
{
    LoginThrottle throttle;
    // Ten strangers fail once each: the name is under attack.
    for (int n = 10; n < 20; ++n)
        ASSERT_TRUE(guess(throttle, address(n), 1000 + n));
    // A stranger that failed is refused unchecked, below its own limit.
    const LoginThrottle::Decision again = throttle.admit(address(10), QStringLiteral("ADMIN"), 2000);
    EXPECT_FALSE(again.check);
    EXPECT_EQ(again.retryAfter, 30);
    // Clean addresses are still checked, one a second.
    EXPECT_TRUE(guess(throttle, address(30), 2000));
    const LoginThrottle::Decision early = throttle.admit(address(31), Admin, 2500);
    EXPECT_FALSE(early.check);
    EXPECT_EQ(early.retryAfter, 1);
    // The administrator from a clean address gets the next check and is in.
    ASSERT_TRUE(throttle.admit(address(1), Admin, 3000).check);
    throttle.finish(address(1), Admin, true, 3000);
    // Other names are not slowed.
    EXPECT_TRUE(throttle.admit(address(32), QStringLiteral("other"), 3001).check);
    // Once the minute has passed, the name is no longer under attack.
    EXPECT_TRUE(guess(throttle, address(33), 62000));
    EXPECT_TRUE(guess(throttle, address(34), 62001));
    EXPECT_TRUE(guess(throttle, address(10), 62002));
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
