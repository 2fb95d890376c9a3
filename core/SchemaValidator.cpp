/*
 * Accepts the database only when it has a VERSION table whose value equals this build's schema
 * text, and logs why a version that was read does not qualify.
 */
#include "core/SchemaValidator.h"

#include "core/Log.h"
#include "core/TablesDAO.h"
#include "core/Version.h"

bool SchemaValidator::isSchemaValid(QSharedPointer<SqlConnection> connection)
{
    // Opens a pooled handle when none was passed, so both DAO calls below run on the same
    // connection.
    ensureConnection(connection);
    if (!TablesDAO::isExists(QStringLiteral("VERSION"), connection))
        return false;
    QString version;
    if (!TablesDAO::getVersion(version, connection)) {
        Log::error(QStringLiteral("Can't get current version of database schema during some error."));
        return false;
    }
    // With the version at 2.11.1 the table must read exactly "2.11.1", so "2.11.1.4275" fails.
    if (version != Version::schemaText()) {
        Log::error(QStringLiteral("The version of database and executable do not match. Please make sure that the "
                                  "database schema is updated to the latest version."));
        return false;
    }
    return true;
}
