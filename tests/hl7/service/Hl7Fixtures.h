#pragma once

#include "core/SqlConnection.h"
#include "database/worklist/MWLDAO.h"
#include "hl7/service/Hl7Event.h"
#include "hl7/service/Hl7Order.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QSqlQuery>

#include <algorithm>

namespace hl7test {

inline bool onPostgres()
{
    return TestSupport::driverName() == QLatin1String("QPSQL");
}

// Runs one statement of the test's own on a connection of its own.
inline bool exec(const QString& sql)
{
    SqlConnection c;
    return c.isOpen() && c->exec(sql);
}

inline QVariant scalar(const QString& sql)
{
    SqlConnection c;
    if (!c.isOpen() || !c->exec(sql) || !c->next())
        return QVariant(QStringLiteral("<no row>"));
    return c->value(0);
}

// Starts the table's generated IDs above 2^32, so that every row the test
// writes has an ID that does not fit in 32 bits.
inline bool startIdsAbove32Bits(const QString& table)
{
    const QString first = QStringLiteral("5000000000");
    if (onPostgres())
        return exec(QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', 'id'), %2)").arg(table.toLower(), first));
    return exec(QStringLiteral("ALTER TABLE %1 AUTO_INCREMENT = %2").arg(table, first));
}

inline void clearTables()
{
    ASSERT_TRUE(exec(QStringLiteral("DELETE FROM HL7_EVENT")));
    ASSERT_TRUE(exec(QStringLiteral("DELETE FROM HL7_ORDER")));
    ASSERT_TRUE(exec(QStringLiteral("DELETE FROM HL7_FOR_SEND")));
    ASSERT_TRUE(exec(QStringLiteral("DELETE FROM DICOM_REQUESTED_PROC")));
}

// A worklist entry with one scheduled step for the study; returns its ID.
inline int insertWorklistEntry(const QString& studyUid, QSharedPointer<SqlConnection> connection = {})
{
    ScheduledProceduresWorklist entry;
    entry.patientId = QStringLiteral("PID-") + studyUid;
    entry.patientName = QStringLiteral("Doe^Jane");
    entry.studyInstanceUid = studyUid;
    ScheduledProcedureStep step;
    step.modality = QStringLiteral("CT");
    step.stationAeTitle = QStringLiteral("CT1");
    entry.steps.append(step);
    if (!MWLDAO::insertScheduledProceduresWorklist(entry, connection))
        return -1;
    return entry.id;
}

inline hl7::DAO::Order makeOrder(int idMwl, hl7::OrderStatus status)
{
    hl7::DAO::Order order;
    order.rawMsg = QStringLiteral("MSH|^~\\&|RIS|HOSP|PACS|RAD|20240517083000||OMI^O23|42|P|2.5.1\rORC|NW|77");
    order.charset = QStringLiteral("UNICODE UTF-8");
    order.receiverName = QStringLiteral("PACS");
    order.senderName = QStringLiteral("RIS");
    order.dateReceiving = QStringLiteral("2024-05-17T08:30:00Z");
    order.status = qint16(status);
    order.dateStatusUpdate = QStringLiteral("2024-05-17T08:30:00Z");
    order.idMwl = idMwl;
    return order;
}

// An order row for an existing worklist entry.
inline hl7::DAO::Order insertOrder(int idMwl, hl7::OrderStatus status)
{
    hl7::DAO::Order order = makeOrder(idMwl, status);
    EXPECT_TRUE(order.insert({}));
    return order;
}

// Every event row, oldest first.
inline QVector<hl7::DAO::Event> allEvents()
{
    QVector<hl7::DAO::Event> events;
    EXPECT_TRUE(hl7::DAO::Event::find(events, {}));
    std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return events;
}

inline hl7::DAO::Order readOrder(unsigned long long id)
{
    hl7::DAO::Order order;
    EXPECT_TRUE(order.find(id, {}));
    EXPECT_EQ(order.id, id);
    return order;
}

// A stored date-time of the HL7 tables: UTC, whole seconds, ending in Z.
inline QDateTime parseStoredTime(const QString& text)
{
    if (!QRegExp(QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")).exactMatch(text))
        return {};
    return QDateTime::fromString(text, Qt::ISODate);
}

// True when `text` is a stored time taken between `before` and now.
inline bool isTimeSince(const QString& text, const QDateTime& before)
{
    const QDateTime time = parseStoredTime(text);
    const QDateTime from = before.addMSecs(-before.time().msec());
    return time.isValid() && time >= from && time <= QDateTime::currentDateTimeUtc();
}

} // namespace hl7test
