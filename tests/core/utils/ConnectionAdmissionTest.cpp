/*
 * Drives the connection admission policy through scripted listener histories and checks each
 * admission decision and the final counts. Each Case sets the limits, lists its steps, and gives
 * the waiting, stranger-pool and known-share counts expected afterwards. Steps refer to earlier
 * connections by the index of the step that admitted them. The loop stores the id each step
 * returned in ids, so later steps and expected displacements resolve to real ids. An admit result
 * carries an id (zero on refusal), a refusal reason and the ids of the connections that must give
 * way.
 */
#include "core/ConnectionAdmission.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One step of a listener's life: a connection arrives, has its first request
// served, goes idle or closes. Connections are named by the step that
// admitted them.
struct Step
{
    // The three Admit kinds all call admit(): AdmitServed sets its third argument and AdmitShort
    // its fourth. The other kinds each map to one call on an existing connection.
    enum Kind { Admit, AdmitServed, AdmitShort, Served, Arrived, Received, Idle, Release } kind;
    const char* address = nullptr; // Admit, AdmitServed, AdmitShort
    bool flag = false;             // Admit: from a known address; Idle: idle or busy again
    int connection = -1;           // Served, Arrived, Received, Idle, Release: the admitting step
    // Admit: the refusal expected (null: admitted), and the step whose
    // connection must give way (-1: none).
    const char* refusal = nullptr;
    int displaced = -1;
    quint64 bytes = 0; // Received
};

// Aggregate initialisation is by position: kind, address, flag, no connection, no refusal, then
// displaced.
Step admit(const char* address, bool known, int displaced = -1)
{
    return {Step::Admit, address, known, -1, nullptr, displaced};
}
// A refused admit expects no displaced connection.
Step refuse(const char* address, bool known, const char* why) { return {Step::Admit, address, known, -1, why, -1}; }
// The first request came with the connection.
Step admitServed(const char* address, bool known, const char* why = nullptr)
{
    return {Step::AdmitServed, address, known, -1, why, -1};
}
// No descriptor is left for the newcomer unless a connection closes.
Step admitShort(const char* address, bool known, int displaced = -1, const char* why = nullptr)
{
    return {Step::AdmitShort, address, known, -1, why, displaced};
}
Step served(int connection) { return {Step::Served, nullptr, false, connection}; }
// A first request has come, its answer not yet decided (HTTP).
Step arrived(int connection) { return {Step::Arrived, nullptr, false, connection}; }
// bytes is the last field, so the positional initialiser must spell out the refusal and displaced
// defaults before it.
Step received(int connection, quint64 bytes) { return {Step::Received, nullptr, false, connection, nullptr, -1, bytes}; }
// A flag of true marks the connection idle; false marks it busy again.
Step idle(int connection, bool idle = true) { return {Step::Idle, nullptr, idle, connection}; }
Step release(int connection) { return {Step::Release, nullptr, false, connection}; }

constexpr bool Known = true;
constexpr bool Stranger = false;
const char* const PerAddress = ConnectionAdmission::TooManyFromAddress;
const char* const Strangers = ConnectionAdmission::TooManyStrangers;
const char* const Total = ConnectionAdmission::TooManyConnections;
const char* const NoDescriptors = ConnectionAdmission::NoDescriptors;

// Arguments come in the order total, stranger pool, per-address cap, then the two switches, both
// off by default.
ConnectionAdmission::Limits limits(int total, int strangers, int perAddress, bool countsServedStrangers = false,
                                   bool idleGivesWay = false)
{
    ConnectionAdmission::Limits l;
    l.total = total;
    l.strangers = strangers;
    l.perAddress = perAddress;
    l.countsServedStrangers = countsServedStrangers;
    l.idleGivesWay = idleGivesWay;
    return l;
}

// Example "known peers use what strangers leave": with limits(3, 2, 2, true), three known
// connections are served into the known share. The next stranger and the next known peer both hit
// the total of 3, leaving 0 waiting, 0 strangers and 3 known.
struct Case
{
    const char* name;
    ConnectionAdmission::Limits limits;
    std::vector<Step> steps;
    // Afterwards: waiting, stranger pool, known share.
    int waiting, strangers, known;
};

} // namespace

