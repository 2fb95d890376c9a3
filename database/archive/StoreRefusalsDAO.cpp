#include "database/archive/StoreRefusalsDAO.h"

#include "core/SqlConnection.h"
#include "database/sql/DAOUtils.h"
#include "database/sql/SqlDialect.h"

bool StoreRefusalsDAO::record(const QString& callingAe, const QString& sopInstanceUid)
{
    const QString sql =
        SqlDialect::isMysql()
            ? QStringLiteral("INSERT INTO STORE_REFUSALS (CALLING_AE, SOP_INSTANCE_UID) VALUES (:calling_ae, :uid) "
                             "ON DUPLICATE KEY UPDATE REFUSED_AT = NOW()")
            : QStringLiteral("INSERT INTO STORE_REFUSALS (CALLING_AE, SOP_INSTANCE_UID) VALUES (:calling_ae, :uid) "
                             "ON CONFLICT (CALLING_AE, SOP_INSTANCE_UID) DO UPDATE SET REFUSED_AT = NOW()");
    SqlConnection connection;
    return DAOUtils::runOwn(connection, sql, SqlBindings{{":calling_ae", callingAe}, {":uid", sopInstanceUid}},
                            "StoreRefusalsDAO: Error recording a refused store. Cannot open connection",
                            "StoreRefusalsDAO: Error recording a refused store. Can not execute query");
}

bool StoreRefusalsDAO::forget(const QString& callingAe, const QString& sopInstanceUid)
{
    // Runs after every stored instance: kept prepared with the connection.
    SqlConnection connection;
    return DAOUtils::runOwnPrepared(
               connection,
               QStringLiteral("DELETE FROM STORE_REFUSALS WHERE CALLING_AE = :calling_ae AND SOP_INSTANCE_UID = :uid"),
               SqlBindings{{":calling_ae", callingAe}, {":uid", sopInstanceUid}},
               "StoreRefusalsDAO: Error forgetting a refused store. Cannot open connection",
               "StoreRefusalsDAO: Error forgetting a refused store. Can not execute query")
           != nullptr;
}

bool StoreRefusalsDAO::isRefused(const QString& callingAe, const QString& sopInstanceUid, bool& refused)
{
    refused = false;
    SqlConnection connection;
    if (!DAOUtils::runOwn(connection,
                          QStringLiteral("SELECT 1 FROM STORE_REFUSALS WHERE CALLING_AE = :calling_ae AND "
                                         "SOP_INSTANCE_UID = :uid"),
                          SqlBindings{{":calling_ae", callingAe}, {":uid", sopInstanceUid}},
                          "StoreRefusalsDAO: Error reading refused stores. Cannot open connection",
                          "StoreRefusalsDAO: Error reading refused stores. Can not execute query"))
        return false;
    refused = connection->next();
    return true;
}
