#pragma once

#include "database/worklist/UnifiedProceduresWorklist.h"

#include <QString>
#include <QVector>

class DicomValuesHolder;

// The unified worklist: a requested procedure row in DICOM_REQUESTED_PROC
// (shared with the modality worklist) with its one row in
// UNIFIED_PROCEDURE_STEP. Every function runs on pooled connections of its
// own, one statement at a time, without a transaction.
//
// Claims and state changes are single conditional UPDATEs: the database lets
// exactly one of several concurrent callers change the row, and the affected
// row count tells each caller whether it won.
class UWLDAO
{
public:
    // Refuses an entry without exactly one step. The step row is always
    // stored "SCHEDULED" and unclaimed; when it cannot be stored, the
    // requested procedure written before it is removed again.
    static bool insertProcedure(UnifiedProceduresWorklist& entry);
    // Stores the transaction UID only while the step is unclaimed; `claimed`
    // tells whether this call stored it.
    static bool setupTransactionUid(const QString& instanceUid, const QString& transactionUid, bool& claimed);
    // `owned`: the step exists and is unclaimed or claimed with this UID.
    static bool checkTransactionUid(const QString& instanceUid, const QString& transactionUid, bool& owned);
    // Changes the status only from its allowed predecessor; `updated` tells
    // whether it changed.
    static bool updateUnifiedStepStatus(const QString& instanceUid, const QString& status, bool& updated);
    static bool selectUnifiedStepStatus(const QString& instanceUid, QString& status);
    static bool isUnifiedStepExists(const QString& instanceUid, bool& exists);
    // The transaction UID is not read: the step keeps what it held there.
    static bool findUnifiedStep(int id, UnifiedProcedureStep& step);
    static bool findUnifiedStep(const QString& instanceUid, UnifiedProcedureStep& step);
    // Entries with their step appended to `results`; `total`, when given,
    // receives the number of matches.
    static bool findUwlWithUnifiedSteps(const DicomValuesHolder& keys, QVector<UnifiedProceduresWorklist>& results,
                                        int* total, bool fuzzy, unsigned int limit, unsigned int offset);
    // One entry per requested procedure, with the step statuses and no step.
    static bool findUwl(const DicomValuesHolder& keys, QVector<UnifiedProceduresWorklist>& results, int* total,
                        int limit, int offset, const QString& sortName, bool ascending);
    // Updates the requested procedure and the attributes of its step; refused
    // when the step names a transaction UID other than the stored one.
    static bool updateProcedure(const QString& instanceUid, UnifiedProceduresWorklist& entry);
    static bool updateUnifiedStepCodeSequence(const QString& instanceUid, const QString& codeValue,
                                              const QString& codingSchemeDesignator,
                                              const QString& codingSchemeVersion, const QString& codeMeaning);
    // The AE (title and network address) that claimed the step over DIMSE,
    // stored only while the step is held by `transactionUid`.
    static bool setPerformingAe(const QString& instanceUid, const QString& transactionUid, const QString& aeTitle,
                                const QString& address);
    // Empty texts for a step that no DIMSE peer claimed.
    static bool findPerformingAe(const QString& instanceUid, QString& aeTitle, QString& address);
    // Removes finished entries ("COMPLETED", "CANCELED") with their requested
    // procedure.
    static bool deleteCompleted();
};
