/*
 * Tests the HL7 tables of orders, events and outgoing messages against a live database. Each test
 * starts from emptied tables, and the suite first raises every id start above 2^32. Most tests
 * write rows through the data access calls and read them back, either through those calls or
 * through raw SQL from the fixtures. The later tests run two to eight threads at once and count,
 * row by row, which owner or transaction won a claim. They then check that claims of the send
 * queue expire, renew and lift as the queue rules demand, and that row claims on events never
 * overlap between transactions.
 */
#include "Hl7Fixtures.h"

#include "database/sql/SqlDialect.h"
#include "hl7/service/Hl7SendQueue.h"

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <vector>

using namespace hl7test;
using hl7::OrderStatus;
using hl7::DAO::Event;
using hl7::DAO::Order;

namespace {

// 5,000,000,000 is larger than 2^32 = 4,294,967,296, so an id at or above it comes back wrong if
// any layer keeps only 32 bits.
constexpr unsigned long long above32Bits = 5000000000ULL;
using Messages = std::map<long long, QString>;
using Queue = std::map<long long, hl7::DAO::QueuedMessage>;

// Reduces a queue to id → text, so that comparisons with expected messages ignore the claim and
// retry columns.
Messages textsOf(const Queue& queue)
{
    Messages texts;
    for (const auto& [id, row] : queue)
        texts.emplace(id, row.msg);
    return texts;
}

class Hl7Tables : public ::testing::Test
{
protected:
    // Runs once for the suite, before any SetUp, so the inserts of every test draw their ids from
    // the raised start. An ASSERT here only leaves this function; the table name is streamed into
    // the failure message.
    static void SetUpTestSuite()
    {
        for (const char* table : {"HL7_ORDER", "HL7_EVENT", "HL7_FOR_SEND"})
            ASSERT_TRUE(startIdsAbove32Bits(QString::fromLatin1(table))) << table;
    }
    // Clearing before each test lets row counts and allEvents sizes depend only on the test's own
    // inserts.
    void SetUp() override { clearTables(); }
};

// Builds an unsaved event with a fixed station "CT1" and source 1. Tests that need other values
// change the fields before saving.
Event makeEvent(unsigned long long orderId, OrderStatus status, bool deferred, const QString& time)
{
    Event event;
    event.status = status;
    event.orderId = orderId;
    event.eventTime = time;
    event.performedStationTitle = QStringLiteral("CT1");
    event.isDeferred = deferred;
    event.eventSource = 1;
    return event;
}

// Compares field by field rather than whole objects, so a failure names the column that did not
// survive the round trip.
void expectSameOrder(const Order& read, const Order& stored)
{
    EXPECT_EQ(read.id, stored.id);
    EXPECT_EQ(read.rawMsg, stored.rawMsg);
    EXPECT_EQ(read.charset, stored.charset);
    EXPECT_EQ(read.receiverName, stored.receiverName);
    EXPECT_EQ(read.senderName, stored.senderName);
    EXPECT_EQ(read.dateReceiving, stored.dateReceiving);
    EXPECT_EQ(read.status, stored.status);
    EXPECT_EQ(read.dateStatusUpdate, stored.dateStatusUpdate);
    EXPECT_EQ(read.idMwl, stored.idMwl);
}

} // namespace

TEST_F(Hl7Tables, OrderRoundTripKeepsEveryFieldAnd64BitId)
{
    Order stored = makeOrder(1234, OrderStatus::SC);
    // Appends a segment with characters outside Latin-1, so the raw text must survive the charset
    // conversion in both directions.
    stored.rawMsg += QStringLiteral("\rNTE|1||Grüße, 日本");
    ASSERT_TRUE(stored.insert({}));
    // The streamed text after << is printed only when the assertion fails.
    ASSERT_GE(stored.id, above32Bits) << "IDs above 2^32 come back whole";

    Order byId;
    ASSERT_TRUE(byId.find(stored.id, {}));
    expectSameOrder(byId, stored);

    // The same row is found through its worklist id, 1234, which was given to makeOrder.
    Order byMwl;
    ASSERT_TRUE(byMwl.findByMwlId(1234, {}));
    expectSameOrder(byMwl, stored);

    // A second order is told apart from the first.
    Order other = makeOrder(1235, OrderStatus::IP);
    other.senderName = QStringLiteral("OTHER_RIS");
    ASSERT_TRUE(other.insert({}));
    EXPECT_NE(other.id, stored.id);
    Order otherRead;
    ASSERT_TRUE(otherRead.findByMwlId(1235, {}));
    EXPECT_EQ(otherRead.id, other.id);
    EXPECT_EQ(otherRead.senderName, "OTHER_RIS");
    EXPECT_EQ(otherRead.status, qint16(OrderStatus::IP));
}

