/*
 * Exercises DAOFacade's event and subscription calls against a live database reached through
 * SqlConnection, on Postgres or the other backend reported by DatabaseSettings. Before every test
 * the fixture empties NOTIFICATION_EVENTS and NOTIFICATION_SUBSCRIPTIONS, so each test's counts
 * start from zero. Helpers insert events through DAOFacade::addEvent, and they run raw SQL so
 * tests can check what was written without relying on DAOFacade's own reads. The tests cover field
 * read-back, status transitions, cleanup of outdated events, filtered and paged search,
 * subscription upkeep, quoted or wildcard subscriber text, and IDs above 32 bits.
 */
#include "core/DatabaseSettings.h"
#include "core/SqlConnection.h"
#include "database/DAOFacade.h"
#include "settings/EventsSettings.h"

#include <gtest/gtest.h>

#include <QSqlQuery>

namespace {

bool exec(const QString& sql)
{
    SqlConnection c;
    return c.isOpen() && c->exec(sql);
}

// Returns the first column of the first row as an int. If the connection, the statement or the
// first row fails it returns -99, which no COUNT(*) can produce, so a failure never passes as a
// matching count.
int count(const QString& sql)
{
    SqlConnection c;
    if (!c.isOpen() || !c->exec(sql) || !c->next())
        return -99;
    return c->value(0).toInt();
}

// Stores an event with ID -1 and no delivery time, asking for the new ID to be written back (true)
// and for the given time to be kept (false). It uses EXPECT rather than ASSERT because gtest's
// ASSERT macros work only in functions returning void.
QSharedPointer<EventData> addEvent(EventType type, const QString& subscriber, EventStatus status,
                                   const QDateTime& time, const QJsonObject& context = {})
{
    auto event = QSharedPointer<EventData>::create(type, context, subscriber, status, -1, time, QDateTime());
    EXPECT_TRUE(DAOFacade::addEvent(event, true, false));
    return event;
}

// Keeps the order of the events, so comparing the resulting list checks sort order as well as
// membership.
QStringList subscribersOf(const QVector<QSharedPointer<EventData>>& events)
{
    QStringList result;
    for (const auto& event : events)
        result << event->subscriber;
    return result;
}

class EventDao : public ::testing::Test
{
protected:
    // Emptying both tables first is what lets every test assert exact counts and orders, whatever
    // earlier tests left behind.
    void SetUp() override
    {
        ASSERT_TRUE(exec("DELETE FROM NOTIFICATION_EVENTS"));
        ASSERT_TRUE(exec("DELETE FROM NOTIFICATION_SUBSCRIPTIONS"));
    }
    // Taken once when the fixture is built, so every time used within one test is an offset from
    // the same instant.
    const QDateTime now = QDateTime::currentDateTime();
};

} // namespace

TEST_F(EventDao, AddedEventReadsBackWithItsIdAndFields)
{
    QJsonObject context{{"study", "1.2.3"}, {"count", 3}};
    // The milliseconds check that EVENT_TIME keeps sub-second precision when read back.
    const QDateTime raised(QDate(2026, 3, 4), QTime(5, 6, 7, 890));
    auto event = addEvent(NewStudyReceivedEventType, "amqp://exchange", PendingEventStatus, raised, context);
    ASSERT_GT(event->id, 0);
    // The table holds only this row, so its ID must equal the one addEvent wrote back into the
    // object.
    EXPECT_EQ(QString::number(count(QString("SELECT ID FROM NOTIFICATION_EVENTS"))), QString::number(event->id));

    QSharedPointer<EventData> read;
    ASSERT_TRUE(DAOFacade::getEvent(event->id, read));
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read->id, event->id);
    EXPECT_EQ(read->type, NewStudyReceivedEventType);
    EXPECT_EQ(read->status, PendingEventStatus);
    EXPECT_EQ(read->subscriber, "amqp://exchange");
    EXPECT_EQ(read->context, context);
    EXPECT_EQ(read->eventTime, raised);
    // A null delivery time passed in must come back invalid, not as some default date.
    EXPECT_FALSE(read->deliveryTime.isValid());

    const QDateTime delivered(QDate(2026, 3, 4), QTime(6, 0, 0, 5));
    ASSERT_TRUE(DAOFacade::setEventCompleted(event->id, delivered));
    ASSERT_TRUE(DAOFacade::getEvent(event->id, read));
    EXPECT_EQ(read->status, SentEventStatus);
    EXPECT_EQ(read->deliveryTime, delivered);

    // An ID with no row still returns true and sets read to null, so a missing event is not
    // treated as an error.
    ASSERT_TRUE(DAOFacade::getEvent(event->id + 1000, read));
    EXPECT_TRUE(read.isNull());

    auto stamped = QSharedPointer<EventData>::create(TestEventType, QJsonObject(), "email://a@b.c", PendingEventStatus, -1,
                                                     QDateTime(QDate(2000, 1, 1), QTime(0, 0)), QDateTime());
    // With the ID flag false the object's ID stays -1. With the stamp flag true the 2000-01-01
    // time is replaced by the current time, which is why both rows count as later than 2001.
    ASSERT_TRUE(DAOFacade::addEvent(stamped, false, true));
    EXPECT_EQ(stamped->id, -1) << "no ID read back when not asked";
    EXPECT_EQ(count("SELECT COUNT(*) FROM NOTIFICATION_EVENTS WHERE EVENT_TIME > '2001-01-01'"), 2)
        << "stampNow writes the current time";
}

