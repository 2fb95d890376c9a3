/*
 * Implements the unified procedure step state machine and workitem access over DAOFacade. The
 * checked `changeState` first refuses SCHEDULED and unknown targets, then reads the current state
 * and lets `decide` pick refuse, claim or proceed. It claims with the Transaction UID when the
 * step is SCHEDULED, confirms ownership and writes conditionally. `cancelState` and `update` read
 * the entry through `findEntry` and judge by its last step. `cancelState` uses the unchecked
 * `changeState`, which needs no Transaction UID.
 */
#include "dicom/worklist/UPSResourceProcessor.h"

#include "core/Log.h"
#include "database/DAOFacade.h"
#include "database/archive/DicomValuesHolder.h"
#include "dicom/worklist/DimseStatus.h"
#include "dicom/worklist/UpsDataSet.h"

#include <QDateTime>

namespace {

// These are the stored state spellings, with an underscore in IN_PROGRESS.
const QString scheduled = QStringLiteral("SCHEDULED");
const QString inProgress = QStringLiteral("IN_PROGRESS");
const QString completed = QStringLiteral("COMPLETED");
const QString canceled = QStringLiteral("CANCELED");

// A step in either final state takes no further state change or update.
bool isFinal(const QString& state)
{
    return state == completed || state == canceled;
}

bool isKnownState(const QString& state)
{
    return state == scheduled || state == inProgress || isFinal(state);
}

// How a requested state change meets the current state, before ownership.
enum class Outcome { Refuse, Claim, Proceed };

struct Decision
{
    Outcome outcome;
    Log::LogLevel level;
    const char* message;
    unsigned short status;
};

// The order matters: a repeat of the same final state is matched before the general final-state
// check, so it gives a warning. For example, COMPLETED on CANCELED reaches `isFinal` and gives
// already in final state. IN_PROGRESS on SCHEDULED is a Claim, and COMPLETED on IN_PROGRESS is
// Proceed.
Decision decide(const QString& requested, const QString& current)
{
    using namespace DimseStatus;
    if (requested == inProgress && current == inProgress)
        return {Outcome::Refuse, Log::ERROR, " is already in IN_PROGRESS state", UpsAlreadyInProgress};
    if (requested == completed && current == completed)
        return {Outcome::Refuse, Log::WARN, " is already completed", UpsAlreadyCompletedWarning};
    if (requested == completed && current == scheduled)
        return {Outcome::Refuse, Log::ERROR,
                " is not in IN_PROGRESS state. Transition from SCHEDULED to COMPLETED is forbidden", UpsNotInProgress};
    if (requested == canceled && current == canceled)
        return {Outcome::Refuse, Log::WARN, " is already canceled", UpsAlreadyCanceledWarning};
    if (requested == canceled && current == scheduled)
        return {Outcome::Refuse, Log::ERROR,
                " is not in IN_PROGRESS state. Transition from SCHEDULED to CANCELED is forbidden", UpsNotInProgress};
    if (isFinal(current))
        return {Outcome::Refuse, Log::ERROR, " is already in final state", UpsAlreadyInFinalState};
    if (current == scheduled)
        return {Outcome::Claim, Log::TRACE, "", Success};
    return {Outcome::Proceed, Log::TRACE, "", Success};
}

DicomValuesHolder instanceKey(const QString& uid)
{
    DicomValuesHolder keys;
    keys.setValue(UpsInstanceUID, uid);
    return keys;
}

// This is true only if the query succeeds and the last entry found has a step; there is no total,
// the search is not fuzzy and the limit is the largest int.
bool findEntry(const QString& uid, QVector<UnifiedProceduresWorklist>& found)
{
    return DAOFacade::findUwlWithUnifiedSteps(instanceKey(uid), found, nullptr, false, 0x7fffffff, 0)
           && !found.isEmpty() && !found.last().steps.isEmpty();
}

// An empty value means not given, so a request can never clear a stored value.
void mergeIfGiven(QString& stored, const QString& incoming)
{
    if (!incoming.isEmpty())
        stored = incoming;
}

} // namespace

