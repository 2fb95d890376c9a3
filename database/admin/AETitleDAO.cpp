/*
 * Reads and writes rows of the AE_TITLES table. Every method opens its own SqlConnection and
 * returns false as soon as DAOUtils reports that the connection could not open or the statement
 * failed. Each method then prepares one statement, binds the record's fields by name and executes
 * it. No state is kept between calls, so the methods can be called in any order.
 */
#include "database/admin/AETitleDAO.h"

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/sql/DAOUtils.h"
#include "database/sql/SQLStatements.h"
#include "database/sql/SqlDialect.h"

#include <QSqlQuery>
#include <QSqlRecord>

namespace {
using DAOUtils::trace;
} // namespace

// Appends to `titles` without clearing it first. When the connection or the query fails, it
// returns false before anything is appended.
bool AETitleDAO::getAETitles(QVector<QSharedPointer<AETitle>>& titles, AETitleType type)
{
    trace(QStringLiteral("AETitleDAO: Selecting AETitles"));
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "AETitleDAO: Error during selecting AETitles list. Cannot open connection"))
        return false;
    connection->prepare(SQLStatements::getAeTitlesStatement());
    // The enum is bound as its integer value, which is the same number insert and update write to
    // TITLE_TYPE.
    connection->bindValue(QStringLiteral(":type"), int(type));
    if (!DAOUtils::execute(connection, "AETitleDAO: Error during selecting AETitles list. Can not execute query"))
        return false;
    while (connection->next()) {
        const QSqlRecord row = connection->record();
        // The title type comes from the argument, not from a column, because every row matched the
        // bound type. USE_SECURE_PORT is stored as an integer; any value other than 0 reads as
        // true.
        titles.append(QSharedPointer<AETitle>::create(
            row.value(QStringLiteral("ID")).toInt(), row.value(QStringLiteral("AE_TITLE")).toString(),
            row.value(QStringLiteral("IP")).toString(), row.value(QStringLiteral("PORT")).toInt(),
            row.value(QStringLiteral("USE_SECURE_PORT")).toInt() != 0, row.value(QStringLiteral("RIGHTS")).toInt(),
            type, row.value(QStringLiteral("TRANSFER_SYNTAX")).toString(),
            row.value(QStringLiteral("DESCRIPTION")).toString(), row.value(QStringLiteral("CERT_FILE_NAME")).toString()));
    }
    return true;
}

bool AETitleDAO::insertAETitle(const AETitle& title, int& id)
{
    trace(QStringLiteral("AETitleDAO: Inserting into AETitle"));
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "AETitleDAO: Error during insertion AETitle. Cannot open connection"))
        return false;
    // The ID value is a driver-specific SQL expression for the next ID of AE_TITLES. It is spliced
    // into the statement text with arg() rather than bound, so the database computes it during the
    // insert.
    const QString nextId = SQLStatements::getNextValueByTableNameStatement(SqlDialect::driverName(),
                                                                           QStringLiteral("AE_TITLES"));
    // CERT_FILE_NAME is not in this column list; only updateAETitle writes it.
    connection->prepare(QStringLiteral("INSERT INTO AE_TITLES (ID, AE_TITLE, DESCRIPTION, PREFERRED_TRANSFER_SYNTAX, IP, "
                                       "PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE) VALUES (%1, :aetitle, :description, "
                                       ":transfer_syntax, :ip_address, :port, :use_secure_port, :rights, :type)")
                            .arg(nextId));
    connection->bindValue(QStringLiteral(":aetitle"), title.aeTitle);
    connection->bindValue(QStringLiteral(":description"), title.description);
    connection->bindValue(QStringLiteral(":transfer_syntax"), title.preferredTransferSyntax);
    connection->bindValue(QStringLiteral(":ip_address"), title.address);
    connection->bindValue(QStringLiteral(":port"), title.port);
    // The flag is stored as 1 or 0, and getAETitles reads it back with a non-zero test.
    connection->bindValue(QStringLiteral(":use_secure_port"), title.useTlsPort ? 1 : 0);
    connection->bindValue(QStringLiteral(":rights"), title.rights);
    connection->bindValue(QStringLiteral(":type"), int(title.type));
    if (!DAOUtils::execute(connection, "AETitleDAO: Error during insertion AETitle. Can not execute query"))
        return false;
    bool converted = false;
    // The new row's ID is read back from the driver. If it does not convert to an int, `id` is set
    // to 0 and the insert is reported as failed, even though the row may already exist.
    id = connection->lastInsertId().toInt(&converted);
    if (!converted) {
        id = 0;
        DAOUtils::abort("AETitleDAO: Error during insertion AETitle. ExecuteAutoIncrementInsert failed", connection);
        return false;
    }
    return true;
}

bool AETitleDAO::updateAETitle(const AETitle& title)
{
    trace(QStringLiteral("AETitleDAO: Updating AETitle"));
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "AETitleDAO: Error while updating AETitle. Cannot open connection"))
        return false;
    // Every column except ID is overwritten from the record, and the row is matched by title.id.
    // Success only means the statement ran; matching no row still returns true.
    connection->prepare(QStringLiteral(
        "UPDATE AE_TITLES SET AE_TITLE = :aetitle, DESCRIPTION = :desc, PREFERRED_TRANSFER_SYNTAX = :preferred_ts, "
        "IP = :ip, PORT = :port, USE_SECURE_PORT = :is_secure, RIGHTS = :rights, TITLE_TYPE = :type, "
        "CERT_FILE_NAME = :cert_file WHERE ID = :id"));
    connection->bindValue(QStringLiteral(":aetitle"), title.aeTitle);
    connection->bindValue(QStringLiteral(":desc"), title.description);
    connection->bindValue(QStringLiteral(":preferred_ts"), title.preferredTransferSyntax);
    connection->bindValue(QStringLiteral(":ip"), title.address);
    connection->bindValue(QStringLiteral(":port"), title.port);
    connection->bindValue(QStringLiteral(":is_secure"), title.useTlsPort ? 1 : 0);
    connection->bindValue(QStringLiteral(":rights"), title.rights);
    connection->bindValue(QStringLiteral(":type"), int(title.type));
    connection->bindValue(QStringLiteral(":cert_file"), title.certificateFileName);
    connection->bindValue(QStringLiteral(":id"), title.id);
    if (!DAOUtils::execute(connection, "AETitleDAO: Error while updating AETitle. Can not execute query"))
        return false;
    return true;
}

bool AETitleDAO::removeAETitle(const AETitle& title)
{
    trace(QStringLiteral("AETitleDAO: Removing AETitle"));
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "AETitleDAO: Error while removing AETitle. Cannot open connection"))
        return false;
    // Matching no row is not treated as an error; the method still returns true.
    connection->prepare(QStringLiteral("DELETE FROM AE_TITLES WHERE ID = :id"));
    connection->bindValue(QStringLiteral(":id"), title.id);
    if (!DAOUtils::execute(connection, "AETitleDAO: Error while removing AETitle. Can not execute query"))
        return false;
    return true;
}
