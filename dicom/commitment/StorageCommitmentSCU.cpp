/*
 * Acts as the storage commitment requester. verify opens an association to the peer, sends an
 * N-ACTION that lists the instances under a new Transaction UID and polls for its response. It
 * then blocks until an N-EVENT-REPORT for that UID has been evaluated or the configured interval
 * has passed. The report arrives through HandlerNEventReport, which calls receiveNEventReport on
 * another thread; m_mutex guards the counts, the pending list and m_outcome, which that thread and
 * the waiting verify share. Each requested UID starts out pending and leaves that list when a
 * report names it.
 */
#include "dicom/commitment/StorageCommitmentSCU.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "dicom/commitment/HandlerNEventReport.h"
#include "dicom/net/AssociationUser.h"
#include "dicom/net/NServiceMessages.h"
#include "settings/RegionalPacsSettings.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>

#include <QElapsedTimer>

#include <memory>

namespace {

const char* const transactionUidRoot = "1.2.276.0.7230010.3.1.5";
// The N-ACTION response is polled in rounds; a peer that keeps the
// association open without answering ends the poll after this many.
constexpr int responseRoundSeconds = 3;
// A silent peer therefore holds verify for at most 20 rounds of 3 seconds, 60 seconds in all.
constexpr int responseRounds = 20;

} // namespace

StorageCommitmentSCU::StorageCommitmentSCU(const AETitle* peer)
    : m_peer(peer)
{
}

// HandlerNEventReport holds the same lock while it evaluates a report, so destruction waits for a
// report in progress.
StorageCommitmentSCU::~StorageCommitmentSCU()
{
    HandlerNEventReport::removeTransactionUid(m_transactionUid);
}

// Keys are instance UIDs and values are class UIDs; as a QMap, the requested instances are ordered
// by UID and contain no duplicates. The 1 only serves as the session in log lines.
OFCondition StorageCommitmentSCU::verificate(const QMap<QString, QString>& instances)
{
    Instances list;
    for (auto it = instances.constBegin(); it != instances.constEnd(); ++it)
        list.append(qMakePair(it.key(), it.value()));
    return verify(list, 1);
}

OFCondition StorageCommitmentSCU::verificate(const QVector<DicomObject*>& instances)
{
    Instances list;
    for (const DicomObject* object : instances) {
        // Null entries count neither as requested nor as pending.
        if (object)
            list.append(qMakePair(object->getSopInstanceUid(), object->getSopClassUid()));
    }
    return verify(list, -1);
}

OFCondition StorageCommitmentSCU::verify(const Instances& instances, long long session)
{
    const QString peerTitle = m_peer ? m_peer->aeTitle : QString();
    LOG_TRACE(LogRanks::dicomCore, -1) << "StorageCommitmentSCU: start verification";
    QElapsedTimer timer;
    timer.start();

    AssociationUser association(EXS_LittleEndianExplicit);
    // A missing peer fails here with EC_IllegalParameter before any association is tried.
    OFCondition condition =
        m_peer ? association.build(m_peer, UID_LittleEndianExplicitTransferSyntax) : EC_IllegalParameter;
    if (condition.bad()) {
        LOG_WARN(LogRanks::dicomCore, -1) << "StorageCommitmentSCU: error building association for N-Action on "
                                          << peerTitle << ". Error: " << condition.text();
        return condition;
    }
    condition = sendNActionStorageCommitRequestMessage(association, instances, session);
    if (condition.bad()) {
        LOG_WARN(LogRanks::dicomCore, -1) << "StorageCommitmentSCU: failed sending N-Action on " << peerTitle
                                          << ". Error: " << condition.text();
        return condition;
    }
    condition = receivedNActionStorageCommitResponse(association);
    if (condition.bad()) {
        LOG_WARN(LogRanks::dicomCore, -1) << "StorageCommitmentSCU: failed receving N-Action response on "
                                          << peerTitle << ". Error: " << condition.text();
        return condition;
    }
    condition = waitUntilReceivedResponse();
    LOG_TRACE(LogRanks::dicomCore, -1) << "StorageCommitmentSCU: execution time: " << timer.elapsed() << " msec. "
                                       << (condition.good() ? "Verification is successful" : "Verification is failed");
    return condition;
}