TEST_F(EventDao, StoredContextThatIsNotJsonReadsAsEmptyObject)
{
    // Raw SQL bypasses addEvent to store a context that is not JSON. getPendingEvents picks up
    // this status-0 row, and its context must come back empty rather than failing the read.
    ASSERT_TRUE(exec("INSERT INTO NOTIFICATION_EVENTS (EVENT_TYPE, SUBSCRIBER, CONTEXT, STATUS, EVENT_TIME) VALUES "
                     "(1, 'amqp://x', 'not json', 0, '2026-01-01 00:00:00.000')"));
    QVector<QSharedPointer<EventData>> events;
    ASSERT_TRUE(DAOFacade::getPendingEvents(events));
    ASSERT_EQ(events.size(), 1);
    EXPECT_TRUE(events[0]->context.isEmpty());
}

TEST_F(EventDao, StatusChangesAndPendingList)
{
    auto older = addEvent(TestEventType, "amqp://older", PendingEventStatus, now.addSecs(-60));
    auto newer = addEvent(TestEventType, "amqp://newer", PendingEventStatus, now);
    auto failed = addEvent(TestEventType, "amqp://failed", PendingEventStatus, now.addSecs(-30));
    // Three rows at now-60 s, now and now-30 s; marking the third failed takes it out of the
    // pending list.
    ASSERT_TRUE(DAOFacade::setEventFailed(failed->id));

    QVector<QSharedPointer<EventData>> pending;
    ASSERT_TRUE(DAOFacade::getPendingEvents(pending));
    // Newest first: newer (now) comes before older (now-60 s), and the failed row is left out.
    EXPECT_EQ(subscribersOf(pending), QStringList({"amqp://newer", "amqp://older"})) << "newest first";

    // Two routes back to pending: resetFailedEvents for the failed row, and resetEventStatus for a
    // row just marked sent.
    ASSERT_TRUE(DAOFacade::resetFailedEvents());
    ASSERT_TRUE(DAOFacade::setEventCompleted(older->id, now));
    ASSERT_TRUE(DAOFacade::resetEventStatus(older->id));
    pending.clear();
    ASSERT_TRUE(DAOFacade::getPendingEvents(pending));
    EXPECT_EQ(pending.size(), 3) << "failed and sent rows are pending again";

    ASSERT_TRUE(DAOFacade::removeEvent(newer->id));
    // Removing the same ID a second time still returns true, so deleting an absent row is not an
    // error; 3 - 1 leaves 2 rows.
    ASSERT_TRUE(DAOFacade::removeEvent(newer->id));
    EXPECT_EQ(count("SELECT COUNT(*) FROM NOTIFICATION_EVENTS"), 2);
}

