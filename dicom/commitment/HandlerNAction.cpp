#include "dicom/commitment/HandlerNAction.h"

#include "core/Log.h"
#include "core/Profiler.h"
#include "database/DAOFacade.h"
#include "dicom/net/AETitlesCache.h"
#include "dicom/net/AssociationUser.h"
#include "dicom/net/NServiceMessages.h"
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

// Failure Reason of an instance the archive does not hold: the performer
// could not take it into its keeping.
constexpr Uint16 notCommittedReason = 0x0110;
// How long the requester may take to answer the report.
constexpr int reportResponseTimeoutSeconds = 60;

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

    // The request is acknowledged before anything is checked; the outcome
    // travels in the report.
    T_DIMSE_Message response = Dicom::nServiceResponse(
        DIMSE_N_ACTION_RSP, request.MessageID, QString::fromLatin1(request.RequestedSOPClassUID),
        QString::fromLatin1(request.RequestedSOPInstanceUID), STATUS_Success, request.ActionTypeID);
    condition = Dicom::sendMessage(association, presentationContextId, response, nullptr);
    if (condition.bad()) {
        LOG_ERROR(LogRanks::storeService, connectionNumber) << "N-Action: cannot send response: " << condition.text();
        return condition;
    }

    DcmElement* transactionElement = nullptr;
    if (dataSet->findAndGetElement(DCM_TransactionUID, transactionElement, OFFalse).bad() || !transactionElement) {
        LOG_ERROR(LogRanks::storeService, connectionNumber) << "N-Action: do not have transaction UID";
        return EC_IllegalParameter;
    }
    OFString transactionUid;
    if (transactionElement->getOFStringArray(transactionUid).bad() || transactionUid.empty()) {
        LOG_ERROR(LogRanks::storeService, connectionNumber) << "N-Action: cannot find transaction UID";
        return EC_IllegalParameter;
    }
    DcmSequenceOfItems* referenced = nullptr;
    condition = dataSet->findAndGetSequence(DCM_ReferencedSOPSequence, referenced, OFFalse);
    if (condition.bad() || !referenced) {
        if (condition.good())
            condition = EC_TagNotFound;
        LOG_ERROR(LogRanks::storeService, connectionNumber)
            << "N-Action: request doesn't have sequence with referenced UID instances. "
            << "Error " << condition.text();
        return condition;
    }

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

    T_ASC_Parameters* parameters = association->params;
    const QString callingTitle = QString::fromLatin1(parameters->DULparams.callingAPTitle).trimmed();

    dataSet->clear();
    dataSet->putAndInsertString(DCM_TransactionUID, transactionUid.c_str());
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
                               && !RefusedInstances::wasRefused(callingTitle, uid);
        auto item = std::make_unique<DcmItem>();
        if (committed) {
            addReference(*item, uid, found.value()->getSopClassUid());
        } else {
            addReference(*item, uid, classes.at(i));
            item->putAndInsertUint16(DCM_FailureReason, notCommittedReason);
            LOG_DEBUG(LogRanks::storeService, connectionNumber) << "N-Action: failed sop instance: " << uid;
            failures = true;
        }
        const DcmTagKey sequence = committed ? DCM_ReferencedSOPSequence : DCM_FailedSOPSequence;
        const OFCondition inserted = dataSet->insertSequenceItem(sequence, item.get());
        if (inserted.bad()) {
            LOG_WARN(LogRanks::storeService, connectionNumber)
                << "N-Action: can't insert referenced item with Instance UID: " << uid
                << ". Error: " << inserted.text();
            continue;
        }
        item.release();
        LOG_TRACE(LogRanks::storeService, connectionNumber) << "N-Action: referenced Instance UID: " << uid;
    }

    const QSharedPointer<AETitle> requester = AETitlesCache::getInstance()->findAETitle(callingTitle, DICOM_PEER);
    if (!requester) {
        LOG_ERROR(LogRanks::storeService, connectionNumber) << "N-Action: Can't find AETitle: " << callingTitle;
        return EC_InternalError;
    }
    AssociationUser user(EXS_LittleEndianExplicit);
    condition = user.build(requester.data(), UID_LittleEndianExplicitTransferSyntax);
    if (condition.bad()) {
        LOG_ERROR(LogRanks::storeService, connectionNumber)
            << "N-Action: cannot build association for N-EventReport-RQ to AETitle: " << callingTitle
            << ". Error: " << condition.text();
        return condition;
    }
    T_ASC_Association* reportAssociation = user.getAssociation();

    T_DIMSE_Message report;
    memset(&report, 0, sizeof(report));
    report.CommandField = DIMSE_N_EVENT_REPORT_RQ;
    T_DIMSE_N_EventReportRQ& event = report.msg.NEventReportRQ;
    event.MessageID = reportAssociation->nextMsgID;
    Dicom::copyUid(event.AffectedSOPClassUID, request.RequestedSOPClassUID);
    Dicom::copyUid(event.AffectedSOPInstanceUID, request.RequestedSOPInstanceUID);
    event.EventTypeID = failures ? 2 : 1;
    const T_ASC_PresentationContextID reportContext =
        ASC_findAcceptedPresentationContextID(reportAssociation, request.RequestedSOPClassUID);
    if (reportContext == 0) {
        LOG_ERROR(LogRanks::storeService, connectionNumber)
            << "N-Action: Cannot find presentation context for SOP Class: " << request.RequestedSOPClassUID;
        return EC_IllegalParameter;
    }
    condition = Dicom::sendMessage(reportAssociation, reportContext, report, dataSet.get());
    if (condition.bad()) {
        LOG_ERROR(LogRanks::storeService, connectionNumber)
            << "N-Action: cannot send N-EventReport-RQ message: " << condition.text();
        return condition;
    }
    T_ASC_PresentationContextID responseContext = 0;
    T_DIMSE_Message reportResponse;
    DcmDataset* statusDetail = nullptr;
    condition = DIMSE_receiveCommand(reportAssociation, DIMSE_NONBLOCKING, reportResponseTimeoutSeconds,
                                     &responseContext, &reportResponse, &statusDetail);
    delete statusDetail;
    if (condition.bad())
        LOG_ERROR(LogRanks::storeService, connectionNumber)
            << "N-Action: cannot receive N-Event-Report response: " << condition.text();
    return condition;
}