// A lookup that finds nothing still returns true; it sets id to 0 and leaves every other field as
// it was. Callers must therefore test id, not the return value.
TEST_F(Hl7Tables, OrderFindOfMissingRowClearsOnlyTheId)
{
    const Order stored = insertOrder(77, OrderStatus::SC);
    struct Case
    {
        const char* name;
        std::function<bool(Order&)> find;
    };
    const Case cases[] = {
        {"find", [&](Order& o) { return o.find(stored.id + 1000, {}); }},
        {"findByMwlId", [](Order& o) { return o.findByMwlId(78, {}); }},
    };
    for (const Case& c : cases) {
        // Starting from a full copy with a changed sender shows that a miss overwrites no field
        // but the id.
        Order order = stored;
        order.senderName = QStringLiteral("kept");
        EXPECT_TRUE(c.find(order)) << c.name << ": no row is no failure";
        EXPECT_EQ(order.id, 0u) << c.name;
        EXPECT_EQ(order.senderName, "kept") << c.name;
        EXPECT_EQ(order.idMwl, 77) << c.name;
    }
}

TEST_F(Hl7Tables, OrderUpdateStatusWritesTheTimeTheRecordReports)
{
    Order order = insertOrder(5, OrderStatus::SC);
    Order untouched = insertOrder(6, OrderStatus::SC);
    // Taken before the call, so the stamp written by updateStatus must be at or after this instant
    // for isTimeSince to pass.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(order.updateStatus(OrderStatus::IP, {}));

    EXPECT_EQ(order.status, qint16(OrderStatus::IP));
    EXPECT_TRUE(isTimeSince(order.dateStatusUpdate, before)) << order.dateStatusUpdate.toStdString();
    const Order read = readOrder(order.id);
    EXPECT_EQ(read.status, qint16(OrderStatus::IP));
    // The stamp held in memory equals the stored one, so the method writes the same time it
    // reports.
    EXPECT_EQ(read.dateStatusUpdate, order.dateStatusUpdate);

    const Order other = readOrder(untouched.id);
    EXPECT_EQ(other.status, qint16(OrderStatus::SC));
    EXPECT_EQ(other.dateStatusUpdate, untouched.dateStatusUpdate);
}

TEST_F(Hl7Tables, EventRoundTripUpdateTimeChangeStatusAndRemove)
{
    const Order order = insertOrder(9, OrderStatus::A);
    Event first = makeEvent(order.id, OrderStatus::A, false, QStringLiteral("2020-01-01T00:00:00Z"));
    Event second = makeEvent(order.id, OrderStatus::CM, true, QStringLiteral("2020-01-01T00:00:00Z"));
    // An empty station title must come back as an empty string, not be lost or replaced.
    second.performedStationTitle.clear();
    second.eventSource = 7;
    ASSERT_TRUE(first.saveNew({}));
    ASSERT_TRUE(second.saveNew({}));
    EXPECT_GE(first.id, above32Bits);
    // Ids grow in insert order; the checks on events[0] and events[1] below rely on allEvents
    // listing first before second.
    EXPECT_GT(second.id, first.id);

    QVector<Event> events = allEvents();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].id, first.id);
    EXPECT_EQ(events[0].status, OrderStatus::A);
    EXPECT_EQ(events[0].orderId, order.id);
    EXPECT_EQ(events[0].eventTime, "2020-01-01T00:00:00Z");
    EXPECT_EQ(events[0].performedStationTitle, "CT1");
    EXPECT_FALSE(events[0].isDeferred);
    EXPECT_EQ(events[0].eventSource, 1);
    EXPECT_EQ(events[1].status, OrderStatus::CM);
    EXPECT_TRUE(events[1].isDeferred);
    EXPECT_EQ(events[1].performedStationTitle, "");
    EXPECT_EQ(events[1].eventSource, 7);

    // updateTime moves the row only; the other row keeps its time.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    // updateTime stamps the current time into the row but leaves the object's eventTime at its old
    // value, as the next check shows.
    ASSERT_TRUE(second.updateTime({}));
    EXPECT_EQ(second.eventTime, "2020-01-01T00:00:00Z");
    events = allEvents();
    EXPECT_EQ(events[0].eventTime, "2020-01-01T00:00:00Z");
    EXPECT_TRUE(isTimeSince(events[1].eventTime, before)) << events[1].eventTime.toStdString();

    // changeStatus writes status, the deferred flag and eventTime from the object, and only to
    // this event's row.
    second.status = OrderStatus::DC;
    second.isDeferred = false;
    second.eventTime = QStringLiteral("2021-02-03T04:05:06Z");
    ASSERT_TRUE(second.changeStatus({}));
    events = allEvents();
    EXPECT_EQ(events[1].status, OrderStatus::DC);
    EXPECT_FALSE(events[1].isDeferred);
    EXPECT_EQ(events[1].eventTime, "2021-02-03T04:05:06Z");
    EXPECT_EQ(events[0].status, OrderStatus::A);

    ASSERT_TRUE(first.remove({}));
    events = allEvents();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].id, second.id);
}

