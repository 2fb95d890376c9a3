#include "dicom/commitment/HandlerNAction.h"

#include "core/Log.h"
#include "core/Profiler.h"
#include "database/DAOFacade.h"
#include "dicom/commitment/ReportDelivery.h"
#include "dicom/net/AETitlesCache.h"
#include "dicom/net/NServiceMessages.h"
#include "dicom/net/RequestMiddleware.h"
#include "dicom/store/RefusedInstances.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>

#include <QElapsedTimer>
#include <QSet>

#include <memory>

namespace {

// Failure Reason of an instance the archive does not hold.
constexpr Uint16 noSuchObjectInstance = 0x0112;
constexpr DIC_US missingAttribute = 0x0120;
constexpr DIC_US missingAttributeValue = 0x0121;

void addReference(DcmItem& item, const QString& instanceUid, const QString& classUid)
{
    item.putAndInsertString(DCM_ReferencedSOPInstanceUID, instanceUid.toLatin1().constData());
    item.putAndInsertString(DCM_ReferencedSOPClassUID, classUid.toLatin1().constData());
}

} // namespace

OFCondition HandlerNAction::handle(T_ASC_Association* association, T_DIMSE_Message* message,
                                   unsigned char presentationContextId, int connectionNumber)
{
    QElapsedTimer timer;
    timer.start();
    const OFCondition condition = perform(association, message, presentationContextId, connectionNumber);
    Profiler::getInstance()->addTime(Profiler::NActionTime, timer.elapsed());
    return condition;
}

