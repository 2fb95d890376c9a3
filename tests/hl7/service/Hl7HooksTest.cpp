/*
 * Tests the hooks that turn study activity into order status changes and HL7 events.
 * createEventPartialComplete handles a study's first object, createMppsEvent handles a procedure
 * step status text, and updateDeferredEvent handles later objects. Each test builds a worklist
 * entry with an order through the fixture helpers, calls one hook and reads the order row and
 * every event back on another connection. An order no hook touched keeps oldTime as its status
 * update time. A change shows as a time at or after a moment taken just before the call. Hooks get
 * either no connection or the caller's SqlConnection, with or without an open transaction, and the
 * tests cover each of these.
 */
#include "Hl7Fixtures.h"

#include "hl7/service/Hl7Hooks.h"

#include <functional>

using namespace hl7test;
using hl7::OrderStatus;
using hl7::DAO::Event;
using hl7::DAO::Order;

namespace {

// Status update time expected on any order a hook left alone; it must equal what the fixture's
// insertOrder writes, or every "nothing changes" check fails.
const QString oldTime = QStringLiteral("2024-05-17T08:30:00Z");

class Hl7Hooks : public ::testing::Test
{
protected:
    // Tests that loop call clearTables again themselves, because SetUp runs once per test, not
    // once per pass.
    void SetUp() override { clearTables(); }

    // A worklist entry for the study with an order in `status`.
    Order orderedStudy(const QString& studyUid, OrderStatus status)
    {
        const int mwl = insertWorklistEntry(studyUid);
        // EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
        // returning void; on a failed insert, insertOrder still runs with the non-positive id.
        EXPECT_GT(mwl, 0);
        return insertOrder(mwl, status);
    }
};

} // namespace

TEST_F(Hl7Hooks, FirstObjectOfAScheduledOrInProgressStudyRecordsAThenDeferredCM)
{
    // Both starting statuses must end the same way: the order moves to A, with one A event and one
    // deferred CM event.
    for (OrderStatus from : {OrderStatus::SC, OrderStatus::IP}) {
        // The same study UID is used on both passes, so the tables are cleared before the second
        // one builds its entry and order, keeping the event count at two.
        clearTables();
        const Order order = orderedStudy(QStringLiteral("1.2.840.1"), from);
        // isTimeSince accepts times at or after this moment, so a changed row shows a fresh time
        // while oldTime fails the check.
        const QDateTime before = QDateTime::currentDateTimeUtc();

        // Event source 1 is checked on every event below; the empty connection means the hook
        // works without a caller's transaction.
        hl7::createEventPartialComplete(QStringLiteral("1.2.840.1"), 1, {});

        const Order moved = readOrder(order.id);
        EXPECT_EQ(moved.status, qint16(OrderStatus::A)) << int(from);
        EXPECT_TRUE(isTimeSince(moved.dateStatusUpdate, before)) << moved.dateStatusUpdate.toStdString();
        const QVector<Event> events = allEvents();
        // ASSERT, so that the indexing below never reads past the vector when the count is wrong.
        ASSERT_EQ(events.size(), 2) << int(from);
        EXPECT_EQ(events[0].status, OrderStatus::A);
        EXPECT_FALSE(events[0].isDeferred);
        EXPECT_EQ(events[1].status, OrderStatus::CM);
        EXPECT_TRUE(events[1].isDeferred);
        for (const Event& event : events) {
            EXPECT_EQ(event.orderId, order.id);
            // The A event and the deferred CM event share the order's new update time rather than
            // each taking its own clock reading.
            EXPECT_EQ(event.eventTime, moved.dateStatusUpdate) << "both events carry the time of the status change";
            // This hook gets no station, so both events store an empty performed station title.
            EXPECT_EQ(event.performedStationTitle, "");
            EXPECT_EQ(event.eventSource, 1);
        }
    }
}