OFCondition StorageCommitmentSCU::sendNActionStorageCommitRequestMessage(const AssociationUser& association,
                                                                        const Instances& instances, long long session)
{
    LOG_TRACE(LogRanks::dicomCore, session) << "StorageCommitmentSCU: prepare N-Action request message";
    T_ASC_Association* assoc = association.getAssociation();
    DcmDataset dataSet;
    {
        // Held while the count, the UID and the pending list are set, the same state
        // receiveNEventReport reads under this lock.
        QMutexLocker locker(&m_mutex);
        // Counts every instance, even one whose item fails to insert below. Such an instance is
        // never pending, yet it raises the failed count: with 3 requested, 1 item lost and 2
        // committed, 1 is failed and the outcome is failure.
        m_requestedCount = instances.size();
        dcmGenerateUniqueIdentifier(m_transactionUid, transactionUidRoot);
        dataSet.putAndInsertString(DCM_TransactionUID, m_transactionUid);
        for (const auto& instance : instances) {
            auto item = std::make_unique<DcmItem>();
            item->putAndInsertString(DCM_ReferencedSOPClassUID, instance.second.toLatin1().constData());
            item->putAndInsertString(DCM_ReferencedSOPInstanceUID, instance.first.toLatin1().constData());
            const OFCondition inserted = dataSet.insertSequenceItem(DCM_ReferencedSOPSequence, item.get());
            if (inserted.bad()) {
                LOG_WARN(LogRanks::dicomCore, session) << "StorageCommitmentSCU: can't insert item with Instance UID "
                                                       << instance.first << " in referenced sequence. Error: "
                                                       << inserted.text();
                continue;
            }
            item.release();
            m_pendingInstances.append(instance.first);
        }
    }
    LOG_INFO(LogRanks::dicomCore, session) << "StorageCommitmentSCU: sending N-Action request with transaction UID: "
                                           << m_transactionUid;
    QV_LOG(session < 0 ? Log::DEBUG : Log::TRACE, LogRanks::dicomCore, session)
        << "StorageCommitmentSCU: number of referenced instances: " << m_requestedCount;

    T_DIMSE_Message request;
    memset(&request, 0, sizeof(request));
    request.CommandField = DIMSE_N_ACTION_RQ;
    T_DIMSE_N_ActionRQ& action = request.msg.NActionRQ;
    action.MessageID = assoc->nextMsgID;
    Dicom::copyUid(action.RequestedSOPClassUID, UID_StorageCommitmentPushModelSOPClass);
    Dicom::copyUid(action.RequestedSOPInstanceUID, UID_StorageCommitmentPushModelSOPInstance);
    action.ActionTypeID = 1;
    // 0 means the peer accepted no context for the Push Model class, and the request is not sent.
    m_presentationContextId = ASC_findAcceptedPresentationContextID(assoc, UID_StorageCommitmentPushModelSOPClass);
    const OFCondition sent = m_presentationContextId == 0
                                 ? OFCondition(DIMSE_NOVALIDPRESENTATIONCONTEXTID)
                                 : Dicom::sendMessage(assoc, m_presentationContextId, request, &dataSet);
    if (sent.bad()) {
        LOG_WARN(LogRanks::dicomCore, session) << "StorageCommitmentSCU: can't send N-Action request to "
                                               << assoc->params->DULparams.respondingAPTitle
                                               << ". Verification failed. Error: " << sent.text();
        return sent;
    }
    // Registered only once the request is out; from here on, a report under this UID reaches
    // receiveNEventReport.
    HandlerNEventReport::addTransactionUid(m_transactionUid, this);
    return sent;
}

