/*
 * Sends one cancel-requested event report about a UPS to the AE recorded as its performer.
 * tellPerformer looks up the performer's title and address in the worklist database and resolves
 * them to a configured peer through the AE title cache. It then copies the listed attributes of
 * the cancel request into the event information and sends the report, waiting up to answerSeconds
 * for the answer. Each failing step logs under the connection number and returns false; only a
 * report that was sent and whose status maps to no failure returns true.
 */
#include "dicom/worklist/UpsCancelNotice.h"

#include "core/Log.h"
#include "database/worklist/UWLDAO.h"
#include "dicom/net/AETitlesCache.h"
#include "dicom/net/EventReportUser.h"
#include "dicom/net/OutgoingFailure.h"
#include "dicom/worklist/UpsDataSet.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>

namespace UpsCancelNotice {

namespace {

const char* const eventSopClass = "1.2.840.10008.5.1.4.34.6.4";
// Event type ID put into the report; the receiver reads the event's meaning from it.
constexpr DIC_US cancelRequested = 2;
// Seconds the send waits for the performer's answer before it gives up.
constexpr int answerSeconds = 10;

// The attributes of a cancel request that its notice carries.
const DcmTagKey carried[] = {
    DCM_SpecificCharacterSet,
    DCM_ReasonForCancellation,
    DCM_ProcedureStepDiscontinuationReasonCodeSequence,
    DCM_ContactURI,
    DCM_ContactDisplayName,
};

} // namespace

bool tellPerformer(const QString& uid, DcmDataset& request, int connectionNumber)
{
    QString title;
    QString address;
    // A lookup that succeeds but yields an empty title is treated like a failed lookup, because a
    // report cannot be addressed without a title.
    if (!UWLDAO::findPerformingAe(uid, title, address) || title.isEmpty()) {
        LOG_ERROR(LogRanks::uwlService, connectionNumber)
            << "N-Action: no performer to tell of the cancel request for UPS with UID: " << uid;
        return false;
    }
    // The title and the address must both match a configured peer; the title alone is not enough.
    const QSharedPointer<AETitle> performer = AETitlesCache::getInstance()->findAETitle(title, address, DICOM_PEER);
    if (!performer) {
        LOG_ERROR(LogRanks::uwlService, connectionNumber)
            << "N-Action: performer " << title << " at " << address << " of UPS with UID: " << uid
            << " is not configured";
        return false;
    }

    // Filled with clones, so `request` is left as it was and `information` owns its elements. It
    // must stay alive until sendEventReport returns, because `report.information` only points at
    // it.
    DcmDataset information;
    for (const DcmTagKey& tag : carried) {
        DcmElement* element = nullptr;
        // Only top-level elements are searched (OFFalse). An attribute the request lacks is
        // skipped, so the information may be empty.
        if (request.findAndGetElement(tag, element, OFFalse).good() && element)
            information.insert(static_cast<DcmElement*>(element->clone()));
    }
    Dicom::EventReport report;
    report.abstractSyntax = QString::fromLatin1(eventSopClass);
    report.affectedSopClass = QString::fromLatin1(UpsDataSet::pushSopClass);
    report.affectedSopInstance = uid;
    report.eventTypeId = cancelRequested;
    report.information = &information;
    DIC_US status = 0;
    QString failure;
    // A bad condition means the exchange itself failed, and `failure` holds the reason; a refusal
    // arrives instead as a status in a completed exchange, checked next.
    if (Dicom::sendEventReport(*performer, report, answerSeconds, status, failure).bad()) {
        LOG_ERROR(LogRanks::uwlService, connectionNumber) << "N-Action: cannot tell performer " << title
                                                          << " of the cancel request for UPS with UID: " << uid
                                                          << ": " << failure;
        return false;
    }
    // Any status that ofStatus does not classify as None counts as a refusal, warnings included.
    if (OutgoingFailure::ofStatus(status) != OutgoingFailure::Kind::None) {
        LOG_ERROR(LogRanks::uwlService, connectionNumber)
            << "N-Action: performer " << title << " refused the cancel request notice for UPS with UID: " << uid
            << ", status " << status;
        return false;
    }
    LOG_INFO(LogRanks::uwlService, connectionNumber)
        << "N-Action: performer " << title << " told of the cancel request for UPS with UID: " << uid;
    return true;
}

} // namespace UpsCancelNotice
