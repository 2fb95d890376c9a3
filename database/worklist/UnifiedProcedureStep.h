#pragma once

#include <QString>
#include <QStringList>

// The one step of a unified worklist entry, as stored in
// UNIFIED_PROCEDURE_STEP. A plain value: it checks nothing.
//
// States: a step is created "SCHEDULED"; "SCHEDULED" -> "IN_PROGRESS" after
// the performer claimed it with its transaction UID; "IN_PROGRESS" ->
// "COMPLETED" or "CANCELED". Nothing leads back, nothing leaves a final state.
class UnifiedProcedureStep
{
public:
    // The states from which a step may move into `target` (compared exactly,
    // case included); empty for "SCHEDULED" and for any text that is not a
    // state.
    static QStringList getAllowedTransitionStatuses(const QString& target);

    int id = -1;
    QString readinessState;
    // The Transaction UID of the performer that claimed the step; empty (NULL
    // in the table) while nobody has claimed it.
    QString transactionUid;
    // The workitem's SOP Instance UID: the key of every operation on a step.
    QString instanceUid;
    QString status = QStringLiteral("SCHEDULED");
    QString priority;
    QString stepDescription;
    QString performerName;
    QString performerOrganization;
    QString startDate;
    QString startTime;
    QString updateDate;
    QString updateTime;
    QString finishDate;
    QString finishTime;
    // The one coded item kept with the step.
    QString codeValue;
    QString codingSchemeVersion;
    QString codingSchemeDesignator;
    QString codeMeaning;
};
