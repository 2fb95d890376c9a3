#pragma once

class QSqlQuery;
class SqlConnection;

// Shared helpers of the data-access classes.
namespace DAOUtils {
// Logs WARN "<message>(<driver error or 'no connection'>)" under
// "Storage Module" and clears the connection's query so the connection can run
// the next statement. A null message does nothing.
void abort(const char* message, SqlConnection& connection);
// The same with the error text of `query`, which is cleared.
void abort(const char* message, QSqlQuery& query);
// Runs "SELECT found_rows();" on the connection, right after a MySQL paged
// select with SQL_CALC_FOUND_ROWS, and writes the total to *total.
bool getRowCountForMysql(SqlConnection& connection, int*& total);
} // namespace DAOUtils
