/*
 * Declares three static database checks; each takes its connection by value, so a handle opened
 * for a null pointer is released when the call ends.
 */
#pragma once

#include "core/SqlConnection.h"

class TablesDAO
{
public:
    static bool isExists(const QString& table, QSharedPointer<SqlConnection> connection);
    static bool getVersion(QString& version, QSharedPointer<SqlConnection> connection);
    static bool getStatistic(qint64& studies, qint64& series, qint64& objects, qint64& requestedProcedures,
                             qint64& scheduledSteps, qint64& performedSteps, QSharedPointer<SqlConnection> connection);
};
