#pragma once

#include "hl7/Hl7Types.h"

#include <QSharedPointer>
#include <QString>

class SqlConnection;

namespace hl7::DAO {

// One row of HL7_ORDER: an order received over HL7 and accepted into the
// worklist, with its current status. Every operation runs one statement on
// the given connection (a pooled one of its own when null) inside whatever
// transaction the caller holds, and returns whether the statement ran.
struct Order
{
    unsigned long long id = 0;
    QString rawMsg;
    QString charset;
    QString receiverName;
    QString senderName;
    QString dateReceiving;
    qint16 status = 0;  // an OrderStatus code
    QString dateStatusUpdate;
    qint32 idMwl = 0;   // DICOM_REQUESTED_PROC.ID of the order's worklist entry
    QString placerOrder; // ORC-2 as "number^namespace"; empty when not given

    // Stores every field but `id`, then sets `id` to the new row's.
    bool insert(QSharedPointer<SqlConnection> connection);
    // On success `status` and `dateStatusUpdate` hold what the row now holds,
    // so the caller can use that text as the time of the change.
    bool updateStatus(OrderStatus newStatus, QSharedPointer<SqlConnection> connection);
    // Both finds clear `id` first: true with `id` 0 means no such order, and
    // then the other fields are left as they were.
    bool find(unsigned long long orderId, QSharedPointer<SqlConnection> connection);
    bool findByMwlId(unsigned long long mwlId, QSharedPointer<SqlConnection> connection);
    // The first order of that sender with that placer order number that is
    // neither cancelled, discontinued nor completed.
    bool findActiveByPlacer(const QString& sender, const QString& placer, QSharedPointer<SqlConnection> connection);
};

} // namespace hl7::DAO