TEST_F(EventDao, RemovingOutdatedEventsKeepsUndeliveredOnes)
{
    auto oldSent = addEvent(TestEventType, "amqp://old-sent", SentEventStatus, now.addSecs(-25 * 3600));
    auto recentSent = addEvent(TestEventType, "amqp://recent-sent", SentEventStatus, now.addSecs(-3600));
    auto oldFailed = addEvent(TestEventType, "amqp://old-failed", FailedEventStatus, now.addDays(-7));
    auto oldPending = addEvent(TestEventType, "amqp://old-pending", PendingEventStatus, now.addDays(-7));
    // Under the lifetime in effect, only the sent row 25 hours old is removed. The 1-hour sent row
    // survives, and so do the failed and pending rows despite being 7 days old.
    ASSERT_TRUE(DAOFacade::removeOutdatedEvents());

    QVector<QSharedPointer<EventData>> events;
    FindCondition byDate;
    ASSERT_TRUE(byDate.setKey(FindCondition::SortBy, "date"));
    // Passing -1 for both paging arguments returns every row; the 25-row check further down relies
    // on this as well.
    ASSERT_TRUE(DAOFacade::findEvents(events, byDate, nullptr, -1, -1));
    EXPECT_EQ(subscribersOf(events), QStringList({"amqp://old-failed", "amqp://old-pending", "amqp://recent-sent"}));
}

TEST_F(EventDao, SearchFiltersSortsPagesAndCounts)
{
    const QDateTime day1(QDate(2026, 5, 1), QTime(10, 0));
    const QDateTime day2(QDate(2026, 5, 2), QTime(10, 0));
    const QDateTime day3(QDate(2026, 5, 3), QTime(10, 0));
    addEvent(TestEventType, "amqp://b", SentEventStatus, day1);
    addEvent(NewStudyReceivedEventType, "amqp://a", PendingEventStatus, day2);
    addEvent(NewStudyReceivedEventType, "email://c@d.e", FailedEventStatus, day3);
    addEvent(NewSeriesReceivedEventType, "amqp://a", SentEventStatus, day3.addSecs(60));
    // Zero-padded names bulk00 to bulk20 make text order match numeric order for the paging check.
    for (int i = 0; i < 21; ++i)
        addEvent(MwlStatusChangedEventType, QString("amqp://bulk%1").arg(i, 2, 10, QChar('0')), PendingEventStatus,
                 day1.addSecs(i));

    QVector<QSharedPointer<EventData>> events;
    ASSERT_TRUE(DAOFacade::findEvents(events, FindCondition(), nullptr, -1, -1));
    EXPECT_EQ(events.size(), 25);

    FindCondition bulk;
    ASSERT_TRUE(bulk.setKey(FindCondition::Type, "mwl-status-changed"));
    ASSERT_TRUE(bulk.setKey(FindCondition::SortBy, "subscriber"));
    events.clear();
    int total = -1;
    // Limit 10 at offset 20 over the 21 matching rows leaves one row, the last by subscriber,
    // while total still reports all 21.
    ASSERT_TRUE(DAOFacade::findEvents(events, bulk, &total, 10, 20));
    EXPECT_EQ(total, 21);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0]->subscriber, "amqp://bulk20");

    const struct
    {
        QList<QPair<FindCondition::Key, QString>> keys;
        bool descending;
        QStringList expected;
    } cases[] = {
        {{{FindCondition::Type, "new-study-received"}, {FindCondition::SortBy, "date"}},
         false,
         {"amqp://a", "email://c@d.e"}},
        {{{FindCondition::Status, "sent"}, {FindCondition::SortBy, "event-type"}}, true, {"amqp://a", "amqp://b"}},
        {{{FindCondition::Subscriber, "amqp://a"}, {FindCondition::SortBy, "date"}},
         true,
         {"amqp://a", "amqp://a"}},
        {{{FindCondition::Date, "20260503"}, {FindCondition::SortBy, "date"}},
         false,
         {"email://c@d.e", "amqp://a"}},
        {{{FindCondition::DateAfter, "20260502"}, {FindCondition::DateBefore, "20260502"}}, false, {"amqp://a"}},
        {{{FindCondition::Status, "failed"}, {FindCondition::Type, "test"}}, false, {}},
        {{{FindCondition::Subscriber, "amqp://a' OR '1'='1"}}, false, {}},
        {{{FindCondition::Subscriber, "amqp://%"}}, false, {}},
    };
    // Date covers a whole day (rows at 10:00 and 10:01 on 3 May), and so do DateAfter and
    // DateBefore set to the same day. Keys combine with AND, since no failed test event exists.
    // Quotes and % in Subscriber match literally and so find nothing.
    for (const auto& c : cases) {
        FindCondition condition;
        condition.setProtocolList({"amqp", "email"});
        condition.setDesk(c.descending);
        for (const auto& key : c.keys)
            ASSERT_TRUE(condition.setKey(key.first, key.second)) << key.second.toStdString();
        events.clear();
        // The -5 is a sentinel. When nothing matches, Postgres leaves total untouched because the
        // count arrives with the rows, while the other backend writes 0.
        total = -5;
        ASSERT_TRUE(DAOFacade::findEvents(events, condition, &total, 100, 0));
        EXPECT_EQ(subscribersOf(events), c.expected) << c.keys.first().second.toStdString();
        if (!c.expected.isEmpty())
            EXPECT_EQ(total, c.expected.size());
        else if (DatabaseSettings::instance()->isPostgres())
            EXPECT_EQ(total, -5) << "no row carries a total";
        else
            EXPECT_EQ(total, 0);
    }
    // Still 25 rows, so the quoted subscriber text changed nothing in the table.
    EXPECT_EQ(count("SELECT COUNT(*) FROM NOTIFICATION_EVENTS"), 25);
}

