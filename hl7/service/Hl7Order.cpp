/*
 * Reads and writes rows of the HL7_ORDER table for the order DAO: it inserts a received order,
 * sets a new status with the current time, and looks an order up by its ID, by its worklist ID, or
 * as the active order of a sender and placer number. Every statement goes through runStatement
 * under the order log ID, and every lookup goes through findOne, which fills the order from the
 * first row found.
 */
#include "hl7/service/Hl7Order.h"

#include "hl7/service/Hl7Sql.h"

#include <QSqlQuery>
#include <QSqlRecord>

namespace hl7::DAO {

namespace {

// Returns false only when the statement fails. A lookup that finds no row still returns true, with
// `id` left at 0, so callers tell a miss by the ID. Only the first row is read.
bool findOne(Order& order, const QString& sql, const SqlBindings& bindings, QSharedPointer<SqlConnection> connection)
{
    // Cleared before running the query, so a miss on an order object used before cannot leave the
    // old ID behind.
    order.id = 0;
    QSqlQuery query;
    if (!runStatement(sql, QStringLiteral("find order"), bindings, query, connection, orderLogId()))
        return false;
    if (!query.next())
        return true;
    const QSqlRecord row = query.record();
    // Order IDs are 64-bit: a 32-bit read would hand back another order's ID
    // once the table has passed 2^31 rows.
    order.id = row.value(QStringLiteral("ID")).toULongLong();
    order.rawMsg = row.value(QStringLiteral("RAW_MSG")).toString();
    order.charset = row.value(QStringLiteral("CHARSET")).toString();
    order.receiverName = row.value(QStringLiteral("RECEIVER_NAME")).toString();
    order.senderName = row.value(QStringLiteral("SENDER_NAME")).toString();
    order.dateReceiving = row.value(QStringLiteral("DATE_RECEIVING")).toString();
    // Read as unsigned, then narrowed to qint16 to match the `status` field.
    order.status = qint16(row.value(QStringLiteral("STATUS")).toUInt());
    order.dateStatusUpdate = row.value(QStringLiteral("DATE_STATUS_UPDATE")).toString();
    order.idMwl = row.value(QStringLiteral("ID_MWL")).toInt();
    order.placerOrder = row.value(QStringLiteral("PLACER_ORDER")).toString();
    return true;
}

} // namespace

bool Order::insert(QSharedPointer<SqlConnection> connection)
{
    QSqlQuery query;
    // An empty placer number is bound as a null string rather than empty text. In SQL a null never
    // equals a bound value, so findActiveByPlacer cannot match such orders.
    const SqlBindings bindings{
        {QStringLiteral(":raw"), rawMsg},
        {QStringLiteral(":charset"), charset},
        {QStringLiteral(":receiver"), receiverName},
        {QStringLiteral(":sender"), senderName},
        {QStringLiteral(":date_receiving"), dateReceiving},
        {QStringLiteral(":status"), int(status)},
        {QStringLiteral(":date_status"), dateStatusUpdate},
        {QStringLiteral(":mwl"), int(idMwl)},
        {QStringLiteral(":placer"), placerOrder.isEmpty() ? QVariant(QVariant::String) : QVariant(placerOrder)},
    };
    if (!runStatement(QStringLiteral("INSERT INTO HL7_ORDER ( RAW_MSG, CHARSET, RECEIVER_NAME, SENDER_NAME, "
                                     "DATE_RECEIVING, STATUS, DATE_STATUS_UPDATE, ID_MWL, PLACER_ORDER) VALUES (:raw, "
                                     ":charset, :receiver, :sender, :date_receiving, :status, :date_status, :mwl, "
                                     ":placer)"),
                      QStringLiteral("insert order"), bindings, query, connection, orderLogId()))
        return false;
    // The new row's ID comes from the driver's last insert ID. On failure the object keeps the
    // `id` it had.
    id = query.lastInsertId().toULongLong();
    return true;
}

bool Order::updateStatus(OrderStatus newStatus, QSharedPointer<SqlConnection> connection)
{
    const QString now = currentDateTimeISO();
    QSqlQuery query;
    const SqlBindings bindings{
        {QStringLiteral(":status"), int(newStatus)},
        {QStringLiteral(":date"), now},
        {QStringLiteral(":id"), QVariant(qulonglong(id))},
    };
    if (!runStatement(QStringLiteral("UPDATE HL7_ORDER SET STATUS = :status, DATE_STATUS_UPDATE = :date WHERE ID = :id"),
                      QStringLiteral("update order status"), bindings, query, connection, orderLogId()))
        return false;
    // The object's fields change only after the update succeeded, so after a failure they still
    // show the stored values.
    status = qint16(newStatus);
    dateStatusUpdate = now;
    return true;
}

bool Order::find(unsigned long long orderId, QSharedPointer<SqlConnection> connection)
{
    return findOne(*this, QStringLiteral("SELECT * FROM HL7_ORDER WHERE ID = :id"),
                   {{QStringLiteral(":id"), QVariant(qulonglong(orderId))}}, connection);
}

bool Order::findByMwlId(unsigned long long mwlId, QSharedPointer<SqlConnection> connection)
{
    return findOne(*this, QStringLiteral("SELECT * FROM HL7_ORDER WHERE ID_MWL = :id"),
                   {{QStringLiteral(":id"), QVariant(qulonglong(mwlId))}}, connection);
}

bool Order::findActiveByPlacer(const QString& sender, const QString& placer, QSharedPointer<SqlConnection> connection)
{
    // Orders with status CM, CA or DC count as ended. When several other orders match, ORDER BY ID
    // makes findOne take the oldest of them.
    return findOne(*this,
                   QStringLiteral("SELECT * FROM HL7_ORDER WHERE SENDER_NAME = :sender AND PLACER_ORDER = :placer "
                                  "AND STATUS NOT IN (:cm, :ca, :dc) ORDER BY ID"),
                   {{QStringLiteral(":sender"), sender},
                    {QStringLiteral(":placer"), placer},
                    {QStringLiteral(":cm"), int(OrderStatus::CM)},
                    {QStringLiteral(":ca"), int(OrderStatus::CA)},
                    {QStringLiteral(":dc"), int(OrderStatus::DC)}},
                   connection);
}

} // namespace hl7::DAO
