/*
 * Routes incoming N-EVENT-REPORTs to the StorageCommitmentSCU registered under the report's
 * Transaction UID, provided the calling title matches the requester's peer and, where that peer's
 * address is numeric, so does the caller's address. Requesters register once their N-ACTION is out
 * and deregister in their destructor. handle looks the requester up under m_lock and hands the
 * data set over while still holding the lock. Every early return answers with a processing failure
 * through a guard; only a handed-over report is answered with success.
 */
#include "dicom/commitment/HandlerNEventReport.h"

#include "core/FunctionGuard.h"
#include "core/Log.h"
#include "dicom/commitment/StorageCommitmentSCU.h"
#include "dicom/net/NServiceMessages.h"
#include "dicom/net/RequestMiddleware.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <QHostAddress>

#include <memory>

QHash<QString, StorageCommitmentSCU*> HandlerNEventReport::m_transactionsUids;
QMutex HandlerNEventReport::m_lock;

namespace {

// The status sent for every refused report: data set not received, no UID, unknown transaction or
// wrong peer.
constexpr unsigned short processingFailure = 0x0110;

// A report counts only when it comes from the AE title the request went to
// and, where that peer is configured by numeric address, from that address.
bool isFromPeer(const AETitle& peer, const Dicom::CallingPeer& caller)
{
    if (caller.aeTitle != peer.aeTitle)
        return false;
    // A host name does not parse as an address and leaves the QHostAddress null, so only the title
    // is checked; TolerantConversion lets an IPv4-mapped IPv6 caller equal an IPv4 configuration.
    const QHostAddress configured(peer.address);
    return configured.isNull() || QHostAddress(caller.host).isEqual(configured, QHostAddress::TolerantConversion);
}

} // namespace

OFCondition HandlerNEventReport::sendNEventResponseMessage(T_ASC_Association* association,
                                                           unsigned char presentationContextId,
                                                           unsigned short messageId, unsigned short status)
{
    T_DIMSE_Message response =
        Dicom::nServiceResponse(DIMSE_N_EVENT_REPORT_RSP, messageId, QString(), QString(), status);
    return Dicom::sendMessage(association, presentationContextId, response, nullptr);
}

OFCondition HandlerNEventReport::handle(T_ASC_Association* association, T_DIMSE_Message* message,
                                        unsigned char presentationContextId, int connectionNumber)
{
    const unsigned short messageId = message->msg.NEventReportRQ.MessageID;
    // Fires on any return before neutralize, a failed receive included, so each early return sends
    // processing failure for this request's message ID.
    FunctionGuard refuse([&] {
        sendNEventResponseMessage(association, presentationContextId, messageId, processingFailure);
    });

    std::unique_ptr<DcmDataset> dataSet;
    const OFCondition received = Dicom::receiveDataSet(association, dataSet);
    if (received.bad()) {
        LOG_ERROR(LogRanks::storeService, connectionNumber) << "N-Event-Report: cannot receive data set";
        return received;
    }
    const char* uid = nullptr;
    const OFCondition read = dataSet->findAndGetString(DCM_TransactionUID, uid, OFFalse);
    if (read.bad() || !uid || !*uid) {
        LOG_WARN(LogRanks::dicomCore, connectionNumber)
            << "N-Event-Report: failed receive N-Event-Report transaction UID from" << ". Error: " << read.text();
        // A present but empty UID leaves a good condition, so a distinct error is returned
        // instead.
        return read.bad() ? read : EC_IllegalParameter;
    }
    const QString transactionUid = QString::fromLatin1(uid);
    LOG_DEBUG(LogRanks::storeService, connectionNumber) << "Received N-Event-Report with transaction UID: "
                                                        << transactionUid;
    const Dicom::CallingPeer caller = Dicom::callingPeer(association);
    {
        QMutexLocker locker(&m_lock);
        // An unknown UID covers reports for requesters that were already destroyed and removed
        // themselves.
        StorageCommitmentSCU* requester = m_transactionsUids.value(transactionUid, nullptr);
        if (!requester) {
            LOG_WARN(LogRanks::storeService, connectionNumber)
                << "Received and sended transaction UID's is not equal. Error: " << OFCondition(EC_Normal).text();
            return EC_InternalError;
        }
        if (!requester->peer() || !isFromPeer(*requester->peer(), caller)) {
            LOG_WARN(LogRanks::storeService, connectionNumber)
                << "N-Event-Report: transaction UID " << transactionUid << " was not requested from "
                << caller.aeTitle << " (" << caller.host << "); the report is refused";
            return EC_InternalError;
        }
        // The requester takes ownership of the data set and evaluates it under m_lock, so its
        // destructor's removeTransactionUid waits until the evaluation ends.
        requester->receiveNEventReport(presentationContextId, message, dataSet.release());
    }
    // The report was handed over, so the success answer replaces the failure the guard would send;
    // a failed send is only logged and returned.
    refuse.neutralize();
    const OFCondition sent =
        sendNEventResponseMessage(association, presentationContextId, messageId, STATUS_Success);
    if (sent.bad())
        LOG_WARN(LogRanks::storeService, connectionNumber) << "Sending N-Event-Report failed. Error: " << sent.text();
    return sent;
}

// Takes the 65-byte buffer a generated UID was written into; registering the same UID again
// replaces the earlier requester.
void HandlerNEventReport::addTransactionUid(const char (&transactionUid)[65], StorageCommitmentSCU* requester)
{
    QMutexLocker locker(&m_lock);
    m_transactionsUids.insert(QString::fromLatin1(transactionUid), requester);
}

void HandlerNEventReport::removeTransactionUid(const char (&transactionUid)[65])
{
    // Removing a UID that was never registered, for example after a failed N-ACTION send, only
    // changes the trace line.
    const QString uid = QString::fromLatin1(transactionUid);
    bool removed = false;
    {
        QMutexLocker locker(&m_lock);
        removed = m_transactionsUids.remove(uid) > 0;
    }
    LOG_TRACE(LogRanks::storeService, -1) << "HandlerNEventReport: transaction UID " << uid
                                          << (removed ? " successfuly removed" : " is not exist");
}
