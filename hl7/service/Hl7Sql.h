#pragma once

#include "core/SqlConnection.h"

class QSqlQuery;

// What the HL7 tables' data access shares: one statement on the caller's
// connection, logged under the HL7 service's source.
namespace hl7::DAO {

// Log id of order and send-queue statements: the thread's HL7 log id, which
// starts at 0 on a thread that has none yet.
qint64 orderLogId();
// Log id of event statements: the thread's HL7 log id, or -1 when it has none.
qint64 eventLogId();

// Runs one statement through executeSql. A null connection is replaced by a
// pooled one of this call's own, held in `connection` so that the caller can
// still read the rows from `query` before it lets go.
bool runStatement(const QString& sql, const QString& what, const SqlBindings& bindings, QSqlQuery& query,
                  QSharedPointer<SqlConnection>& connection, qint64 logId);

} // namespace hl7::DAO