TEST_F(EventDao, SubscriptionsPerEventType)
{
    ASSERT_TRUE(DAOFacade::addSubscription(NewStudyReceivedEventType, "amqp://one"));
    ASSERT_TRUE(DAOFacade::addSubscription(NewStudyReceivedEventType, "email://two@x.y"));
    ASSERT_TRUE(DAOFacade::addSubscription(NewSeriesReceivedEventType, "amqp://one"));
    ASSERT_TRUE(DAOFacade::addSubscription(UnknownEventType, "amqp://typeless"));
    // An empty subscriber is refused.
    EXPECT_FALSE(DAOFacade::addSubscription(UnknownEventType, QString()));

    QMultiMap<EventType, QString> subscriptions;
    ASSERT_TRUE(DAOFacade::getSubscriptions(subscriptions));
    EXPECT_EQ(subscriptions.size(), 4);
    QStringList study = subscriptions.values(NewStudyReceivedEventType);
    study.sort();
    EXPECT_EQ(study, QStringList({"amqp://one", "email://two@x.y"}));
    EXPECT_EQ(subscriptions.values(UnknownEventType), QStringList{"amqp://typeless"});
    ASSERT_TRUE(DAOFacade::getSubscriptions(subscriptions));
    // The second read appends the same 4 entries to the map instead of replacing them, giving 8.
    EXPECT_EQ(subscriptions.size(), 8) << "the map is added to, not replaced";

    ASSERT_TRUE(DAOFacade::updateSubscriptions(UnknownEventType, "amqp://renamed", UnknownEventType, "amqp://one"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM NOTIFICATION_SUBSCRIPTIONS WHERE SUBSCRIBER = 'amqp://renamed'"), 2);
    // With no new type and no new subscriber there is nothing to change, so the call fails.
    EXPECT_FALSE(DAOFacade::updateSubscriptions(UnknownEventType, QString(), UnknownEventType, "amqp://renamed"));
    ASSERT_TRUE(DAOFacade::updateSubscriptions(TestEventType, QString(), NewSeriesReceivedEventType, "amqp://renamed"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM NOTIFICATION_SUBSCRIPTIONS WHERE EVENT_TYPE = 0"), 1);

    // A delete with neither a type nor a subscriber is refused rather than clearing the table.
    EXPECT_FALSE(DAOFacade::deleteSubscriptions(UnknownEventType, QString()));
    ASSERT_TRUE(DAOFacade::deleteSubscriptions(NewStudyReceivedEventType, "amqp://renamed"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM NOTIFICATION_SUBSCRIPTIONS"), 3);
    ASSERT_TRUE(DAOFacade::deleteSubscriptions(NewStudyReceivedEventType, QString()));
    EXPECT_EQ(count("SELECT COUNT(*) FROM NOTIFICATION_SUBSCRIPTIONS"), 2);
    ASSERT_TRUE(DAOFacade::deleteSubscriptions(UnknownEventType, "amqp://typeless"));
    subscriptions.clear();
    ASSERT_TRUE(DAOFacade::getSubscriptions(subscriptions));
    EXPECT_EQ(subscriptions.size(), 1);
    EXPECT_EQ(subscriptions.values(TestEventType), QStringList{"amqp://renamed"});
}

TEST_F(EventDao, HostileSubscriberTextsAreOnlyData)
{
    ASSERT_TRUE(DAOFacade::addSubscription(TestEventType, "amqp://keep"));
    const QString hostile[] = {"amqp://x'; DELETE FROM NOTIFICATION_SUBSCRIPTIONS; --", "' OR '1'='1", "%", "\\"};
    for (const QString& value : hostile) {
        ASSERT_TRUE(DAOFacade::deleteSubscriptions(UnknownEventType, value));
        ASSERT_TRUE(DAOFacade::updateSubscriptions(UnknownEventType, "amqp://changed", UnknownEventType, value));
        ASSERT_TRUE(DAOFacade::addSubscription(TestEventType, value));
    }
    QMultiMap<EventType, QString> subscriptions;
    ASSERT_TRUE(DAOFacade::getSubscriptions(subscriptions));
    QStringList stored = subscriptions.values(TestEventType);
    EXPECT_EQ(stored.size(), 5);
    EXPECT_TRUE(stored.contains("amqp://keep"));
    for (const QString& value : hostile)
        EXPECT_TRUE(stored.contains(value)) << value.toStdString();
}

TEST_F(EventDao, EventIdsBeyondThirtyTwoBitsWorkEverywhere)
{
    // 3,000,000,000 is above the largest signed 32-bit value, 2,147,483,647.
    const qint64 start = 3000000000LL;
    // setval marks the value as already used, so the next ID may be start + 1; hence ASSERT_GE
    // rather than equality.
    if (DatabaseSettings::instance()->isPostgres())
        ASSERT_TRUE(exec(QString("SELECT setval(pg_get_serial_sequence('notification_events', 'id'), %1)").arg(start)));
    else
        ASSERT_TRUE(exec(QString("ALTER TABLE NOTIFICATION_EVENTS AUTO_INCREMENT = %1").arg(start)));
    auto event = addEvent(TestEventType, "amqp://big", PendingEventStatus, now);
    ASSERT_GE(event->id, start);

    QSharedPointer<EventData> read;
    ASSERT_TRUE(DAOFacade::getEvent(event->id, read));
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read->id, event->id);
    ASSERT_TRUE(DAOFacade::setEventCompleted(event->id, now));
    QVector<QSharedPointer<EventData>> events;
    ASSERT_TRUE(DAOFacade::findEvents(events, FindCondition(), nullptr, -1, -1));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0]->id, event->id);
    EXPECT_EQ(events[0]->status, SentEventStatus);
    ASSERT_TRUE(DAOFacade::removeEvent(event->id));
    EXPECT_EQ(count("SELECT COUNT(*) FROM NOTIFICATION_EVENTS"), 0);
}

TEST_F(EventDao, RemovalFollowsTheConfiguredLifetime)
{
    EventsSettings* settings = EventsSettings::instance();
    ASSERT_TRUE(settings->loadSettings({}));
    // A lifetime of 2 falls between the two rows' ages of 1 and 3 hours, so only the older sent
    // row should be removed.
    ASSERT_TRUE(settings->setEventLifetime(2, {}));
    addEvent(TestEventType, "amqp://three-hours", SentEventStatus, now.addSecs(-3 * 3600));
    addEvent(TestEventType, "amqp://one-hour", SentEventStatus, now.addSecs(-3600));
    const bool removed = DAOFacade::removeOutdatedEvents();
    // The lifetime is set back before asserting, because a failing ASSERT returns at once and
    // would leave 2 in effect for later tests.
    ASSERT_TRUE(settings->setEventLifetime(24, {}));
    ASSERT_TRUE(removed);
    QVector<QSharedPointer<EventData>> events;
    ASSERT_TRUE(DAOFacade::findEvents(events, FindCondition(), nullptr, -1, -1));
    EXPECT_EQ(subscribersOf(events), QStringList{"amqp://one-hour"});
}