TEST_F(Hl7Tables, EventsOfAStudyComeThroughItsWorklistEntriesOrders)
{
    // Two worklist entries share study 1.2.3, so the events of both their orders belong to it.
    // Study 1.2.4 has an order of its own, and 1.2.5 has no order.
    const int ordered = insertWorklistEntry(QStringLiteral("1.2.3"));
    const int orderedAgain = insertWorklistEntry(QStringLiteral("1.2.3"));
    const int otherStudy = insertWorklistEntry(QStringLiteral("1.2.4"));
    const int withoutOrder = insertWorklistEntry(QStringLiteral("1.2.5"));
    ASSERT_GT(ordered, 0);
    ASSERT_GT(orderedAgain, 0);
    ASSERT_GT(otherStudy, 0);
    ASSERT_GT(withoutOrder, 0);
    const Order first = insertOrder(ordered, OrderStatus::A);
    const Order second = insertOrder(orderedAgain, OrderStatus::IP);
    const Order other = insertOrder(otherStudy, OrderStatus::A);
    for (const Order* order : {&first, &second, &other}) {
        Event event = makeEvent(order->id, OrderStatus::A, false, QStringLiteral("2020-01-01T00:00:00Z"));
        ASSERT_TRUE(event.saveNew({}));
    }

    // The lookups append to what the vector already holds.
    QVector<Event> events{Event()};
    // The vector starts with one default event, so a size of 3 means two events were appended and
    // nothing was cleared.
    ASSERT_TRUE(Event::find(events, QStringLiteral("1.2.3"), {}));
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[0].id, 0u);
    QList<unsigned long long> orders{events[1].orderId, events[2].orderId};
    // Sorted because the order in which the two events come back is not part of the contract.
    std::sort(orders.begin(), orders.end());
    EXPECT_EQ(orders, (QList<unsigned long long>{first.id, second.id}));

    // A study whose entries have no order, and a study not in the table at all, both succeed and
    // add nothing.
    for (const char* study : {"1.2.5", "9.9.9"}) {
        QVector<Event> none{Event()};
        ASSERT_TRUE(Event::find(none, QString::fromLatin1(study), {}));
        EXPECT_EQ(none.size(), 1) << study;
    }

    QVector<Event> all{Event()};
    // The overload without a study appends all three saved events after the placeholder, making
    // four.
    ASSERT_TRUE(Event::find(all, {}));
    EXPECT_EQ(all.size(), 4);
}