OFCondition StorageCommitmentSCU::receivedNActionStorageCommitResponse(const AssociationUser& association)
{
    T_ASC_Association* assoc = association.getAssociation();
    OFCondition last = DIMSE_NODATAAVAILABLE;
    for (int round = 0; round < responseRounds; ++round) {
        T_DIMSE_Message response;
        DcmDataset* statusDetail = nullptr;
        T_ASC_PresentationContextID context = 0;
        // Each round waits up to responseRoundSeconds. The status detail is not used and is freed
        // at once; a timeout or any other command starts another round.
        last = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, responseRoundSeconds, &context, &response,
                                    &statusDetail);
        delete statusDetail;
        // A peer that aborts or releases ends the poll at once rather than using up the rounds.
        if (last == DUL_PEERABORTEDASSOCIATION || last == DUL_PEERREQUESTEDRELEASE)
            return last;
        if (last.bad() || response.CommandField != DIMSE_N_ACTION_RSP)
            continue;
        m_presentationContextId = context;
        const T_DIMSE_N_ActionRSP& answer = response.msg.NActionRSP;
        // Any other status, warnings included, fails the verification.
        if (answer.DimseStatus == STATUS_Success)
            return last;
        LOG_WARN(LogRanks::dicomCore, answer.MessageIDBeingRespondedTo)
            << "StorageCommitmentSCU: get failed N-Action status from" << (m_peer ? m_peer->aeTitle : QString())
            << ". DIMSE Status: " << answer.DimseStatus;
        return EC_InternalError;
    }
    // Once the rounds are used up, the last bad condition is returned, or DIMSE_NODATAAVAILABLE
    // when the last round received some other command.
    return last.bad() ? last : OFCondition(DIMSE_NODATAAVAILABLE);
}

OFCondition StorageCommitmentSCU::waitUntilReceivedResponse()
{
    // m_outcome is 0 until a report has been evaluated, 1 for failure and 2 for success. The
    // single wait ends on receiveNEventReport's wakeAll or after the configured interval in
    // milliseconds; an outcome still at 0 then fails.
    QMutexLocker locker(&m_mutex);
    // A report may already have been evaluated; the outcome decides either way.
    if (m_outcome == 0)
        m_received.wait(&m_mutex, static_cast<unsigned long>(
                                      qMax(0, RegionalPacsSettings::instance()->regionalStorComTimeInterval())));
    return m_outcome == 2 ? EC_Normal : EC_InternalError;
}

void StorageCommitmentSCU::receiveNEventReport(unsigned char presentationContextId, T_DIMSE_Message* message,
                                               DcmDataset* dataSet)
{
    // Takes ownership of the data set HandlerNEventReport released and frees it on return.
    std::unique_ptr<DcmDataset> owned(dataSet);
    QMutexLocker locker(&m_mutex);
    m_presentationContextId = presentationContextId;
    const OFCondition result = processStorageCommitInstances(message, owned.get());
    if (result.bad())
        LOG_DEBUG(LogRanks::dicomCore, -1) << "StorageCommitmentSCU: process message is failed on "
                                           << (m_peer ? m_peer->aeTitle : QString());
    // Wakes verify even when processing failed; an early return leaves m_outcome at 0, which the
    // waiter also treats as failure.
    m_received.wakeAll();
}