TEST(ConnectionAdmission, SharesTheCapBetweenKnownPeersAndStrangers)
{
    // Example for the first case, limits(0, 3, 2): two s1 connections fill s1's per-address cap of
    // 2, so a third is refused with PerAddress. s2 brings the stranger pool to 3, so s3 is refused
    // with Strangers, leaving 3 waiting, 3 strangers and 0 known. In the second case the pool
    // holds s1, s2 and s2. Known m displaces step 1, the oldest connection of s2, the address
    // holding the most waiting connections, so the counts stay at 3.
    const Case cases[] = {
        {"strangers are capped per address, then in total",
         limits(0, 3, 2),
         {admit("s1", Stranger), admit("s1", Stranger), refuse("s1", Stranger, PerAddress), admit("s2", Stranger),
          refuse("s3", Stranger, Strangers)},
         3, 3, 0},
        {"a known peer takes a place from the address that holds the most waiting connections",
         limits(0, 3, 2),
         {admit("s1", Stranger), admit("s2", Stranger), admit("s2", Stranger), admit("m", Known, 1)},
         3, 3, 0},
        {"on a tie the known peer's own oldest waiting connection gives way",
         limits(0, 2, 2),
         {admit("s1", Stranger), admit("m", Known), admit("m", Known, 1)},
         2, 2, 0},
        {"a flood from a known address displaces only its own connections at its cap",
         limits(0, 8, 2),
         {admit("s1", Stranger), admit("m", Known), admit("m", Known), admit("m", Known, 1), admit("m", Known, 2)},
         3, 3, 0},
        {"a served known connection leaves the stranger pool and frees its place",
         limits(0, 2, 2),
         {admit("m", Known), served(0), admit("s1", Stranger), admit("s1", Stranger), refuse("s2", Stranger, Strangers)},
         2, 2, 1},
        {"served strangers leave the count where the listener does not count them",
         limits(0, 1, 1),
         {admit("s1", Stranger), served(0), admit("s1", Stranger)},
         1, 1, 0},
        {"served strangers keep their place where the listener counts them, and do not give way while they work",
         limits(0, 1, 1, true),
         {admit("s1", Stranger), served(0), refuse("s1", Stranger, PerAddress), refuse("m", Known, Strangers)},
         0, 1, 0},
        {"the oldest idle served stranger gives way to a known peer, a working one does not",
         limits(0, 2, 2, true),
         {admit("s1", Stranger), arrived(0), idle(0), admit("s1", Stranger), arrived(3), admit("m", Known, 0), arrived(5),
          refuse("k", Known, Strangers)},
         0, 2, 0},
        {"a known address whose requests were all refused keeps a stranger's place and gives way like one",
         limits(4, 2, 2, true),
         {admit("m", Known), arrived(0), idle(0), admit("s1", Stranger), refuse("s2", Stranger, Strangers),
          admit("m", Known, 0)},
         2, 2, 0},
        {"a known address moves to the known share once a request of it is served, not when it arrives",
         limits(4, 2, 2, true),
         {admit("m", Known), arrived(0), admit("s1", Stranger), refuse("s2", Stranger, Strangers), served(0),
          admit("s2", Stranger)},
         2, 2, 1},
        {"among one address's waiting connections the silent ones give way before one receiving its request",
         limits(0, 8, 3),
         {admit("m", Known), received(0, 500), admit("m", Known), admit("m", Known), admit("m", Known, 2),
          admit("m", Known, 3), admit("m", Known, 4)},
         3, 3, 0},
        {"when all of an address's waiting connections are receiving their requests, the one that has sent least gives way",
         limits(0, 8, 2),
         {admit("m", Known), received(0, 10), admit("m", Known), received(2, 1), admit("m", Known, 2)},
         2, 2, 0},
        {"short of descriptors a stranger is refused, a known peer takes a stranger's place",
         limits(0, 8, 8),
         {admit("s1", Stranger), admit("s1", Stranger), admitShort("s2", Stranger, -1, NoDescriptors),
          admitShort("m", Known, 0), admit("m", Known), served(4), admitShort("m", Known, 3)},
         2, 2, 1},
        {"short of descriptors with no stranger to give way, a known peer is refused too",
         limits(0, 8, 8),
         {admit("m", Known), served(0), admitShort("m", Known, -1, NoDescriptors)},
         0, 0, 1},
        {"the known reserve is the total less the stranger pool; strangers never take it",
         limits(4, 2, 2, true),
         {admit("m", Known), served(0), admit("m", Known), served(2), admit("s1", Stranger), admit("s1", Stranger),
          refuse("s2", Stranger, Strangers)},
         2, 2, 2},
        {"known peers use what strangers leave, up to the total",
         limits(3, 2, 2, true),
         {admit("m", Known), served(0), admit("m", Known), served(2), admit("m", Known), served(4),
          refuse("s1", Stranger, Total), refuse("m", Known, Total)},
         0, 0, 3},
        {"a known peer at the total displaces a waiting connection",
         limits(2, 2, 2, true),
         {admit("m", Known), served(0), admit("s1", Stranger), admit("m", Known, 2)},
         1, 1, 1},
        {"the oldest idle connection gives way at the total where idle ones do",
         limits(2, 2, 2, false, true),
         {admit("m", Known), served(0), admit("m", Known), served(2), idle(2), idle(0), admit("m", Known, 0)},
         1, 1, 1},
        {"a working connection does not give way, and one that is busy again is no longer idle",
         limits(2, 2, 2, false, true),
         {admit("m", Known), served(0), idle(0), admit("m", Known), served(3), idle(0, false), refuse("m", Known, Total)},
         0, 0, 2},
        {"a request that came with the connection takes no place in a full stranger pool",
         limits(0, 1, 1),
         {admit("s1", Stranger), admitServed("s1", Stranger), admitServed("m", Known), refuse("s1", Stranger, PerAddress)},
         1, 1, 1},
        {"a served stranger that came with its request is counted where served strangers are",
         limits(0, 1, 1, true),
         {admit("s1", Stranger), admitServed("s1", Stranger, PerAddress), admitServed("s2", Stranger, Strangers),
          admitServed("m", Known)},
         1, 1, 1},
        {"a request that came with the connection still respects the total",
         limits(1, 1, 1),
         {admitServed("m", Known), admitServed("m", Known, Total)},
         0, 0, 1},
        {"a released connection frees its place; a displaced one released again changes nothing",
         limits(0, 1, 1),
         {admit("s1", Stranger), admit("m", Known, 0), release(0), refuse("s2", Stranger, Strangers), release(1),
          admit("s2", Stranger)},
         1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh ConnectionAdmission, so no state carries over between cases. The
        // nested traces name the case and the step in any failure.
        ConnectionAdmission admission(c.limits);
        // Entries stay zero for steps that admit nothing, and a refused admit stores its id of 0.
        std::vector<ConnectionAdmission::Id> ids(c.steps.size(), 0);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "step " << i);
            const Step& step = c.steps[i];
            switch (step.kind) {
            case Step::Admit:
            case Step::AdmitServed:
            case Step::AdmitShort: {
                const ConnectionAdmission::Admission result = admission.admit(
                    step.address, step.flag, step.kind == Step::AdmitServed, step.kind == Step::AdmitShort);
                if (step.refusal) {
                    // A refusal shows as id 0 plus a reason, which is compared by content, not by
                    // pointer.
                    EXPECT_EQ(result.id, 0u);
                    EXPECT_STREQ(result.refusal, step.refusal);
                } else {
                    EXPECT_NE(result.id, 0u);
                    EXPECT_EQ(result.refusal, nullptr);
                }
                // The displaced list must match exactly, so an extra or a missing id fails. These
                // cases never expect more than one displaced connection.
                std::vector<ConnectionAdmission::Id> expected;
                if (step.displaced >= 0)
                    expected.push_back(ids[size_t(step.displaced)]);
                EXPECT_EQ(result.displaced, expected);
                // Stored even when the id is 0, so a later step that names a refused admit passes
                // 0.
                ids[i] = result.id;
                break;
            }
            case Step::Served: admission.served(ids[size_t(step.connection)]); break;
            case Step::Arrived: admission.requestArrived(ids[size_t(step.connection)]); break;
            case Step::Received: admission.received(ids[size_t(step.connection)], step.bytes); break;
            case Step::Idle: admission.setIdle(ids[size_t(step.connection)], step.flag); break;
            case Step::Release: admission.release(ids[size_t(step.connection)]); break;
            }
        }
        // The counts are taken only after every step: connections still waiting, the stranger pool
        // and the known share.
        const ConnectionAdmission::Counts counts = admission.counts();
        EXPECT_EQ(counts.waiting, c.waiting);
        EXPECT_EQ(counts.strangers, c.strangers);
        EXPECT_EQ(counts.known, c.known);
    }
}