TEST_F(Hl7Hooks, FirstObjectChangesNothingForOrdersPastInProgressOrStudiesWithoutOrder)
{
    // Statuses A, CM, CA and DC are not moved by a first object; SC and IP are, as the previous
    // test shows.
    const OrderStatus untouched[] = {OrderStatus::A, OrderStatus::CM, OrderStatus::CA, OrderStatus::DC};
    QVector<Order> orders;
    for (OrderStatus status : untouched)
        orders.append(orderedStudy(QStringLiteral("1.2.%1").arg(int(status)), status));
    // A worklist entry that has no order, used for the second no-op case below.
    ASSERT_GT(insertWorklistEntry(QStringLiteral("1.3.1")), 0);

    for (const Order& order : orders)
        hl7::createEventPartialComplete(QStringLiteral("1.2.%1").arg(order.status), 1, {});
    hl7::createEventPartialComplete(QStringLiteral("1.3.1"), 1, {});  // worklist entry, no order
    hl7::createEventPartialComplete(QStringLiteral("1.9.9"), 1, {});  // no worklist entry

    // Five kinds of study, none of which may produce an event: four orders past IP, an entry
    // without an order, and a UID with no entry.
    EXPECT_TRUE(allEvents().isEmpty());
    for (const Order& order : orders) {
        const Order read = readOrder(order.id);
        EXPECT_EQ(read.status, order.status);
        // The status update time also stays at oldTime, so the hook wrote nothing to the order
        // row.
        EXPECT_EQ(read.dateStatusUpdate, oldTime);
    }
}

