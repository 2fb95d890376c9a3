/*
 * Table-driven tests of Hl7Lanes, which decides for each due message of a link whether it goes now
 * on a connection (Send), waits for one being opened (Later) or stays for a later pass (Skip). A
 * Hl7Lanes is built from cap, busy, idle and opening counts. Each take(retried) uses up one
 * decision, giveBack returns a connection a message took, and toOpen reports how many connections
 * the takes asked to open. The cases show that retried messages are kept off the last connection
 * the cap allows, while fresh ones may use it.
 */
#include "hl7/service/Hl7Lanes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Use = Hl7Lanes::Use;

// One pass of a link over its due messages: `retried` marks each message
// whose order already went unanswered, in the order they are offered.
struct LaneCase
{
    const char* name;
    // Passed to the Hl7Lanes constructor in this order: cap, busy, idle, opening.
    int cap, busy, idle, opening;
    std::vector<bool> retried;
    // Expected decision for each entry of retried, index by index; it must be at least as long as
    // retried.
    std::vector<Use> uses;
    // Connections the pass should ask to open after all its takes.
    int toOpen;
};

// Turns a decision into a name, so a failed comparison prints readable sequences.
std::string text(Use use)
{
    switch (use) {
    case Use::Send: return "Send";
    case Use::Later: return "Later";
    case Use::Skip: return "Skip";
    }
    // Reached only for a value outside the enum's three members.
    return "?";
}

} // namespace

TEST(Hl7LanesTest, UnansweredOrdersNeverTakeTheLastConnection)
{
    // Trace of the first case: cap 4 with one idle connection; the first message takes it, the
    // next three wait on new connections up to the cap (toOpen 3), and the fifth is skipped. In
    // the second case, retried messages stop one short: Send, Later, Later, then Skip, with toOpen
    // 2.
    const std::vector<LaneCase> cases{
        {"fresh messages fill the idle connection, then open up to the cap", 4, 0, 1, 0,
         {false, false, false, false, false},
         {Use::Send, Use::Later, Use::Later, Use::Later, Use::Skip}, 3},
        {"retried messages leave one connection of the cap", 4, 0, 1, 0,
         {true, true, true, true},
         {Use::Send, Use::Later, Use::Later, Use::Skip}, 2},
        {"three connections held by silent orders: a fresh order still goes", 4, 3, 0, 0,
         {true, false},
         {Use::Skip, Use::Later}, 1},
        {"a fresh message in flight counts: retried ones keep the last one free", 4, 1, 3, 0,
         {true, true, true, false},
         {Use::Send, Use::Send, Use::Skip, Use::Send}, 0},
        {"connections being opened serve before new ones", 4, 1, 0, 2,
         {false, false, false},
         {Use::Later, Use::Later, Use::Later}, 1},
        {"every connection busy at the cap", 4, 4, 0, 0,
         {false, true},
         {Use::Skip, Use::Skip}, 0},
        {"a cap of one is shared by all, retried ones too", 1, 0, 1, 0,
         {true, false},
         {Use::Send, Use::Skip}, 0},
        {"a cap of two: retried ones use one", 2, 0, 2, 0,
         {true, true, false},
         {Use::Send, Use::Skip, Use::Send}, 0},
        {"a server link's accepted connections: none opened", 2, 1, 1, 0,
         {false, false},
         {Use::Send, Use::Skip}, 0},
    };
    for (const LaneCase& c : cases) {
        Hl7Lanes lanes(c.cap, c.busy, c.idle, c.opening);
        std::vector<std::string> got, wanted;
        for (std::size_t i = 0; i < c.retried.size(); ++i) {
            got.push_back(text(lanes.take(c.retried[i])));
            wanted.push_back(text(c.uses[i]));
        }
        // Whole sequences are compared, so a failure shows every decision of the case at once.
        EXPECT_EQ(got, wanted) << c.name;
        EXPECT_EQ(lanes.toOpen(), c.toOpen) << c.name;
    }
}

// A message that could not go after all (its row claimed by another
// process) leaves its idle connection to the next one.
TEST(Hl7LanesTest, GivenBackConnectionServesTheNextMessage)
{
    // Cap 2, one busy and one idle connection, none being opened.
    Hl7Lanes lanes(2, 1, 1, 0);
    ASSERT_EQ(lanes.take(false), Use::Send);
    // The idle connection is taken and the cap is reached, so the next message is skipped.
    EXPECT_EQ(lanes.take(false), Use::Skip);
    // The first message could not go after all, and its idle connection becomes free again.
    lanes.giveBack();
    // The freed connection is the last one under the cap, which a retried message may not take.
    EXPECT_EQ(lanes.take(true), Use::Skip) << "an unanswered order never takes the last connection";
    EXPECT_EQ(lanes.take(false), Use::Send);
    EXPECT_EQ(lanes.toOpen(), 0);
}