bool UPSResourceProcessor::retrieve(const DicomValuesHolder& keys, QVector<UnifiedProceduresWorklist>& result,
                                    int* total, bool fuzzyPatientName, int limit, int offset)
{
    // The int limit and offset are cast to unsigned for the data access.
    return DAOFacade::findUwlWithUnifiedSteps(keys, result, total, fuzzyPatientName, unsigned(limit),
                                              unsigned(offset));
}

bool UPSResourceProcessor::changeState(const QString& uid, const QString& state, const QString& transactionUid,
                                       unsigned short& status)
{
    LOG_TRACE(LogRanks::resourceService, -1) << "UPSResourceProcessor: Trying to change state for UWL with UID: "
                                             << uid << "to " << state
                                             << " using Transaction UID: " << transactionUid;
    // This refusal comes before `status` is reset, so the caller's value stays.
    if (state == scheduled) {
        LOG_ERROR(LogRanks::resourceService, -1)
            << "UPSResourceProcessor: Change state to SCHEDULED is forbidden operation";
        return false;
    }
    status = DimseStatus::Success;
    // An unknown state would be claimed first and then refused by the state
    // write, leaving a SCHEDULED step that a Transaction UID already holds.
    if (!isKnownState(state)) {
        LOG_ERROR(LogRanks::resourceService, -1) << "UPSResourceProcessor: UPS with UID: " << uid
                                                 << " cannot change to unknown state " << state;
        return false;
    }
    QString current;
    // A failed read and an empty stored state both give unknown instance.
    if (!DAOFacade::selectUnifiedStepStatus(uid, current) || current.isEmpty()) {
        LOG_ERROR(LogRanks::resourceService, -1) << "UPSResourceProcessor: Can't select status for UPS with UID: "
                                                 << uid;
        status = DimseStatus::UpsUnknownInstance;
        return false;
    }

    const Decision decision = decide(state, current);
    // The refusal takes its log level, message and status from the decision.
    if (decision.outcome == Outcome::Refuse) {
        QV_LOG(decision.level, LogRanks::resourceService, -1)
            << "UPSResourceProcessor: UPS with UID: " << uid << decision.message;
        status = decision.status;
        return false;
    }
    bool ok = false;
    if (decision.outcome == Outcome::Claim) {
        // A false result is a database failure with Success in `status`. `ok` false means another
        // Transaction UID is already stored.
        if (!DAOFacade::setupTransactionUid(uid, transactionUid, ok)) {
            LOG_ERROR(LogRanks::resourceService, -1)
                << "UPSResourceProcessor: Can't setup Transaction UID to UWL with UID: " << uid;
            return false;
        }
        // Another performer claimed the step since its state was read.
        if (!ok) {
            LOG_ERROR(LogRanks::resourceService, -1)
                << "UPSResourceProcessor: UPS with UID: " << uid << " is already in IN_PROGRESS state";
            status = DimseStatus::UpsAlreadyInProgress;
            return false;
        }
    }
    // `ok` is reset so that a true left over from the claim cannot pass the ownership check.
    ok = false;
    // Ownership is checked after a claim too. A Proceed on an IN_PROGRESS step held under another
    // UID gets the wrong-Transaction-UID status here.
    if (!DAOFacade::checkTransactionUid(uid, transactionUid, ok)) {
        LOG_ERROR(LogRanks::resourceService, -1) << "UPSResourceProcessor: Can't check ownership for UWL with UID: "
                                                 << uid;
        return false;
    }
    if (!ok) {
        LOG_ERROR(LogRanks::resourceService, -1) << "UPSResourceProcessor: Can't confirm ownership of UWL with UID: "
                                                 << uid;
        status = DimseStatus::UpsWrongTransactionUid;
        return false;
    }
    ok = false;
    // `ok` false means the stored state was not an allowed predecessor; `status` stays Success, so
    // callers answer it as a processing failure.
    if (!DAOFacade::updateUnifiedStepStatus(uid, state, ok) || !ok) {
        LOG_ERROR(LogRanks::resourceService, -1) << "UPSResourceProcessor: Can't update status for UWL with UID: "
                                                 << uid;
        return false;
    }
    return true;
}

