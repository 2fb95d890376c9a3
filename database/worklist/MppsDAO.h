#pragma once

#include "database/worklist/Mpps.h"

#include <QSharedPointer>
#include <QString>

class SqlConnection;

// Rows of DICOM_MPPS. A null connection makes a function open a pooled one of
// its own; a given connection is used as it is, inside whatever transaction
// the caller holds, and nothing here commits or rolls back.
class MppsDAO
{
public:
    // The record's ID is not set.
    static bool insert(const QSharedPointer<Mpps>& mpps, QSharedPointer<SqlConnection> connection);
    // `mpps` is replaced by a new record only when a row has the UID.
    static bool get(const QString& sopInstanceUid, QSharedPointer<Mpps>& mpps,
                    QSharedPointer<SqlConnection> connection);
    // Sets the status of the row only while it is "IN PROGRESS"; `updated`
    // tells whether it was. Inside the caller's transaction the row stays
    // locked until the commit, so two reports cannot both end one step.
    static bool updateOpenStatus(int id, const QString& status, bool& updated,
                                 QSharedPointer<SqlConnection> connection);
    // The accession number of that DICOM_REQUESTED_PROC row, when it exists.
    static bool getAccessionNumberByScheduledProceduresWorklistID(int requestedProcedureId, QString& accessionNumber,
                                                                  QSharedPointer<SqlConnection> connection);
    // Every row of that scheduled step; always on a connection of its own.
    static bool remove(int scheduledProcedureStepId);
    // The same inside the caller's transaction.
    static bool remove(int scheduledProcedureStepId, QSharedPointer<SqlConnection> connection);
};
