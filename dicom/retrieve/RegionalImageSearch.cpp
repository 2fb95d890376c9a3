/*
 * Lists the instances that the upstream archive holds for a study or series with one C-FIND at
 * IMAGE level. find() opens an association and builds the query identifier. DIMSE_findUser then
 * calls collectAnswer() for each pending answer, which turns the answer's SOP Instance and SOP
 * Class UIDs into a new DicomObject appended to the caller's vector. A final status other than
 * success fails the call like any broken exchange and aborts the association; records appended
 * before that stay in the vector.
 */
#include "dicom/retrieve/RegionalImageSearch.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "dicom/net/AssociationUser.h"
#include "dicom/retrieve/RetrieveWait.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

namespace {

QString stringOf(DcmDataset* dataset, const DcmTagKey& tag)
{
    OFString value;
    // A null answer or a missing attribute gives an empty string rather than an error, so the
    // record is still appended.
    if (!dataset || dataset->findAndGetOFString(tag, value).bad())
        return QString();
    return QString::fromLatin1(value.c_str()).trimmed();
}

void collectAnswer(void* callbackData, T_DIMSE_C_FindRQ* /*request*/, int /*responseCount*/,
                   T_DIMSE_C_FindRSP* /*response*/, DcmDataset* answer)
{
    auto* found = static_cast<QVector<DicomObject*>*>(callbackData);
    // One record per answer, allocated here; the vector's owner must delete them.
    auto* object = new DicomObject;
    object->setSopInstanceUid(stringOf(answer, DCM_SOPInstanceUID));
    object->setSopClassUid(stringOf(answer, DCM_SOPClassUID));
    found->append(object);
}

} // namespace

OFCondition RegionalImageSearch::find(const AETitle& regionalPacs, const QString& studyUid, const QString& seriesUid,
                                      QVector<DicomObject*>& found)
{
    AssociationUser association(EXS_LittleEndianExplicit);
    OFCondition condition = association.build(&regionalPacs, UID_LittleEndianExplicitTransferSyntax);
    if (condition.bad())
        return condition;

    const T_ASC_PresentationContextID contextId =
        ASC_findAcceptedPresentationContextID(association.getAssociation(), UID_FINDStudyRootQueryRetrieveInformationModel);
    // Zero means the archive accepted no context for Study Root find.
    if (contextId == 0)
        return DIMSE_NOVALIDPRESENTATIONCONTEXTID;

    DcmDataset identifier;
    identifier.putAndInsertString(DCM_QueryRetrieveLevel, "IMAGE");
    identifier.putAndInsertString(DCM_StudyInstanceUID, studyUid.toLatin1().constData());
    // An empty seriesUid goes in as an empty value, which matches every series, so the search
    // covers the whole study.
    identifier.putAndInsertString(DCM_SeriesInstanceUID, seriesUid.toLatin1().constData());
    // Empty return keys: the archive fills them in each answer for collectAnswer to read.
    identifier.putAndInsertString(DCM_SOPInstanceUID, "");
    identifier.putAndInsertString(DCM_SOPClassUID, "");

    T_DIMSE_C_FindRQ request = {};
    request.MessageID = association.getAssociation()->nextMsgID++;
    OFStandard::strlcpy(request.AffectedSOPClassUID, UID_FINDStudyRootQueryRetrieveInformationModel,
                        sizeof(request.AffectedSOPClassUID));
    request.Priority = DIMSE_PRIORITY_MEDIUM;
    request.DataSetType = DIMSE_DATASET_PRESENT;

    T_DIMSE_C_FindRSP response = {};
    DcmDataset* statusDetail = nullptr;
    int responseCount = 0;
    // Each answer of the upstream archive must come within the wait: a silent
    // archive must not hold the requester's association for ever.
    condition = DIMSE_findUser(association.getAssociation(), contextId, &request, &identifier, responseCount,
                               &collectAnswer, &found, DIMSE_NONBLOCKING, retrieveWaitSeconds(), &response,
                               &statusDetail);
    delete statusDetail;
    // An exchange that went well can still end in a status other than success; it becomes an error
    // whose text gives the status as four lowercase hex digits, e.g. 1 as 0x0001.
    if (condition.good() && response.DimseStatus != STATUS_Success)
        condition = makeOFCondition(OFM_dcmnet, DIMSEC_UNEXPECTEDRESPONSE, OF_error,
                                    QStringLiteral("the upstream archive answered the search with status 0x%1")
                                        .arg(response.DimseStatus, 4, 16, QLatin1Char('0'))
                                        .toLatin1()
                                        .constData());
    if (condition.bad())
        // A release would wait for an archive that may not answer any more.
        ASC_abortAssociation(association.getAssociation());
    return condition;
}