bool UPSResourceProcessor::changeState(const QString& uid, const QString& state)
{
    // This write has no ownership check; as in the checked path, it succeeds only when the data
    // access reports `ok`.
    bool ok = false;
    if (DAOFacade::updateUnifiedStepStatus(uid, state, ok) && ok)
        return true;
    LOG_ERROR(LogRanks::resourceService, -1) << "UPSResourceProcessor: Can't change status UWL to " << state
                                             << " with Study UID: " << uid;
    return false;
}

bool UPSResourceProcessor::create(UnifiedProceduresWorklist& worklist)
{
    // An entry without steps is still passed on; the insert refuses it.
    if (worklist.steps.isEmpty())
        return DAOFacade::insertUnifiedProcedure(worklist); // refused there, with its own log line
    UnifiedProcedureStep& step = worklist.steps.last();
    // For example, a step created with no start at update time T gets start date and time equal to
    // T.
    UpsDataSet::stampUpdate(step, QDateTime::currentDateTime());
    if (step.startDate.isEmpty())
        step.startDate = step.updateDate;
    if (step.startTime.isEmpty())
        step.startTime = step.updateTime;
    return DAOFacade::insertUnifiedProcedure(worklist);
}

bool UPSResourceProcessor::cancelState(const QString& uid, unsigned short& status)
{
    status = DimseStatus::Success;
    LOG_TRACE(LogRanks::resourceService, -1) << "UPSResourceProcessor: Trying to cancel state for UWL with UID: "
                                             << uid;
    QVector<UnifiedProceduresWorklist> found;
    if (!findEntry(uid, found)) {
        LOG_ERROR(LogRanks::resourceService, -1) << "UPSResourceProcessor: Can't find UWL with Study UID: " << uid;
        status = DimseStatus::UpsUnknownInstance;
        return false;
    }
    // The state is taken from the last step of the last entry found.
    const QString state = found.last().steps.last().status;
    // Both final states return true with a status, so callers treat them as answered rather than
    // failed.
    if (state == completed) {
        LOG_TRACE(LogRanks::resourceService, -1)
            << "UPSResourceProcessor: UPS already in COMPLETED state with UID: " << uid;
        status = DimseStatus::UpsAlreadyCompleted;
        return true;
    }
    if (state == canceled) {
        LOG_TRACE(LogRanks::resourceService, -1)
            << "UPSResourceProcessor: UPS already in CANCELED state with UID: " << uid;
        status = DimseStatus::UpsAlreadyCanceledWarning;
        return true;
    }
    if (state == scheduled) {
        // A SCHEDULED step is moved to IN_PROGRESS first, and only then to CANCELED; either write
        // failing returns false.
        if (!changeState(uid, inProgress))
            return false;
        return changeState(uid, canceled);
    }
    if (state == inProgress)
        return changeState(uid, canceled);
    // Any other stored state returns false with Success.
    LOG_INFO(LogRanks::resourceService, -1) << "UPSResourceProcessor: There is no allowed transition statuses "
                                            << "for UWL with Study UID: " << uid << ". Current UWL Status: " << state;
    return false;
}

