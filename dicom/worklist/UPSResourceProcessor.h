#pragma once

#include "database/worklist/UnifiedProceduresWorklist.h"

#include <QString>
#include <QVector>

class DicomValuesHolder;

// Unified procedure steps as every service sees them (DIMSE, DICOMweb, the
// administration API), with the rules of the step's state machine.
//
// The `status` out-parameter carries DIMSE status values. After its first
// check, a call sets it to 0x0000 and then to at most one refusal or warning;
// a false result with 0x0000 means the database failed and callers answer
// it as a processing failure.
//
// Static functions without state or locks. Two performers racing for one
// step are separated by the database: the claim stores a Transaction UID only
// where none is stored, and each state write is conditional on the allowed
// predecessor.
class UPSResourceProcessor
{
public:
    static bool retrieve(const DicomValuesHolder& keys, QVector<UnifiedProceduresWorklist>& result, int* total,
                         bool fuzzyPatientName, int limit, int offset);

    // A performer's state change: claims a SCHEDULED step with
    // `transactionUid` on the way to IN_PROGRESS, and requires that UID for
    // every later change. A claim that finds the step taken, also by a
    // claimant that won the race a moment before, gives 0xC302; a later
    // change with another UID 0xC301. A change to SCHEDULED is refused with
    // `status` left as the caller set it.
    static bool changeState(const QString& uid, const QString& state, const QString& transactionUid,
                            unsigned short& status);
    // A state change without ownership check; only the allowed predecessor
    // counts.
    static bool changeState(const QString& uid, const QString& state);

    // Today's date and time fill an empty start and always the update stamp.
    static bool create(UnifiedProceduresWorklist& worklist);

    // Cancellation on request: needs no Transaction UID and passes a
    // SCHEDULED step through IN_PROGRESS. A step that is already final
    // gives true with 0xC311 (completed) or 0xB304 (canceled).
    static bool cancelState(const QString& uid, unsigned short& status);

    // Merges the non-empty attributes of `worklist` into the stored entry
    // named by its step's SOP Instance UID. State, Transaction UID, patient
    // and study data are never taken from the request.
    static bool update(UnifiedProceduresWorklist& worklist, unsigned short& status);
};
