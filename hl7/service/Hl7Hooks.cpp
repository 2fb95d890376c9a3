#include "hl7/service/Hl7Hooks.h"

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/archive/DicomValuesHolder.h"
#include "database/sql/Savepoint.h"
#include "database/worklist/MWLDAO.h"
#include "hl7/service/Hl7Event.h"
#include "hl7/service/Hl7Order.h"

#include <map>

namespace hl7 {

namespace {

// Procedure step status texts as a modality sends them; compared exactly.
const std::map<QString, OrderStatus>& mppsStatusMapping()
{
    static const std::map<QString, OrderStatus> mapping{
        {QStringLiteral("IN PROGRESS"), OrderStatus::IP},
        {QStringLiteral("IN_PROGRESS"), OrderStatus::IP},
        {QStringLiteral("COMPLETED"), OrderStatus::CM},
        {QStringLiteral("DISCONTINUED"), OrderStatus::DC},
        {QStringLiteral("CANCELED"), OrderStatus::CA},
    };
    return mapping;
}

// The transaction of one creating hook: the caller's when one is open,
// otherwise one of the hook's own, which only the hook ends. An own
// transaction that saved nothing is rolled back, so that a caller's
// connection is never left inside a transaction it did not start.
class HookTransaction
{
public:
    explicit HookTransaction(QSharedPointer<SqlConnection>& connection)
        : m_connection(connection)
    {
        if (!m_connection)
            m_connection.reset(new SqlConnection());
        if (!m_connection->joinOrStartTransaction(m_own))
            LOG_WARN(serviceLogSource, -1) << "Cannot start transaction for create HL7 event. Probing without transaction.";
    }
    ~HookTransaction()
    {
        if (m_own && m_connection->inTransaction())
            m_connection->rollbackTransaction();
    }
    HookTransaction(const HookTransaction&) = delete;
    HookTransaction& operator=(const HookTransaction&) = delete;

    void commit()
    {
        if (m_own && !m_connection->commitTransaction())
            LOG_WARN(serviceLogSource, -1) << "Cannot commit HL7 event";
    }

private:
    QSharedPointer<SqlConnection> m_connection;
    bool m_own = false;
};

// Runs one statement of a hook behind a savepoint. On PostgreSQL a failed
// statement would otherwise abort the whole transaction, and with it the
// caller's stored object or procedure step; a failed hook must cost no more
// than its own rows.
template <typename Statement>
bool contained(const QSharedPointer<SqlConnection>& connection, Statement&& statement)
{
    Savepoint savepoint(connection, QStringLiteral("qv_hl7_event"));
    if (!statement())
        return false;  // the savepoint rolls back
    savepoint.release();
    return true;
}

// The order moves to `status`; the time of the move is the row's new status
// time, or now when the row could not be changed.
QString moveOrder(DAO::Order& order, OrderStatus status, const QSharedPointer<SqlConnection>& connection)
{
    if (contained(connection, [&] { return order.updateStatus(status, connection); }))
        return order.dateStatusUpdate;
    return currentDateTimeISO();
}

void saveEvent(DAO::Event event, const QSharedPointer<SqlConnection>& connection)
{
    contained(connection, [&] { return event.saveNew(connection); });
}

} // namespace

void createMppsEvent(unsigned long long idMwl, QString const& status, QString const& performedStationTitle,
                     QSharedPointer<SqlConnection> connection)
{
    HookTransaction transaction(connection);

    DAO::Order order;
    if (!contained(connection, [&] { return order.findByMwlId(idMwl, connection); }) || order.id == 0)
        return;
    const auto mapped = mppsStatusMapping().find(status);
    if (mapped == mppsStatusMapping().end()) {
        LOG_WARN(serviceLogSource, -1) << "Unsupported dicom status '" << status << "' for create HL7 event";
        return;
    }
    const OrderStatus newStatus = mapped->second;
    if (int(newStatus) == int(order.status))
        return;

    DAO::Event event;
    event.status = newStatus;
    event.orderId = order.id;
    event.eventTime = moveOrder(order, newStatus, connection);
    event.performedStationTitle = performedStationTitle;
    event.isDeferred = false;
    event.eventSource = 1;
    saveEvent(event, connection);
    transaction.commit();
}

void createEventPartialComplete(QString const& studyUid, EventSource source, QSharedPointer<SqlConnection> connection)
{
    HookTransaction transaction(connection);

    DicomValuesHolder keys;
    keys.setValue(KeysDicom::StudyInstanceUID, studyUid);
    QVector<ScheduledProceduresWorklist> entries;
    if (!contained(connection,
                   [&] { return MWLDAO::findMwl(keys, entries, nullptr, 1, 0, QString(), false, connection); })
        || entries.isEmpty())
        return;

    DAO::Order order;
    if (!contained(connection, [&] { return order.findByMwlId(entries.first().id, connection); }) || order.id == 0)
        return;
    if (order.status != qint16(OrderStatus::SC) && order.status != qint16(OrderStatus::IP))
        return;

    // Some results are there now; the study counts as complete once no
    // further object has come for the link's send-complete timeout.
    DAO::Event event;
    event.orderId = order.id;
    event.eventTime = moveOrder(order, OrderStatus::A, connection);
    event.eventSource = source;
    event.status = OrderStatus::A;
    event.isDeferred = false;
    saveEvent(event, connection);
    event.status = OrderStatus::CM;
    event.isDeferred = true;
    saveEvent(event, connection);
    transaction.commit();
}

void updateDeferredEvent(QString const& studyUid, QSharedPointer<SqlConnection> connection)
{
    ensureConnection(connection);
    QVector<DAO::Event> events;
    if (!DAO::Event::find(events, studyUid, connection))
        return;
    for (DAO::Event& event : events) {
        if (event.isDeferred)
            contained(connection, [&] { return event.updateTime(connection); });
    }
}

} // namespace hl7