TEST_F(Hl7Tables, SendQueueFindsByDestinationAndRemoves)
{
    // Destinations with quotes and parentheses reach the statement only as
    // values; twelve of them need the placeholders :v1 and :v10 kept apart.
    QStringList destinations;
    for (int i = 0; i < 12; ++i)
        destinations << QStringLiteral("APP'%1) OR (1=1").arg(i);
    Messages expected;
    for (int i = 0; i < destinations.size(); ++i) {
        long long id = -1;
        // The text embeds the destination and the index, so each queued message differs from every
        // other.
        const QString msg = QStringLiteral("MSH|^~\\&|PACS||%1||||ORI^O24|%2").arg(destinations[i]).arg(i);
        ASSERT_TRUE(hl7::DAO::insertMessageForSend(msg, destinations[i], {}, id));
        ASSERT_GE(id, (long long)above32Bits);
        // std::map orders by id. Ids grow in insert order, so the i-th entry of expected is
        // destinations[i]'s message, which the lookup at std::next below relies on.
        expected[id] = msg;
    }
    long long elsewhere = -1;
    // A row for plain "APP" must never match, although every queued destination begins with
    // "APP'".
    ASSERT_TRUE(hl7::DAO::insertMessageForSend(QStringLiteral("not ours"), QStringLiteral("APP"), {}, elsewhere));

    struct Case
    {
        const char* name;
        QStringList asked;
        std::vector<int> found;  // indexes into destinations
    };
    // An empty list succeeds and finds nothing, and unknown names are ignored. For "three", only
    // indexes 0 and 5 come back.
    const Case cases[] = {
        {"none asked", {}, {}},
        {"one", {destinations[3]}, {3}},
        {"three", {destinations[0], destinations[5], QStringLiteral("UNKNOWN")}, {0, 5}},
        {"all twelve", destinations, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const Case& c : cases) {
        Queue messages;
        ASSERT_TRUE(hl7::DAO::findMessageForSend(c.asked, messages, {})) << c.name;
        Messages wanted;
        for (int index : c.found) {
            const auto entry = std::next(expected.begin(), index);
            wanted.insert(*entry);
        }
        EXPECT_EQ(textsOf(messages), wanted) << c.name;
    }

    // The map is not cleared, and an id already in it keeps its text.
    const long long firstId = expected.begin()->first;
    Queue messages;
    messages[firstId].msg = QStringLiteral("kept");
    // Id 1 is not in the table, so it can only survive if the lookup leaves foreign entries alone.
    messages[1].msg = QStringLiteral("other");
    ASSERT_TRUE(hl7::DAO::findMessageForSend({destinations[0], destinations[1]}, messages, {}));
    // Three entries: the two filled in beforehand plus destinations[1]'s row. destinations[0]'s
    // row is firstId, which was already present and was not overwritten.
    EXPECT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[firstId].msg, "kept");
    EXPECT_EQ(messages[1].msg, "other");

    // Deletes by id, so a later lookup over all twelve destinations finds eleven.
    ASSERT_TRUE(hl7::DAO::removeMessageForSend(firstId, {}));
    messages.clear();
    ASSERT_TRUE(hl7::DAO::findMessageForSend(destinations, messages, {}));
    EXPECT_EQ(messages.size(), 11u);
    EXPECT_EQ(messages.count(firstId), 0u);
}

TEST_F(Hl7Tables, FailedQueueInsertReportsFailureAndKeepsTheId)
{
    // A message without text is refused by the table.
    long long id = 42;
    EXPECT_FALSE(hl7::DAO::insertMessageForSend(QString(), QStringLiteral("APP"), {}, id));
    // On failure the out-parameter keeps the caller's value, so 42 is still there.
    EXPECT_EQ(id, 42);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM HL7_FOR_SEND")).toInt(), 0);
}

TEST_F(Hl7Tables, StatementsJoinTheCallersTransaction)
{
    // The same connection is passed to every call, so the three inserts join one transaction. The
    // {} calls after the rollback see only what was committed.
    auto connection = QSharedPointer<SqlConnection>::create();
    ASSERT_TRUE(connection->startTransaction());
    Order order = makeOrder(3, OrderStatus::SC);
    ASSERT_TRUE(order.insert(connection));
    Event event = makeEvent(order.id, OrderStatus::IP, false, QStringLiteral("2020-01-01T00:00:00Z"));
    ASSERT_TRUE(event.saveNew(connection));
    long long queued = 0;
    ASSERT_TRUE(hl7::DAO::insertMessageForSend(QStringLiteral("MSH"), QStringLiteral("RIS"), connection, queued));

    // Seen inside the transaction, gone once it is rolled back.
    Order inside;
    ASSERT_TRUE(inside.find(order.id, connection));
    EXPECT_EQ(inside.id, order.id);
    ASSERT_TRUE(connection->rollbackTransaction());
    Order after;
    ASSERT_TRUE(after.find(order.id, {}));
    // A miss still returns true and sets id to 0, as tested earlier, so this proves the row is
    // gone.
    EXPECT_EQ(after.id, 0u);
    EXPECT_TRUE(allEvents().isEmpty());
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM HL7_FOR_SEND")).toInt(), 0);
}