TEST_F(Hl7Hooks, MppsStatusTextsMapExactlyToOrderStatuses)
{
    struct Case
    {
        const char* text;
        int expected;  // 0: not in the table, nothing changes
    };
    // Matching is exact: both the space and the underscore spelling give IP, while lower case, a
    // trailing space, another spelling of CANCELED and the empty text change nothing.
    const Case cases[] = {
        {"IN PROGRESS", int(OrderStatus::IP)},
        {"IN_PROGRESS", int(OrderStatus::IP)},
        {"COMPLETED", int(OrderStatus::CM)},
        {"DISCONTINUED", int(OrderStatus::DC)},
        {"CANCELED", int(OrderStatus::CA)},
        {"in progress", 0},
        {"COMPLETED ", 0},
        {"CANCELLED", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        clearTables();
        // Every pass starts from SC, so each mapped text is a real change; reporting the status an
        // order already has writes nothing, as the next test shows.
        const Order order = orderedStudy(QStringLiteral("1.2.840.2"), OrderStatus::SC);
        const QDateTime before = QDateTime::currentDateTimeUtc();

        // The order is found through its worklist entry id, and the station title is stored on the
        // event.
        hl7::createMppsEvent(order.idMwl, QString::fromLatin1(c.text), QStringLiteral("CT_STATION"), {});

        const Order read = readOrder(order.id);
        const QVector<Event> events = allEvents();
        if (c.expected == 0) {
            EXPECT_EQ(read.status, qint16(OrderStatus::SC)) << c.text;
            EXPECT_EQ(read.dateStatusUpdate, oldTime) << c.text;
            EXPECT_TRUE(events.isEmpty()) << c.text;
            continue;
        }
        // read.status is a qint16 and c.expected an int; both compare as the enum's numeric value.
        EXPECT_EQ(read.status, c.expected) << c.text;
        EXPECT_TRUE(isTimeSince(read.dateStatusUpdate, before)) << c.text;
        // A status text yields exactly one event, not deferred, unlike a first object, which
        // yields two.
        ASSERT_EQ(events.size(), 1) << c.text;
        EXPECT_EQ(int(events[0].status), c.expected) << c.text;
        EXPECT_EQ(events[0].orderId, order.id);
        EXPECT_EQ(events[0].eventTime, read.dateStatusUpdate);
        EXPECT_EQ(events[0].performedStationTitle, "CT_STATION");
        EXPECT_FALSE(events[0].isDeferred);
        EXPECT_EQ(events[0].eventSource, 1);
    }
}

TEST_F(Hl7Hooks, MppsReportingTheCurrentStatusOrAnEntryWithoutOrderRecordsNothing)
{
    const Order completed = orderedStudy(QStringLiteral("1.2.840.3"), OrderStatus::CM);
    const int notFromHl7 = insertWorklistEntry(QStringLiteral("1.2.840.4"));
    ASSERT_GT(notFromHl7, 0);

    // The order is already CM and COMPLETED maps to CM, so there is no change and no event.
    hl7::createMppsEvent(completed.idMwl, QStringLiteral("COMPLETED"), QStringLiteral("CT1"), {});
    // A worklist entry with no order behind it gives the hook nothing to update.
    hl7::createMppsEvent(notFromHl7, QStringLiteral("COMPLETED"), QStringLiteral("CT1"), {});

    EXPECT_TRUE(allEvents().isEmpty());
    // The order row keeps its old time, not just its status.
    EXPECT_EQ(readOrder(completed.id).dateStatusUpdate, oldTime);
}

TEST_F(Hl7Hooks, InsideTheCallersTransactionTheCallerDecides)
{
    struct Hook
    {
        const char* name;
        // Runs one hook against the order and the caller's connection.
        std::function<void(const Order&, QSharedPointer<SqlConnection>)> run;
        // Events the hook writes once committed; the value 2 also picks A, rather than IP, as the
        // expected status after commit.
        int events;
    };
    const Hook hooks[] = {
        {"createEventPartialComplete",
         [](const Order&, QSharedPointer<SqlConnection> c) {
             // Same study UID as the order built in every pass below, so the hook finds it.
             hl7::createEventPartialComplete(QStringLiteral("1.2.840.5"), 1, c);
         },
         2},
        {"createMppsEvent",
         [](const Order& o, QSharedPointer<SqlConnection> c) {
             hl7::createMppsEvent(o.idMwl, QStringLiteral("IN PROGRESS"), QStringLiteral("CT1"), c);
         },
         1},
    };
    for (const Hook& hook : hooks) {
        for (bool commit : {false, true}) {
            clearTables();
            const Order order = orderedStudy(QStringLiteral("1.2.840.5"), OrderStatus::SC);
            // A connection of the test's own; allEvents and readOrder read on another one, so
            // uncommitted rows stay invisible to them until commit.
            auto connection = QSharedPointer<SqlConnection>::create();
            ASSERT_TRUE(connection->startTransaction());

            hook.run(order, connection);

            // The hook joins the open transaction and leaves it for the caller to end.
            EXPECT_TRUE(connection->inTransaction()) << hook.name << ": the hook must not end the caller's transaction";
            EXPECT_TRUE(allEvents().isEmpty()) << hook.name << ": nothing is visible before the caller commits";
            if (commit)
                ASSERT_TRUE(connection->commitTransaction());
            else
                ASSERT_TRUE(connection->rollbackTransaction());
            // Rollback discards the hook's events together with its status change.
            EXPECT_EQ(allEvents().size(), commit ? hook.events : 0) << hook.name << " commit=" << commit;
            // Trace: createEventPartialComplete committed gives A, createMppsEvent with IN
            // PROGRESS committed gives IP, and either one rolled back leaves SC.
            EXPECT_EQ(readOrder(order.id).status, qint16(commit ? (hook.events == 2 ? OrderStatus::A : OrderStatus::IP)
                                                                  : OrderStatus::SC))
                << hook.name << " commit=" << commit;
        }
    }
}

TEST_F(Hl7Hooks, WithoutATransactionTheHookCommitsItsOwnAndLeavesNoneOpen)
{
    const Order order = orderedStudy(QStringLiteral("1.2.840.6"), OrderStatus::SC);
    auto connection = QSharedPointer<SqlConnection>::create();

    // A path that writes nothing must not leave the caller's connection in a
    // transaction that nobody would end.
    hl7::createMppsEvent(order.idMwl, QStringLiteral("UNKNOWN"), QString(), connection);
    EXPECT_FALSE(connection->inTransaction());
    // No worklist entry has this UID, so this call also writes nothing.
    hl7::createEventPartialComplete(QStringLiteral("1.9.9.9"), 1, connection);
    EXPECT_FALSE(connection->inTransaction());

    // SC to IP: a path that writes, committing its own transaction.
    hl7::createMppsEvent(order.idMwl, QStringLiteral("IN_PROGRESS"), QString(), connection);
    EXPECT_FALSE(connection->inTransaction());
    // From IP a first object gives A plus a deferred CM, as in the first test.
    hl7::createEventPartialComplete(QStringLiteral("1.2.840.6"), 1, connection);
    EXPECT_FALSE(connection->inTransaction());

    // Committed: another connection sees IP, then A and the deferred CM.
    const QVector<Event> events = allEvents();
    // Three events in insertion order: IP from the status text, then A and the deferred CM from
    // the first object.
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[0].status, OrderStatus::IP);
    EXPECT_EQ(events[1].status, OrderStatus::A);
    EXPECT_EQ(events[2].status, OrderStatus::CM);
    EXPECT_TRUE(events[2].isDeferred);
    EXPECT_EQ(readOrder(order.id).status, qint16(OrderStatus::A));
}

