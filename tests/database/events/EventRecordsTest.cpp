/*
 * Checks the text forms of event types and statuses, and how FindCondition checks search keys
 * before it turns them into SQL. A FindCondition is filled through setKey, which returns whether
 * it kept the value, and can also take a protocol list and a descending flag.
 * getFindEventCondition then renders WHERE and ORDER BY text for a driver name and appends the
 * bound values to the caller's vector.
 */
#include "database/events/EventData.h"
#include "database/events/FindCondition.h"

#include <gtest/gtest.h>

TEST(EventData, TextFormsConvertBothWays)
{
    // Type names parse without regard to case, since "TEST" and "New-Series-Received" both
    // resolve. For the storage type, typeToString gives the spelling "unavailiable-storage", and
    // "Unavailable-Storage" still parses.
    EXPECT_EQ(EventData::stringToType("TEST"), TestEventType);
    EXPECT_EQ(EventData::stringToType("New-Series-Received"), NewSeriesReceivedEventType);
    EXPECT_EQ(EventData::stringToType("unavailiable-storage"), UnavailableStorageEventType);
    EXPECT_EQ(EventData::stringToType("Unavailable-Storage"), UnavailableStorageEventType);
    EXPECT_EQ(EventData::typeToString(UnavailableStorageEventType), "unavailiable-storage");
    EXPECT_EQ(EventData::stringToType(""), UnknownEventType);
    EXPECT_EQ(EventData::stringToStatus("Sent"), SentEventStatus);
    // "unknown" parses back to the unknown status, yet FindCondition rejects it as a Status key in
    // the cases below.
    EXPECT_EQ(EventData::stringToStatus("unknown"), UnknownEventStatus);
    EXPECT_EQ(EventData::typeToString(MwlStatusChangedEventType), "mwl-status-changed");
    EXPECT_TRUE(EventData::typeToString(UnknownEventType).isEmpty());
    // Type 8 and status 7 have no text, and the call answers with an empty string instead of
    // failing.
    EXPECT_TRUE(EventData::typeToString(EventType(8)).isEmpty());
    EXPECT_EQ(EventData::statusToString(UnknownEventStatus), "unknown");
    EXPECT_TRUE(EventData::statusToString(EventStatus(7)).isEmpty());
    // Each type value from 0 to 7 must survive the trip to text and back. For the unknown type
    // this works because its empty text parses to UnknownEventType.
    for (int type = 0; type <= 7; ++type)
        EXPECT_EQ(EventData::stringToType(EventData::typeToString(EventType(type))), EventType(type));
}

TEST(FindCondition, KeysAreCheckedBeforeTheyAreStored)
{
    // SortBy accepts exact lower-case column names only. Subscriber needs a listed protocol, "://"
    // and a non-empty target. The date keys check only for eight digits, so month 13 passes, while
    // dashes, seven digits or a letter fail.
    const struct
    {
        FindCondition::Key key;
        QString value;
        bool accepted;
    } cases[] = {
        {FindCondition::SortBy, "date", true},
        {FindCondition::SortBy, "Date", false},
        {FindCondition::SortBy, "EVENT_TIME; DROP TABLE X", false},
        {FindCondition::Type, "TEST", true},
        {FindCondition::Type, "nothing", false},
        {FindCondition::Status, "failed", true},
        {FindCondition::Status, "unknown", false},
        {FindCondition::Subscriber, "amqp://exchange", true},
        {FindCondition::Subscriber, "email://a@b.c", true},
        {FindCondition::Subscriber, "http://x", false},
        {FindCondition::Subscriber, "amqp://", false},
        {FindCondition::Subscriber, "amqp:/x", false},
        {FindCondition::Date, "20261213", true},
        {FindCondition::Date, "20261313", true},
        {FindCondition::DateAfter, "2026-12-13", false},
        {FindCondition::DateBefore, "2026121", false},
        {FindCondition::DateBefore, "2026121x", false},
        {FindCondition::Date, "", true},
    };
    for (const auto& c : cases) {
        FindCondition condition;
        condition.setProtocolList({"amqp", "email"});
        EXPECT_EQ(condition.setKey(c.key, c.value), c.accepted) << c.value.toStdString();
        QVector<QVariant> parameters;
        const QString text = condition.getFindEventCondition("QPSQL", parameters);
        // An accepted empty Date renders as empty text, like any rejected key; only an accepted
        // non-empty value yields a condition.
        EXPECT_EQ(text.isEmpty(), !c.accepted || c.value.isEmpty()) << c.value.toStdString();
    }

    // With no protocol list set, Subscriber accepts any protocol.
    FindCondition anyProtocol;
    EXPECT_TRUE(anyProtocol.setKey(FindCondition::Subscriber, "whatever://target"));
}

TEST(FindCondition, BuildsConditionsInFixedOrderWithBoundValues)
{
    FindCondition condition;
    condition.setProtocolList({"amqp"});
    // The keys are set in a different order from the output, which lists type, status, subscriber
    // and then date.
    ASSERT_TRUE(condition.setKey(FindCondition::Status, "sent"));
    ASSERT_TRUE(condition.setKey(FindCondition::DateAfter, "20260101"));
    ASSERT_TRUE(condition.setKey(FindCondition::Type, "test"));
    ASSERT_TRUE(condition.setKey(FindCondition::Subscriber, "amqp://x' OR '1'='1"));
    ASSERT_TRUE(condition.setKey(FindCondition::SortBy, "status"));
    condition.setDesk(true);
    // The vector is appended to, not cleared: "kept" stays at index 0, and the four values follow
    // in placeholder order.
    QVector<QVariant> parameters{QVariant("kept")};
    EXPECT_EQ(condition.getFindEventCondition("QPSQL", parameters),
              " WHERE EVENT_TYPE = ? AND STATUS = ? AND SUBSCRIBER = ? AND DATE(EVENT_TIME) >= TO_DATE(?, 'YYYYMMDD')"
              " ORDER BY STATUS DESC");
    ASSERT_EQ(parameters.size(), 5);
    EXPECT_EQ(parameters[0], QVariant("kept"));
    // Type and status are bound as numbers (test is 0, sent is 1). The subscriber text, quotes
    // included, is passed unchanged as a bound value.
    EXPECT_EQ(parameters[1].toInt(), 0);
    EXPECT_EQ(parameters[2].toInt(), 1);
    EXPECT_EQ(parameters[3].toString(), "amqp://x' OR '1'='1");
    EXPECT_EQ(parameters[4].toString(), "20260101");

    FindCondition sortOnly;
    ASSERT_TRUE(sortOnly.setKey(FindCondition::SortBy, "date"));
    parameters.clear();
    // A sort key alone produces no WHERE and adds no parameters.
    EXPECT_EQ(sortOnly.getFindEventCondition("QMYSQL", parameters), " ORDER BY EVENT_TIME");
    EXPECT_TRUE(parameters.isEmpty());

    FindCondition date;
    ASSERT_TRUE(date.setKey(FindCondition::Date, "20260101"));
    // The lower-case "qpsql" does not select the TO_DATE form used for "QPSQL"; it gets
    // STR_TO_DATE, and the Date key becomes an equality test.
    EXPECT_EQ(date.getFindEventCondition("qpsql", parameters), " WHERE DATE(EVENT_TIME) = STR_TO_DATE(?, '%Y%m%d')");
}