// Two processes on one database: every queued status message is worked on by
// one claim at a time, a claim of a process that is gone runs out, and a
// failed attempt is counted in the row. Two links of one process are two
// owners too.
TEST_F(Hl7Tables, SendQueueClaimsAreExclusive)
{
    constexpr int rowCount = 40;
    std::vector<long long> ids;
    for (int i = 0; i < rowCount; ++i) {
        long long id = 0;
        ASSERT_TRUE(hl7::DAO::insertMessageForSend(QStringLiteral("MSH|%1").arg(i), QStringLiteral("RIS"), {}, id,
                                                   1000 + i, QStringLiteral("OMI")));
        ids.push_back(id);
    }
    // Two owner strings stand for two processes on one database.
    const QString owners[2] = {QStringLiteral("hostA:1:1/1"), QStringLiteral("hostB:2:2/1")};
    // Worker 0 adds 1 and worker 1 adds 100, so a total of 101 would mean both took a row and 0
    // that neither did.
    std::vector<std::atomic<int>> takers(rowCount);
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w) {
        workers.emplace_back([&, w] {
            // Each worker counts itself in and then spins until both have started, so their claims
            // overlap in time.
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
            // Opposite directions, so that both meet on every row.
            for (int n = 0; n < rowCount; ++n) {
                const int i = w == 0 ? n : rowCount - 1 - n;
                bool taken = false;
                if (!hl7::DAO::claimMessageForSend(ids[i], owners[w], taken))
                    ++failures;
                if (taken)
                    takers[i] += w == 0 ? 1 : 100;
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < rowCount; ++i) {
        const int taker = takers[i].load();
        // Exactly one worker must have taken each of the 40 rows.
        ASSERT_TRUE(taker == 1 || taker == 100) << "row " << i << " taken " << taker;
        // The stored owner must be the worker that was told it had taken the row.
        EXPECT_EQ(scalar(QStringLiteral("SELECT CLAIMED_BY FROM HL7_FOR_SEND WHERE ID = %1").arg(ids[i])).toString(),
                  owners[taker == 1 ? 0 : 1]);
    }

    const long long row = ids[0];
    // holder is whichever owner won ids[0] in the race, and other is the loser.
    const QString& holder = owners[takers[0].load() == 1 ? 0 : 1];
    const QString& other = owners[takers[0].load() == 1 ? 1 : 0];
    bool taken = false;
    ASSERT_TRUE(hl7::DAO::claimMessageForSend(row, holder, taken));
    EXPECT_TRUE(taken) << "the holder renews its own claim";
    ASSERT_TRUE(hl7::DAO::claimMessageForSend(row, other, taken));
    EXPECT_FALSE(taken) << "a live claim is not taken over";
    // Only the holder counts a failed attempt, and that lifts its claim.
    ASSERT_TRUE(hl7::DAO::postponeMessageForSend(row, other, 123, QStringLiteral("x"), {}));
    EXPECT_EQ(scalar(QStringLiteral("SELECT ATTEMPTS FROM HL7_FOR_SEND WHERE ID = %1").arg(row)).toInt(), 0);
    // A time 5000 units past the queue's own clock, stored as the next attempt and read back
    // below.
    const qint64 next = hl7::DAO::queueClock() + 5000;
    ASSERT_TRUE(hl7::DAO::postponeMessageForSend(row, holder, next, QStringLiteral("refused by the peer (AE)"), {}));
    std::map<long long, hl7::DAO::QueuedMessage> queue;
    // Read with no owner given, the queue returns all 40 rows, claimed or not.
    ASSERT_TRUE(hl7::DAO::findMessageForSend({QStringLiteral("RIS")}, queue, {}));
    ASSERT_EQ(queue.size(), size_t(rowCount));
    const hl7::DAO::QueuedMessage& postponed = queue.at(row);
    EXPECT_EQ(postponed.attempts, 1);
    EXPECT_EQ(postponed.nextAttempt, next);
    EXPECT_EQ(postponed.lastAnswer, "refused by the peer (AE)");
    EXPECT_EQ(postponed.orderId, 1000u);
    EXPECT_EQ(postponed.msgType, "OMI");
    // The holder's postpone counted one attempt and cleared the claim, which is why other can take
    // the row next.
    EXPECT_TRUE(postponed.claimedBy.isEmpty());
    EXPECT_GT(postponed.queuedAt, 0);
    ASSERT_TRUE(hl7::DAO::claimMessageForSend(row, other, taken));
    EXPECT_TRUE(taken) << "a lifted claim is free";

    // A claim older than its lifetime belongs to a process that is gone.
    const long long stale = ids[1];
    // Each dialect has its own syntax for one hour before now. The expression is written straight
    // into CLAIMED_AT to back-date the claim.
    const QString longAgo = SqlDialect::isMysql() ? QStringLiteral("DATE_SUB(NOW(), INTERVAL 1 HOUR)")
                                                  : QStringLiteral("NOW() - INTERVAL '1 HOUR'");
    ASSERT_TRUE(exec(QStringLiteral("UPDATE HL7_FOR_SEND SET CLAIMED_BY = 'gone:9:9/1', CLAIMED_AT = %1 WHERE ID = %2")
                         .arg(longAgo)
                         .arg(stale)));
    // What a link reads: held elsewhere is a live claim of another owner only.
    queue.clear();
    // Read as owners[0], each row tells whether a live claim of some other owner holds it.
    ASSERT_TRUE(hl7::DAO::findMessageForSend({QStringLiteral("RIS")}, queue, {}, owners[0]));
    EXPECT_FALSE(queue.at(stale).heldElsewhere) << "an expired claim";
    // ids[2] is held elsewhere only if owners[1] won it in the race (a count of 100). Rows held by
    // the asker itself are not reported.
    EXPECT_EQ(queue.at(ids[2]).heldElsewhere, takers[2].load() == 100) << "held by the asker itself or the other";
    ASSERT_TRUE(hl7::DAO::claimMessageForSend(stale, owners[0], taken));
    EXPECT_TRUE(taken);

    // A long wait is reported by one caller only.
    bool first = false;
    // markWaitReported sets first only for the first caller on a row. The second call succeeds
    // with first false.
    ASSERT_TRUE(hl7::DAO::markWaitReported(ids[2], first, {}));
    EXPECT_TRUE(first);
    ASSERT_TRUE(hl7::DAO::markWaitReported(ids[2], first, {}));
    EXPECT_FALSE(first);

    // Stopping lifts one row's claim or all of an owner's, no other owner's.
    ASSERT_TRUE(hl7::DAO::releaseMessagesForSend(owners[0], stale));
    EXPECT_TRUE(scalar(QStringLiteral("SELECT CLAIMED_BY FROM HL7_FOR_SEND WHERE ID = %1").arg(stale)).isNull());
    // Without a row id, every claim of owners[0] is lifted, while the claims of owners[1] stay.
    ASSERT_TRUE(hl7::DAO::releaseMessagesForSend(owners[0]));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM HL7_FOR_SEND WHERE CLAIMED_BY = '%1'").arg(owners[0])).toInt(), 0);
    EXPECT_GT(scalar(QStringLiteral("SELECT COUNT(*) FROM HL7_FOR_SEND WHERE CLAIMED_BY = '%1'").arg(owners[1])).toInt(), 0);

    // An answer is queued already claimed by the link that writes it.
    long long answer = 0;
    // The extra arguments are an order id of 0, the type "ACK" and an owner. The row is stored
    // already claimed by owners[1], so owners[0] cannot take it.
    ASSERT_TRUE(hl7::DAO::insertMessageForSend(QStringLiteral("MSH|ack"), QStringLiteral("RIS"), {}, answer, 0,
                                               QStringLiteral("ACK"), owners[1]));
    ASSERT_TRUE(hl7::DAO::claimMessageForSend(answer, owners[0], taken));
    EXPECT_FALSE(taken);

    // Two links of this process: the one that holds a row keeps it.
    const QString link1 = hl7::DAO::claimOwner(1);
    const QString link2 = hl7::DAO::claimOwner(2);
    ASSERT_NE(link1, link2);
    long long shared = 0;
    ASSERT_TRUE(hl7::DAO::insertMessageForSend(QStringLiteral("MSH|x"), QStringLiteral("RIS"), {}, shared, 77,
                                               QStringLiteral("OMI")));
    ASSERT_TRUE(hl7::DAO::claimMessageForSend(shared, link1, taken));
    EXPECT_TRUE(taken);
    ASSERT_TRUE(hl7::DAO::claimMessageForSend(shared, link2, taken));
    EXPECT_FALSE(taken);
    queue.clear();
    ASSERT_TRUE(hl7::DAO::findMessageForSend({QStringLiteral("RIS")}, queue, {}, link2));
    EXPECT_TRUE(queue.at(shared).heldElsewhere);
    // Releasing link1's claims frees the row for link2.
    ASSERT_TRUE(hl7::DAO::releaseMessagesForSend(link1));
    ASSERT_TRUE(hl7::DAO::claimMessageForSend(shared, link2, taken));
    EXPECT_TRUE(taken);
}

// A link renews the claims of its messages out for an answer; a claim not
// renewed within the queue's lifetime (its process gone, on any host) is
// lifted by the check every process runs, and until then it is held
// elsewhere for the readers of the queue.
TEST_F(Hl7Tables, SendQueueClaimsLapseUnlessRenewed)
{
    // Builds a dialect-specific SQL expression for the given number of seconds before now.
    const auto ago = [](int seconds) {
        return SqlDialect::isMysql() ? QStringLiteral("DATE_SUB(NOW(), INTERVAL %1 SECOND)").arg(seconds)
                                     : QStringLiteral("NOW() - INTERVAL '%1 SECOND'").arg(seconds);
    };
    struct Row
    {
        const char* owner;
        int claimedSecondsAgo;
        bool renewed;
        bool keptAfterCheck;
    };
    // Thirty seconds past the claim lifetime, so a claim made that long ago has lapsed.
    const int lapsed = hl7::DAO::claimExpirySeconds + 30;
    // Rows: an old claim that is not renewed is lifted, an old claim that is renewed is kept, and
    // a fresh claim is kept.
    const std::vector<Row> rows{
        {"otherhost:5:aa/hl7-2", lapsed, false, false},
        {"otherhost:6:bb/hl7-2", lapsed, true, true},
        {"otherhost:7:cc/hl7-2", 10, false, true},
    };
    std::vector<long long> ids;
    for (const Row& row : rows) {
        long long id = 0;
        ASSERT_TRUE(hl7::DAO::insertMessageForSend(QStringLiteral("MSH|x"), QStringLiteral("RIS"), {}, id, 5,
                                                   QStringLiteral("OMG")));
        // The claims are written directly with back-dated times, because claimMessageForSend
        // stamps the current time.
        ASSERT_TRUE(exec(QStringLiteral("UPDATE HL7_FOR_SEND SET CLAIMED_BY = '%1', CLAIMED_AT = %2 WHERE ID = %3")
                             .arg(QLatin1String(row.owner), ago(row.claimedSecondsAgo))
                             .arg(id)));
        ids.push_back(id);
    }
    std::map<long long, hl7::DAO::QueuedMessage> queue;
    // Read as claimOwner(2), which owns none of these rows, so heldElsewhere depends only on the
    // age of each claim.
    ASSERT_TRUE(hl7::DAO::findMessageForSend({QStringLiteral("RIS")}, queue, {}, hl7::DAO::claimOwner(2)));
    EXPECT_FALSE(queue.at(ids[0]).heldElsewhere) << "a lapsed claim";
    EXPECT_TRUE(queue.at(ids[2]).heldElsewhere) << "a fresh claim";
    for (const Row& row : rows) {
        if (row.renewed)
            ASSERT_TRUE(hl7::DAO::refreshClaims(QLatin1String(row.owner)));
    }
    // Lifts every claim older than the lifetime. Only row 0 qualifies: row 1 was just renewed and
    // row 2 is 10 seconds old.
    ASSERT_TRUE(hl7::DAO::releaseLapsedClaims());
    for (size_t i = 0; i < rows.size(); ++i) {
        const QVariant owner = scalar(QStringLiteral("SELECT CLAIMED_BY FROM HL7_FOR_SEND WHERE ID = %1").arg(ids[i]));
        if (rows[i].keptAfterCheck)
            EXPECT_EQ(owner.toString(), QLatin1String(rows[i].owner)) << "row " << i;
        else
            EXPECT_TRUE(owner.isNull()) << "row " << i << " still claimed by " << owner.toString().toStdString();
    }
    bool taken = false;
    ASSERT_TRUE(hl7::DAO::claimMessageForSend(ids[0], hl7::DAO::claimOwner(2), taken));
    EXPECT_TRUE(taken) << "a lifted claim is free";
}

// The claim checks run beside every other user of the pool: a statement's
// clean-up must be done before its connection goes back, or it runs on a
// session another thread is using by then (a crash or a hang under load).
TEST_F(Hl7Tables, ClaimChecksOnManyThreadsShareThePoolSafely)
{
    long long id = 0;
    ASSERT_TRUE(hl7::DAO::insertMessageForSend(QStringLiteral("MSH|x"), QStringLiteral("RIS"), {}, id, 5,
                                               QStringLiteral("OMG")));
    const QString owner = hl7::DAO::claimOwner(2);
    bool taken = false;
    ASSERT_TRUE(hl7::DAO::claimMessageForSend(id, owner, taken));
    ASSERT_TRUE(taken);

    // Eight threads run 150 rounds each, so the pool serves 1200 of these calls in parallel.
    constexpr int threads = 8;
    constexpr int rounds = 150;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                bool ok = true;
                // (t + i) % 3 staggers the three calls, so at any moment different threads run
                // renew, lapse check and read side by side.
                switch ((t + i) % 3) {
                case 0:
                    ok = hl7::DAO::refreshClaims(owner);
                    break;
                case 1:
                    ok = hl7::DAO::releaseLapsedClaims();
                    break;
                default: {
                    std::map<long long, hl7::DAO::QueuedMessage> queue;
                    // A read fails the round unless it also still finds the row.
                    ok = hl7::DAO::findMessageForSend({QStringLiteral("RIS")}, queue, {}, owner) &&
                         queue.count(id) == 1;
                }
                }
                if (!ok)
                    ++failures;
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(failures.load(), 0);
    // The claim was renewed throughout and is fresh, so no lapse check may lift it.
    EXPECT_EQ(scalar(QStringLiteral("SELECT CLAIMED_BY FROM HL7_FOR_SEND WHERE ID = %1").arg(id)).toString(), owner)
        << "a fresh claim outlives the checks";
}

// Two passes over the events at once, each in its own transaction: each
// event is held by one of them only, and one that is gone is held by none.
TEST_F(Hl7Tables, EventClaimsOfTwoTransactionsAreDisjoint)
{
    std::vector<Event> events;
    for (int i = 0; i < 20; ++i) {
        // The order ids cycle through four values, so several events share an order.
        Event event = makeEvent(100 + i % 4, OrderStatus::IP, false, QStringLiteral("2020-01-01T00:00:00Z"));
        ASSERT_TRUE(event.saveNew({}));
        events.push_back(event);
    }
    // Two connections, each running its own transaction, stand for two passes.
    auto first = QSharedPointer<SqlConnection>::create();
    auto second = QSharedPointer<SqlConnection>::create();
    ASSERT_TRUE(first->startTransaction());
    ASSERT_TRUE(second->startTransaction());
    // Each pass writes only its own vector, so the threads share no written state apart from the
    // atomics.
    std::vector<bool> heldBy[2] = {std::vector<bool>(events.size()), std::vector<bool>(events.size())};
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> passes;
    for (int p = 0; p < 2; ++p) {
        passes.emplace_back([&, p] {
            const QSharedPointer<SqlConnection>& connection = p == 0 ? first : second;
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
            // Opposite directions, so that both meet on every row.
            for (size_t n = 0; n < events.size(); ++n) {
                const size_t i = p == 0 ? n : events.size() - 1 - n;
                bool held = false;
                // claim sets held when this transaction got the row; a row claimed by the other
                // transaction leaves it false.
                if (!events[i].claim(held, connection))
                    ++failures;
                heldBy[p][i] = held;
            }
        });
    }
    for (auto& pass : passes)
        pass.join();
    std::vector<int> holders(events.size(), 0);
    for (size_t i = 0; i < events.size(); ++i)
        holders[i] = (heldBy[0][i] ? 1 : 0) | (heldBy[1][i] ? 2 : 0);
    EXPECT_EQ(failures.load(), 0);
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_TRUE(holders[i] == 1 || holders[i] == 2) << "event " << i << " held by " << holders[i];

    // Once the first pass has closed its events and committed, the second
    // finds them gone, and holds the rest.
    int closedByFirst = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (holders[i] == 1) {
            // The first pass deletes its own events inside its transaction, still holding them.
            ASSERT_TRUE(events[i].remove(first));
            ++closedByFirst;
        }
    }
    // The commit makes the deletions visible and lets go of the first pass's claims.
    ASSERT_TRUE(first->commitTransaction());
    for (const Event& event : events) {
        bool held = false;
        // The second pass claims again: events it already held are held, and events deleted by the
        // first are gone and held by none.
        ASSERT_TRUE(event.claim(held, second));
        // The event's index is its offset from the start of the vector.
        EXPECT_EQ(held, holders[&event - events.data()] == 2);
    }
    // Rolling back the second pass deletes nothing, so only the events the first pass removed are
    // missing.
    ASSERT_TRUE(second->rollbackTransaction());
    EXPECT_EQ(allEvents().size(), int(events.size()) - closedByFirst);
}
