/*
 * Records, clears and checks the refused stores kept in STORE_REFUSALS, one row per pair of
 * calling AE title and SOP Instance UID. Each method opens its own pooled connection and leaves
 * logging of open and execution failures to DAOUtils, each with its own message. record upserts,
 * so a repeated refusal only renews REFUSED_AT. forget deletes pairs in fixed-size batches.
 * isRefused returns whether the read worked and passes presence back through its out parameter.
 */
#include "database/archive/StoreRefusalsDAO.h"

#include <algorithm>

#include "core/SqlConnection.h"
#include "database/sql/DAOUtils.h"
#include "database/sql/SqlDialect.h"

bool StoreRefusalsDAO::record(const QString& callingAe, const QString& sopInstanceUid)
{
    // Both dialects upsert, so recording a pair already present renews its REFUSED_AT instead of
    // failing on the key; the PostgreSQL form names (CALLING_AE, SOP_INSTANCE_UID) as its conflict
    // target.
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

bool StoreRefusalsDAO::forget(const std::vector<std::pair<QString, QString>>& stored)
{
    // Up to kPerStatement entries a statement, in one text kept prepared with
    // the connection: a shorter batch repeats its last entry.
    constexpr size_t kPerStatement = 8;
    // Built once: with kPerStatement at 8, it lists the pairs (:calling_ae0, :uid0) through
    // (:calling_ae7, :uid7), so every batch binds the same text.
    static const QString sql = [] {
        QString text = QStringLiteral("DELETE FROM STORE_REFUSALS WHERE (CALLING_AE, SOP_INSTANCE_UID) IN (");
        for (size_t i = 0; i < kPerStatement; ++i)
            text += QStringLiteral("%1(:calling_ae%2, :uid%2)").arg(i ? QStringLiteral(", ") : QString()).arg(i);
        return text + QLatin1Char(')');
    }();
    SqlConnection connection;
    bool forgotten = true;
    // An empty list runs no statement and returns true.
    for (size_t first = 0; first < stored.size(); first += kPerStatement) {
        SqlBindings bindings;
        for (size_t i = 0; i < kPerStatement; ++i) {
            // A short last batch pads with its final entry: with 10 entries, the second batch
            // binds entries 8 and 9, then entry 9 six more times, which the IN list matches only
            // once.
            const auto& entry = stored[std::min(first + i, stored.size() - 1)];
            bindings.insert({QStringLiteral(":calling_ae%1").arg(i), entry.first});
            bindings.insert({QStringLiteral(":uid%1").arg(i), entry.second});
        }
        // The call stands before the && so that every batch still runs after one fails; the result
        // is false if any batch failed.
        forgotten = DAOUtils::runOwnPrepared(connection, sql, bindings,
                                             "StoreRefusalsDAO: Error forgetting refused stores. Cannot open connection",
                                             "StoreRefusalsDAO: Error forgetting refused stores. Can not execute query")
                        != nullptr
                    && forgotten;
    }
    return forgotten;
}

bool StoreRefusalsDAO::isRefused(const QString& callingAe, const QString& sopInstanceUid, bool& refused)
{
    // Cleared first, so that a failed read never leaves an earlier true behind.
    refused = false;
    SqlConnection connection;
    if (!DAOUtils::runOwn(connection,
                          QStringLiteral("SELECT 1 FROM STORE_REFUSALS WHERE CALLING_AE = :calling_ae AND "
                                         "SOP_INSTANCE_UID = :uid"),
                          SqlBindings{{":calling_ae", callingAe}, {":uid", sopInstanceUid}},
                          "StoreRefusalsDAO: Error reading refused stores. Cannot open connection",
                          "StoreRefusalsDAO: Error reading refused stores. Can not execute query"))
        return false;
    // Any row returned means the pair is recorded.
    refused = connection->next();
    return true;
}