OFCondition StorageCommitmentSCU::processStorageCommitInstances(T_DIMSE_Message* message, DcmDataset* dataSet)
{
    const T_DIMSE_N_EventReportRQ& report = message->msg.NEventReportRQ;
    const unsigned short session = report.MessageID;
    const QString peerTitle = m_peer ? m_peer->aeTitle : QString();
    QStringList committed;
    QStringList failed;
    OFCondition result = EC_Normal;

    // Event type 2 (failures exist) must carry a Failed SOP Sequence; without it, processing ends
    // with m_outcome unchanged.
    if (report.EventTypeID == 2) {
        DcmSequenceOfItems* sequence = nullptr;
        const OFCondition found = dataSet ? dataSet->findAndGetSequence(DCM_FailedSOPSequence, sequence, OFFalse)
                                          : OFCondition(EC_IllegalCall);
        if (found.bad() || !sequence) {
            LOG_WARN(LogRanks::dicomCore, session) << "StorageCommitmentSCU: failed getting failed SOP sequence instance"
                                                   << " from " << peerTitle << ". Error: " << found.text();
            return found.bad() ? found : EC_TagNotFound;
        }
        LOG_TRACE(LogRanks::dicomCore, session) << "StorageCommitmentSCU: failed sequence has " << sequence->card()
                                                << " items";
        // Removes the failed UIDs from the pending list and collects them for the log; the count
        // it sets is replaced below.
        const OFCondition parsed = parseSequence(sequence, m_failedCount, failed, session);
        if (parsed.bad()) {
            LOG_WARN(LogRanks::dicomCore, session) << "StorageCommitmentSCU: parse failed sequence from " << peerTitle
                                                   << " is failed. Error: " << parsed.text();
            return parsed;
        }
    }
    DcmSequenceOfItems* sequence = nullptr;
    const OFCondition found = dataSet ? dataSet->findAndGetSequence(DCM_ReferencedSOPSequence, sequence, OFFalse)
                                      : OFCondition(EC_IllegalCall);
    if (found.bad() || !sequence) {
        // Only a type 1 report needs this sequence; a type 2 report without it has no committed
        // instances.
        if (report.EventTypeID == 1) {
            LOG_WARN(LogRanks::dicomCore, session) << "StorageCommitmentSCU: failed getting referenced SOP sequence "
                                                   << "instance from " << peerTitle << ". Error: " << found.text();
            return found.bad() ? found : EC_TagNotFound;
        }
        m_committedCount = 0;
    } else {
        LOG_TRACE(LogRanks::dicomCore, session) << "StorageCommitmentSCU: referenced sequence has "
                                                << sequence->card() << " items";
        result = parseSequence(sequence, m_committedCount, committed, session);
        if (result.bad())
            LOG_WARN(LogRanks::dicomCore, session) << "StorageCommitmentSCU: parse referenced sequence from "
                                                   << peerTitle << " is failed. Error: " << result.text();
    }
    // Requested UIDs that neither sequence named are listed as failed too.
    failed.append(m_pendingInstances);
    // Derived rather than read: with 5 requested and 3 referenced items, 2 are failed, whatever
    // the Failed SOP Sequence held.
    m_failedCount = m_requestedCount - m_committedCount;
    LOG_TRACE(LogRanks::dicomCore, session) << "StorageCommitmentSCU: committed images (" << m_committedCount << "/"
                                            << m_requestedCount << "): " << committed.join(QStringLiteral(", "));
    LOG_TRACE(LogRanks::dicomCore, session) << "StorageCommitmentSCU: failed images (" << m_failedCount << "/"
                                            << m_requestedCount << "): " << failed.join(QStringLiteral(", "));
    // Success needs every requested instance named as committed and none
    // pending or failed, whatever the counts say.
    const bool allCommitted = report.EventTypeID == 1 && m_failedCount == 0 && m_pendingInstances.isEmpty();
    // A bad parse result, a type 2 report or any instance left unnamed gives failure; a type 1
    // report that names 3 of 3 requested gives 2.
    m_outcome = result.bad() ? 1 : (allCommitted ? 2 : 1);
    return result;
}

OFCondition StorageCommitmentSCU::parseSequence(DcmSequenceOfItems*& sequence, int& count, QStringList& uids,
                                                unsigned short session)
{
    // The count is the item total, items without a readable UID included.
    count = int(sequence->card());
    OFCondition result = EC_Normal;
    const QString peerTitle = m_peer ? m_peer->aeTitle : QString();
    for (unsigned long i = 0; i < sequence->card(); ++i) {
        DcmItem* item = sequence->getItem(i);
        const char* uid = nullptr;
        result = item ? item->findAndGetString(DCM_ReferencedSOPInstanceUID, uid, OFFalse) : EC_IllegalCall;
        if (result.bad() || !uid) {
            if (result.good())
                result = EC_TagNotFound;
            LOG_WARN(LogRanks::dicomCore, session) << "StorageCommitmentSCU: failed getting referenced SOP instance"
                                                   << " from " << peerTitle << ". Error: " << result.text();
            continue;
        }
        const QString instance = QString::fromLatin1(uid);
        // Removes a single occurrence, so a UID requested twice needs two mentions to leave the
        // pending list; a UID that was never requested is only collected.
        m_pendingInstances.removeOne(instance);
        uids.append(instance);
        OFString reason;
        // A Failure Reason is only logged; it changes neither the count nor the outcome.
        if (item->findAndGetOFString(DCM_FailureReason, reason).good())
            LOG_WARN(LogRanks::dicomCore, session) << "StorageCommitmentSCU: instance with UID " << instance << " from "
                                                   << peerTitle << " has a failure reason: " << reason.c_str();
    }
    return result;
}