OFCondition HandlerNAction::perform(T_ASC_Association* association, T_DIMSE_Message* message,
                                    unsigned char presentationContextId, int connectionNumber)
{
    const T_DIMSE_N_ActionRQ request = message->msg.NActionRQ;
    std::unique_ptr<DcmDataset> dataSet;
    OFCondition condition = Dicom::receiveDataSet(association, dataSet);
    if (condition.bad()) {
        LOG_ERROR(LogRanks::storeService, connectionNumber) << "N-Action: cannot receive dataset. Error: "
                                                            << condition.text();
        return condition;
    }
    const auto respond = [&](DIC_US status) {
        T_DIMSE_Message response = Dicom::nServiceResponse(
            DIMSE_N_ACTION_RSP, request.MessageID, QString::fromLatin1(request.RequestedSOPClassUID),
            QString::fromLatin1(request.RequestedSOPInstanceUID), status, request.ActionTypeID);
        const OFCondition sent = Dicom::sendMessage(association, presentationContextId, response, nullptr);
        if (sent.bad())
            LOG_ERROR(LogRanks::storeService, connectionNumber) << "N-Action: cannot send response: " << sent.text();
        return sent;
    };

    // Without a Transaction UID no report could name the request: it is
    // refused, and the association goes on.
    DcmElement* transactionElement = nullptr;
    if (dataSet->findAndGetElement(DCM_TransactionUID, transactionElement, OFFalse).bad() || !transactionElement) {
        LOG_ERROR(LogRanks::storeService, connectionNumber) << "N-Action: do not have transaction UID";
        return respond(missingAttribute);
    }
    OFString transactionUid;
    if (transactionElement->getOFStringArray(transactionUid).bad() || transactionUid.empty()) {
        LOG_ERROR(LogRanks::storeService, connectionNumber) << "N-Action: cannot find transaction UID";
        return respond(missingAttributeValue);
    }

    // Without a Referenced SOP Sequence there is nothing to commit: refused
    // as a missing Transaction UID is, rather than acknowledged and never
    // reported.
    DcmSequenceOfItems* referenced = nullptr;
    condition = dataSet->findAndGetSequence(DCM_ReferencedSOPSequence, referenced, OFFalse);
    if (condition.bad() || !referenced) {
        if (condition.good())
            condition = EC_TagNotFound;
        LOG_ERROR(LogRanks::storeService, connectionNumber)
            << "N-Action: request doesn't have sequence with referenced UID instances. "
            << "Error " << condition.text();
        return respond(missingAttribute);
    }
    // An empty one names nothing to commit either: the attribute is there,
    // its value is missing.
    if (referenced->card() == 0) {
        LOG_ERROR(LogRanks::storeService, connectionNumber)
            << "N-Action: the sequence of referenced instances is empty";
        return respond(missingAttributeValue);
    }

    // The request is acknowledged before the instances are looked up; the
    // outcome travels in the report.
    condition = respond(STATUS_Success);
    if (condition.bad())
        return condition;

    QStringList instances;
    QStringList classes;
    for (unsigned long i = 0; i < referenced->card(); ++i) {
        DcmItem* item = referenced->getItem(i);
        const char* instance = nullptr;
        const char* sopClass = nullptr;
        if (!item || item->findAndGetString(DCM_ReferencedSOPInstanceUID, instance).bad() || !instance || !*instance
            || item->findAndGetString(DCM_ReferencedSOPClassUID, sopClass).bad() || !sopClass || !*sopClass)
            continue;
        instances.append(QString::fromLatin1(instance));
        classes.append(QString::fromLatin1(sopClass));
    }

    // A failed lookup leaves the map empty: every instance is then reported
    // as not committed.
    QHash<QString, QSharedPointer<DicomObject>> stored;
    DAOFacade::findDicomObjectsByUIDs(ImageLevel, instances, stored);

    const Dicom::CallingPeer peer = Dicom::callingPeer(association);
    auto report = std::make_shared<DcmDataset>();
    report->putAndInsertString(DCM_TransactionUID, transactionUid.c_str());
    bool failures = false;
    QSet<QString> reported;
    for (int i = 0; i < instances.size(); ++i) {
        const QString& uid = instances.at(i);
        if (reported.contains(uid))
            continue;
        reported.insert(uid);
        const auto found = stored.constFind(uid);
        // When this requester's store of the UID was refused because the
        // archive holds it under another series or study, the row found is
        // not the requester's instance.
        const bool committed = found != stored.constEnd() && found.value() && found.value()->getDatabaseId() != -1
                               && !RefusedInstances::wasRefused(peer.aeTitle, uid);
        auto item = std::make_unique<DcmItem>();
        if (committed) {
            addReference(*item, uid, found.value()->getSopClassUid());
        } else {
            addReference(*item, uid, classes.at(i));
            item->putAndInsertUint16(DCM_FailureReason, noSuchObjectInstance);
            LOG_DEBUG(LogRanks::storeService, connectionNumber) << "N-Action: failed sop instance: " << uid;
            failures = true;
        }
        const DcmTagKey sequence = committed ? DCM_ReferencedSOPSequence : DCM_FailedSOPSequence;
        const OFCondition inserted = report->insertSequenceItem(sequence, item.get());
        if (inserted.bad()) {
            LOG_WARN(LogRanks::storeService, connectionNumber)
                << "N-Action: can't insert referenced item with Instance UID: " << uid
                << ". Error: " << inserted.text();
            continue;
        }
        item.release();
        LOG_TRACE(LogRanks::storeService, connectionNumber) << "N-Action: referenced Instance UID: " << uid;
    }

    // One title may be configured for several hosts: the report goes to the
    // record of the host the request came from.
    const QSharedPointer<AETitle> requester =
        AETitlesCache::getInstance()->findAETitle(peer.aeTitle, peer.host, DICOM_PEER);
    if (!requester) {
        LOG_ERROR(LogRanks::storeService, connectionNumber)
            << "N-Action: Can't find AETitle: " << peer.aeTitle << " at " << peer.host;
        return EC_Normal;
    }
    ReportDelivery::Report delivery;
    delivery.requester = *requester;
    delivery.transactionUid = QString::fromLatin1(transactionUid.c_str());
    delivery.sopClass = QString::fromLatin1(request.RequestedSOPClassUID);
    delivery.sopInstance = QString::fromLatin1(request.RequestedSOPInstanceUID);
    delivery.eventTypeId = failures ? 2 : 1;
    delivery.dataSet = report;
    delivery.connectionNumber = connectionNumber;
    ReportDelivery::deliver(std::move(delivery));
    return EC_Normal;
}
