/*
 * Issues SAVEPOINT, RELEASE and ROLLBACK TO on the caller's connection, with m_active marking an
 * open savepoint. release() and rollback() clear it before running, so each savepoint ends once.
 */
#include "database/sql/Savepoint.h"

#include "core/Log.h"
#include "core/SqlConnection.h"

#include <QSqlError>

Savepoint::Savepoint(const QSharedPointer<SqlConnection>& connection, const QString& name)
    : m_connection(connection)
    , m_name(name)
{
    // Outside an open transaction m_active stays false, and release() and rollback() just return
    // true.
    if (m_connection && m_connection->isOpen() && m_connection->inTransaction())
        m_active = run(QStringLiteral("SAVEPOINT ") + m_name);
}

Savepoint::~Savepoint()
{
    if (m_active)
        rollback();
}

bool Savepoint::release()
{
    if (!m_active)
        return true;
    m_active = false;
    return run(QStringLiteral("RELEASE SAVEPOINT ") + m_name);
}

bool Savepoint::rollback()
{
    if (!m_active)
        return true;
    m_active = false;
    return run(QStringLiteral("ROLLBACK TO SAVEPOINT ") + m_name);
}

bool Savepoint::run(const QString& statement)
{
    QSqlQuery query = m_connection->query();
    if (query.exec(statement))
        return true;
    Log::error(QStringLiteral("Savepoint: ") + statement + QStringLiteral(" failed (") + query.lastError().text()
                   + QLatin1Char(')'),
               LogRanks::storage, -1);
    return false;
}