bool UPSResourceProcessor::update(UnifiedProceduresWorklist& worklist, unsigned short& status)
{
    status = DimseStatus::Success;
    // A request without a step is answered as unknown instance.
    if (worklist.steps.isEmpty()) {
        LOG_ERROR(LogRanks::resourceService, -1) << "UPSResourceProcessor: Can't find UWL with UID: ";
        status = DimseStatus::UpsUnknownInstance;
        return false;
    }
    const UnifiedProcedureStep& incoming = worklist.steps.last();
    const QString uid = incoming.instanceUid;
    QVector<UnifiedProceduresWorklist> found;
    if (uid.isEmpty() || !findEntry(uid, found)) {
        LOG_ERROR(LogRanks::resourceService, -1) << "UPSResourceProcessor: Can't find UWL with UID: " << uid;
        status = DimseStatus::UpsUnknownInstance;
        return false;
    }
    // The merge works on a copy of the first entry found, and `step` refers to that copy's last
    // step.
    UnifiedProceduresWorklist stored = found.first();
    UnifiedProcedureStep& step = stored.steps.last();

    // A step in a final state cannot be updated at all.
    if (isFinal(step.status)) {
        LOG_ERROR(LogRanks::resourceService, -1) << "UPSResourceProcessor: Can't update UWL with Study UID: "
                                                 << stored.studyInstanceUid << ". The UPS in final state";
        status = DimseStatus::UpsAlreadyInFinalState;
        return false;
    }
    // A Transaction UID sent for a step that holds none means the step was never claimed, so the
    // answer is not in progress.
    if (!incoming.transactionUid.isEmpty() && step.transactionUid.isEmpty()) {
        LOG_ERROR(LogRanks::resourceService, -1) << "UPSResourceProcessor: UPS is not in the IN_PROGRESS state";
        status = DimseStatus::UpsNotInProgress;
        return false;
    }
    // The UIDs must match exactly, and both empty counts as a match. An unclaimed step can be
    // updated without a UID, but a step stored with a UID refuses a request that sends none.
    if (incoming.transactionUid != step.transactionUid) {
        LOG_ERROR(LogRanks::resourceService, -1) << "UPSResourceProcessor: Can't confirm ownership";
        status = DimseStatus::UpsWrongTransactionUid;
        return false;
    }

    // Only non-empty request values overwrite; state, Transaction UID, patient and study data are
    // never merged.
    mergeIfGiven(stored.procedureCodeValue, worklist.procedureCodeValue);
    mergeIfGiven(stored.procedureCodingSchemeVersion, worklist.procedureCodingSchemeVersion);
    mergeIfGiven(stored.procedureCodingSchemeDesignator, worklist.procedureCodingSchemeDesignator);
    mergeIfGiven(stored.procedureCodeMeaning, worklist.procedureCodeMeaning);
    mergeIfGiven(step.readinessState, incoming.readinessState);
    mergeIfGiven(step.priority, incoming.priority);
    mergeIfGiven(step.stepDescription, incoming.stepDescription);
    mergeIfGiven(step.performerName, incoming.performerName);
    mergeIfGiven(step.performerOrganization, incoming.performerOrganization);
    mergeIfGiven(step.startDate, incoming.startDate);
    mergeIfGiven(step.startTime, incoming.startTime);
    // The update stamp from the handler is never empty, so the stored stamp is always replaced.
    mergeIfGiven(step.updateDate, incoming.updateDate);
    mergeIfGiven(step.updateTime, incoming.updateTime);
    mergeIfGiven(step.codeValue, incoming.codeValue);
    mergeIfGiven(step.codingSchemeVersion, incoming.codingSchemeVersion);
    mergeIfGiven(step.codingSchemeDesignator, incoming.codingSchemeDesignator);
    mergeIfGiven(step.codeMeaning, incoming.codeMeaning);

    // The data access selects the step row by the workitem's SOP Instance
    // UID, so that UID (not the study's) names the entry to write.
    if (DAOFacade::updateUnifiedProcedure(uid, stored))
        return true;
    // The log line names the request's study UID, which is empty when the request carried none.
    LOG_ERROR(LogRanks::resourceService, -1) << "UPSResourceProcessor: Can't update UWL with UID: "
                                             << worklist.studyInstanceUid;
    return false;
}
