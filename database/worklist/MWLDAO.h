#pragma once

#include "database/worklist/ScheduledProceduresWorklist.h"

#include <QSharedPointer>
#include <QString>
#include <QVector>

class DicomValuesHolder;
class SqlConnection;

// The modality worklist in DICOM_REQUESTED_PROC and DICOM_SCHEDULED_PROC_STEP.
// DICOM_REQUESTED_PROC is shared with the unified worklist; the operations
// here that address entries by study UID leave the unified worklist's rows
// alone.
//
// A QSharedPointer<SqlConnection> parameter that is null makes the call use a
// pooled connection of its own; a given one runs the call inside whatever
// transaction the caller holds on it. Operations without that parameter open
// their own connection. Only the insert and findMwlById open a transaction,
// and only when the connection has none.
class MWLDAO
{
public:
    // One transaction for the entry and its steps; on success the entry's and
    // every step's ID hold the new row IDs.
    static bool insertScheduledProceduresWorklist(ScheduledProceduresWorklist& entry,
                                                  QSharedPointer<SqlConnection> connection);
    // The ID of a stored entry equal to `entry` in every field a worklist
    // command sets (the study UID only when `compareStudyUid`) and in its
    // steps, their order included; step status and IDs do not count. -1 when
    // there is none.
    static bool findEqualScheduledProceduresWorklist(const ScheduledProceduresWorklist& entry, bool compareStudyUid,
                                                     int& existingId, QSharedPointer<SqlConnection> connection);
    static bool updateScheduledStepStatus(int stepId, const QString& status, QSharedPointer<SqlConnection> connection);
    // Appends the steps of every entry with that study UID.
    static bool findScheduledSteps(const QString& studyUid, QVector<ScheduledProcedureStep>& steps,
                                   QSharedPointer<SqlConnection> connection);
    // No row leaves the step unchanged.
    static bool findScheduledStep(int stepId, ScheduledProcedureStep& step, QSharedPointer<SqlConnection> connection);
    // The step's status when the step belongs to that entry.
    static bool selectScheduledStepStatus(int procedureId, int stepId, QString& status,
                                          QSharedPointer<SqlConnection> connection);
    static bool updateScheduledStepStartDateTime(qint64 stepId, const QString& dateTime,
                                                 QSharedPointer<SqlConnection> connection);
    // The entry's fields and one of its steps.
    static bool findMwlById(ScheduledProceduresWorklist& entry, quint64 id, QSharedPointer<SqlConnection> connection);
    // One entry per matching requested procedure, without steps, with the
    // distinct statuses of all its steps. Paging and the total count entries.
    static bool findMwl(const DicomValuesHolder& keys, QVector<ScheduledProceduresWorklist>& result, int* total,
                        int limit, int offset, const QString& sortName, bool ascending,
                        QSharedPointer<SqlConnection> connection);
    // One entry per matching step row, each holding that one step. Paging and
    // the total count step rows.
    static bool findMwlWithScheduledSteps(const DicomValuesHolder& keys, QVector<ScheduledProceduresWorklist>& result,
                                          int* total, int limit, int offset, const QString& sortName, bool ascending,
                                          QSharedPointer<SqlConnection> connection);
    // The step's status when the step belongs to an entry with that study UID.
    static bool selectScheduledStepStatus(const QString& studyUid, int stepId, QString& status,
                                          QSharedPointer<SqlConnection> connection);
    static bool getCountOfScheduledSteps(const QString& studyUid, int& count);
    static bool isScheduledProceduresWorklistExists(const QString& studyUid, bool& exists);
    static bool isScheduledStepExists(const QString& studyUid, int stepId, bool& exists);
    static bool removeScheduledProceduresWorklist(const QString& studyUid);
    static bool removeScheduledStep(int stepId);
    // Deletes every modality worklist entry none of whose steps is open
    // ("SCHEDULED" or "IN_PROGRESS"), and finished unified worklist entries.
    static bool deleteCompleted();
    // Every step of every entry with that accession number.
    static bool updateScheduledStepStatus(const QString& accessionNumber, const QString& status);
};