TEST_F(Hl7Hooks, AFailingEventInsertDoesNotSpoilTheCallersTransaction)
{
    const Order order = orderedStudy(QStringLiteral("1.2.840.7"), OrderStatus::SC);
    // Without its table every event insert fails.
    ASSERT_TRUE(exec(QStringLiteral("ALTER TABLE HL7_EVENT RENAME TO HL7_EVENT_AWAY")));
    auto connection = QSharedPointer<SqlConnection>::create();
    ASSERT_TRUE(connection->startTransaction());
    // Caller work done inside the transaction before the hook runs.
    const int callersEntry = insertWorklistEntry(QStringLiteral("1.2.840.8"), connection);

    hl7::createEventPartialComplete(QStringLiteral("1.2.840.7"), 1, connection);

    // The caller's own work before and after the hook still commits.
    const int callersLaterEntry = insertWorklistEntry(QStringLiteral("1.2.840.9"), connection);
    // The commit result is kept and the table renamed back before it is asserted, so a failed
    // commit cannot leave later tests without HL7_EVENT.
    const bool committed = connection->commitTransaction();
    ASSERT_TRUE(exec(QStringLiteral("ALTER TABLE HL7_EVENT_AWAY RENAME TO HL7_EVENT")));
    ASSERT_TRUE(committed);
    EXPECT_GT(callersEntry, 0);
    EXPECT_GT(callersLaterEntry, 0);
    // Both caller entries, written before and after the failed insert, were committed.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_REQUESTED_PROC WHERE STUDY_UID IN ('1.2.840.8', "
                                    "'1.2.840.9')"))
                  .toInt(),
              2);
    EXPECT_EQ(readOrder(order.id).status, qint16(OrderStatus::A)) << "the status change itself went through";
    // The table is back but empty, since none of the hook's event inserts succeeded.
    EXPECT_TRUE(allEvents().isEmpty());
}

TEST_F(Hl7Hooks, AnotherObjectRestartsOnlyTheStudysDeferredEvents)
{
    const Order order = orderedStudy(QStringLiteral("1.2.840.10"), OrderStatus::A);
    const Order otherOrder = orderedStudy(QStringLiteral("1.2.840.11"), OrderStatus::A);
    const QString old = QStringLiteral("2020-01-01T00:00:00Z");
    struct Row
    {
        unsigned long long orderId;
        bool deferred;
    };
    // Order 10 gets one plain A event and one deferred CM; order 11 gets one deferred CM. All
    // start at the old time.
    for (const Row& row : {Row{order.id, false}, Row{order.id, true}, Row{otherOrder.id, true}}) {
        Event event;
        event.status = row.deferred ? OrderStatus::CM : OrderStatus::A;
        event.orderId = row.orderId;
        event.eventTime = old;
        event.isDeferred = row.deferred;
        event.eventSource = 1;
        // Saved without a connection, each event is committed on its own.
        ASSERT_TRUE(event.saveNew({}));
    }
    const QDateTime before = QDateTime::currentDateTimeUtc();

    auto connection = QSharedPointer<SqlConnection>::create();
    hl7::updateDeferredEvent(QStringLiteral("1.2.840.10"), connection);
    // The hook leaves no transaction open on the caller's connection.
    EXPECT_FALSE(connection->inTransaction());

    const QVector<Event> events = allEvents();
    ASSERT_EQ(events.size(), 3);
    // allEvents returns rows in insertion order, so index 0 is order 10's plain event, 1 its
    // deferred one, and 2 order 11's deferred one.
    EXPECT_EQ(events[0].eventTime, old) << "an event that is not deferred keeps its time";
    EXPECT_TRUE(isTimeSince(events[1].eventTime, before)) << events[1].eventTime.toStdString();
    EXPECT_EQ(events[2].eventTime, old) << "another study's deferred event keeps its time";

    // Every later object restarts the wait again, on the same connection as
    // a store association uses it, for whichever study it belongs to.
    for (const QString& study : {QStringLiteral("1.2.840.10"), QStringLiteral("1.2.840.11")}) {
        // Resets every event to the old time, so each pass sees only what its own call changed.
        ASSERT_TRUE(exec(QStringLiteral("UPDATE HL7_EVENT SET EVENT_TIME = '%1'").arg(old)));
        const QDateTime again = QDateTime::currentDateTimeUtc();
        hl7::updateDeferredEvent(study, connection);
        const QVector<Event> now = allEvents();
        ASSERT_EQ(now.size(), 3);
        // For study 10 only the event at index 1 is restarted; for study 11 only the one at index
        // 2 is.
        const bool first = study.endsWith(QLatin1String("10"));
        EXPECT_EQ(now[0].eventTime, old) << study.toStdString();
        EXPECT_EQ(isTimeSince(now[1].eventTime, again), first) << study.toStdString();
        EXPECT_EQ(isTimeSince(now[2].eventTime, again), !first) << study.toStdString();
    }
}
