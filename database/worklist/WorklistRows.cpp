/*
 * Adapts the ordering clause of the grouped summary searches to step columns. It also runs
 * worklist statements through executeSql, logged under the storage rank, after ensureConnection
 * has prepared the shared connection handle.
 */
#include "database/worklist/WorklistRows.h"

#include "core/LogRanks.h"

#include <QRegularExpression>

namespace WorklistRows {

QString groupedOrdering(const QString& ordering)
{
    if (ordering.isEmpty())
        return ordering;
    // The requested-procedure sort columns depend on the grouped ID.
    static const QStringList procedureColumns = {
        QStringLiteral("PID"),          QStringLiteral("PATIENT_NAME"),     QStringLiteral("PATIENT_SEX"),
        QStringLiteral("PATIENT_DOB"),  QStringLiteral("ACCESSION_NUMBER"), QStringLiteral("ADMISSION_ID"),
    };
    static const QRegularExpression form(QStringLiteral("^ORDER BY ([A-Z_]+) (ASC|DESC)$"));
    const QRegularExpressionMatch match = form.match(ordering);
    // Anything not of this exact form, such as two sort columns or lowercase names, passes
    // unchanged; the listed procedure columns pass unchanged too.
    if (!match.hasMatch() || procedureColumns.contains(match.captured(1)))
        return ordering;
    // e.g. "ORDER BY START_DATE DESC" becomes "ORDER BY MIN(START_DATE) DESC".
    return QStringLiteral("ORDER BY MIN(%1) %2").arg(match.captured(1), match.captured(2));
}

bool execute(const QString& sql, const QString& what, const SqlBindings& bindings, QSqlQuery& query,
             QSharedPointer<SqlConnection>& connection)
{
    ensureConnection(connection);
    return executeSql(sql, what, bindings, query, connection, -1, LogRanks::storage);
}

bool execute(const QString& sql, const QString& what, const std::vector<QVariant>& bindings, QSqlQuery& query,
             QSharedPointer<SqlConnection>& connection)
{
    ensureConnection(connection);
    return executeSql(sql, what, bindings, query, connection, -1, LogRanks::storage);
}

} // namespace WorklistRows
