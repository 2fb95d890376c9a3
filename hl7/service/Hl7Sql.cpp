/*
 * Gives the HL7 data access its log ids from the thread's stored value, and runs each statement
 * through executeSql once ensureConnection has filled a null connection.
 */
#include "hl7/service/Hl7Sql.h"

#include "hl7/Hl7Types.h"

#include <QSqlQuery>

namespace hl7::DAO {

qint64 orderLogId()
{
    return g_sid.localData();
}

qint64 eventLogId()
{
    return g_sid.hasLocalData() ? g_sid.localData() : -1;
}

bool runStatement(const QString& sql, const QString& what, const SqlBindings& bindings, QSqlQuery& query,
                  QSharedPointer<SqlConnection>& connection, qint64 logId)
{
    ensureConnection(connection);
    return executeSql(sql, what, bindings, query, connection, logId, serviceLogSource);
}

} // namespace hl7::DAO
