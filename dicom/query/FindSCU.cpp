/*
 * Sends Study Root C-FIND questions to another archive and turns its answers into Study, Series
 * and DicomObject records. buildQuery makes the identifier for a level. find opens an association,
 * runs the exchange with findSCUCallback as the per-answer callback and then releases the
 * association. The callback dispatches on FindCallbackData::level to one of the fill functions,
 * which read the answer through AnswerReader and append new records to the data's lists. The
 * caller must set data->level before find, since neither find sets it.
 */
#include "dicom/query/FindSCU.h"

#include "core/Log.h"
#include "core/TextCodecCreator.h"
#include "dicom/dataset/DicomTextCodec.h"
#include "dicom/net/AssociationUser.h"
#include "dicom/net/NServiceMessages.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>

#include <memory>

namespace {

// The character set every built query declares, and the fallback for answers that declare none.
const char* const kUtf8CharacterSet = "ISO_IR 192";

// The raw bytes of one element. `held` tells whether the answer has the
// element at all; the result is empty for an empty value.
QByteArray rawValue(DcmDataset* answer, const DcmTagKey& tag, bool& held)
{
    DcmElement* element = nullptr;
    // The search stays at the top level of the answer; an element found only inside a sequence
    // does not count as held.
    held = answer->findAndGetElement(tag, element, OFFalse).good() && element;
    char* text = nullptr;
    if (!held || element->getString(text).bad() || !text)
        return QByteArray();
    // The value is taken with the element's length rather than up to the first NUL. Trailing NUL
    // padding and then surrounding whitespace are removed, so "1.2.3\0" reads as "1.2.3".
    QByteArray bytes(text, int(element->getLength()));
    while (bytes.endsWith('\0'))
        bytes.chop(1);
    return bytes.trimmed();
}

// How an answer's texts are read: through its character set, as UTF-8 or as
// Latin-1.
class AnswerReader
{
public:
    explicit AnswerReader(DcmDataset* answer)
        : m_answer(answer)
    {
        const char* characterSet = nullptr;
        // An answer without Specific Character Set, or with an empty one, is read as UTF-8.
        if (answer->findAndGetString(DCM_SpecificCharacterSet, characterSet, OFFalse).bad() || !characterSet
            || !*characterSet)
            characterSet = kUtf8CharacterSet;
        m_converter = TextCodecCreator::converterForCharacterSet(characterSet);
    }

    // True even for an element with an empty value, unlike present().
    bool holds(const DcmTagKey& tag) const
    {
        bool held = false;
        rawValue(m_answer, tag, held);
        return held;
    }
    // Present: held with a non-empty value.
    bool present(const DcmTagKey& tag) const
    {
        bool held = false;
        return !rawValue(m_answer, tag, held).isEmpty();
    }
    // Decodes through the converter chosen from the answer's character set; used for names, IDs
    // and descriptions that may hold non-ASCII text.
    QString converted(const DcmTagKey& tag) const
    {
        bool held = false;
        const QByteArray bytes = rawValue(m_answer, tag, held);
        return DicomTextCodec::convertTagValueToUnicode(bytes.constData(), m_converter, "");
    }
    QString utf8(const DcmTagKey& tag) const
    {
        bool held = false;
        return QString::fromUtf8(rawValue(m_answer, tag, held));
    }
    QString latin1(const DcmTagKey& tag) const
    {
        bool held = false;
        return QString::fromLatin1(rawValue(m_answer, tag, held));
    }
    // Anything that does not parse as an integer reads as 0: " 12 " gives 12, while "12a" or an
    // absent element gives 0.
    int convertedNumber(const DcmTagKey& tag) const
    {
        bool ok = false;
        const int value = converted(tag).trimmed().toInt(&ok);
        return ok ? value : 0;
    }

private:
    DcmDataset* m_answer;
    QString m_converter;
};

// With replace set, an element already in the query is emptied, which turns it into a return key.
void putEmpty(DcmDataset& query, const DcmTagKey& tag)
{
    query.insertEmptyElement(tag, OFTrue);
}

void putUid(DcmDataset& query, const DcmTagKey& tag, const QString& uid)
{
    query.putAndInsertString(tag, uid.toLocal8Bit().constData());
}

} // namespace

FindSCU::FindSCU(const AETitle* target)
    : m_target(target)
{
}

// The caller owns the returned data set.
DcmDataset* FindSCU::buildQuery(QueryRetrieveLevels level, const QString& studyUid, const QString& seriesUid)
{
    auto query = std::make_unique<DcmDataset>();
    // Every question declares UTF-8; answers are still decoded by the character set they declare
    // themselves (see AnswerReader).
    query->putAndInsertString(DCM_SpecificCharacterSet, kUtf8CharacterSet);
    switch (level) {
    case ImageLevel:
        // At IMAGE level each UID narrows the search only when one is given.
        if (!studyUid.isEmpty())
            putUid(*query, DCM_StudyInstanceUID, studyUid);
        if (!seriesUid.isEmpty())
            putUid(*query, DCM_SeriesInstanceUID, seriesUid);
        query->putAndInsertString(DCM_QueryRetrieveLevel, "IMAGE");
        for (const DcmTagKey& tag : {DCM_SOPInstanceUID, DCM_SOPClassUID, DCM_TransferSyntaxUID, DCM_ContentDate,
                                     DCM_ContentTime, DCM_InstanceNumber})
            putEmpty(*query, tag);
        break;
    case SeriesLevel:
        // At SERIES level the study UID is put even when empty, which gives an element with an
        // empty value.
        putUid(*query, DCM_StudyInstanceUID, studyUid);
        query->putAndInsertString(DCM_QueryRetrieveLevel, "SERIES");
        for (const DcmTagKey& tag : {DCM_SeriesInstanceUID, DCM_SeriesDescription, DCM_SeriesDate, DCM_SeriesTime,
                                     DCM_SeriesNumber, DCM_Modality, DCM_BodyPartExamined,
                                     DCM_NumberOfSeriesRelatedInstances})
            putEmpty(*query, tag);
        break;
    case PatientLevel:
    // A PATIENT-level request is asked at STUDY level, so the upstream answers come back as
    // studies.
    case StudyLevel:
        // Matching on the study UID when one is given; an empty one asks for
        // every study.
        if (!studyUid.isEmpty())
            putUid(*query, DCM_StudyInstanceUID, studyUid);
        query->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
        for (const DcmTagKey& tag :
             {DCM_StudyInstanceUID, DCM_PatientName, DCM_PatientID, DCM_PatientSex, DCM_PatientBirthDate,
              DCM_PatientAge, DCM_ModalitiesInStudy, DCM_StudyDate, DCM_StudyTime, DCM_StudyDescription,
              DCM_InstitutionName, DCM_AccessionNumber, DCM_NumberOfStudyRelatedInstances, DCM_BodyPartExamined}) {
            // putEmpty replaces, so an empty Study Instance UID would wipe the UID just put. The
            // key is skipped then, and the UID stays a matching key.
            if (!(tag == DCM_StudyInstanceUID && !studyUid.isEmpty()))
                putEmpty(*query, tag);
        }
        break;
    default:
        // An unknown level gives no question; find() turns the null into EC_IllegalParameter.
        return nullptr;
    }
    return query.release();
}

OFCondition FindSCU::find(QueryRetrieveLevels level, const QString& studyUid, const QString& seriesUid,
                          FindCallbackData* data)
{
    // The unique_ptr owns the built question and frees it after the exchange.
    std::unique_ptr<DcmDataset> query(buildQuery(level, studyUid, seriesUid));
    if (!query) {
        LOG_DEBUG(LogRanks::dicomCore, -1) << "FindSCU: Unknown query retrieve level";
        return EC_IllegalParameter;
    }
    return find(query.get(), data);
}

OFCondition FindSCU::find(DcmDataset* query, FindCallbackData* data)
{
    const QString title = m_target ? m_target->aeTitle : QString();
    LOG_DEBUG(LogRanks::dicomCore, -1) << "FindSCU: sending request to " << title;

    AssociationUser association(EXS_LittleEndianImplicit);
    // A null target never tries an association: the condition is EC_IllegalParameter and the same
    // clean-up and warning path runs.
    OFCondition condition =
        m_target ? association.build(m_target, UID_LittleEndianExplicitTransferSyntax) : EC_IllegalParameter;
    if (condition.bad()) {
        LOG_WARN(LogRanks::dicomCore, -1) << "FindSCU: error building association for CFind on " << title
                                          << ". Error: " << condition.text();
        // The association is destroyed on this exit too, even though building it failed.
        association.destroy();
        return condition;
    }

    T_ASC_Association* assoc = association.getAssociation();
    T_DIMSE_C_FindRQ request;
    // Zeroed so every field not set below holds zero.
    memset(&request, 0, sizeof(request));
    // Uses the association's next message ID.
    request.MessageID = assoc->nextMsgID;
    Dicom::copyUid(request.AffectedSOPClassUID, UID_FINDStudyRootQueryRetrieveInformationModel);
    request.Priority = DIMSE_PRIORITY_LOW;
    request.DataSetType = DIMSE_DATASET_PRESENT;

    if (Log::level() <= Log::TRACE) {
        OFString text;
        DIMSE_dumpMessage(text, request, DIMSE_OUTGOING, query);
        LOG_TRACE(LogRanks::dicomCore, -1) << "C-FIND SCU RQ:\n" << text.c_str();
    }

    T_DIMSE_C_FindRSP response;
    memset(&response, 0, sizeof(response));
    DcmDataset* statusDetail = nullptr;
    DcmDataset* finalDataSet = nullptr;
    const T_ASC_PresentationContextID presentationContext =
        ASC_findAcceptedPresentationContextID(assoc, UID_FINDStudyRootQueryRetrieveInformationModel);
    // 0 means the archive accepted no presentation context for the Study Root FIND model. The
    // exchange is then skipped with DIMSE_NOVALIDPRESENTATIONCONTEXTID.
    if (presentationContext == 0) {
        condition = DIMSE_NOVALIDPRESENTATIONCONTEXTID;
    } else {
        // The toolkit counts the answers here; the count is not read afterwards.
        int responseCount = 0;
        // Each answer must come within the limit: a silent upstream archive
        // must not hold the asking association for ever.
        condition = DIMSE_findUser(assoc, presentationContext, &request, query, responseCount, &findSCUCallback, data,
                                   DIMSE_NONBLOCKING, answerTimeoutSeconds, &response, &statusDetail);
    }
    // A data set that comes with the final response is read off the association and then
    // discarded. A failure to read it makes the whole find bad.
    if (condition.good() && response.DataSetType == DIMSE_DATASET_PRESENT) {
        T_ASC_PresentationContextID dataSetContext = presentationContext;
        condition = DIMSE_receiveDataSetInMemory(assoc, DIMSE_NONBLOCKING, answerTimeoutSeconds, &dataSetContext,
                                                 &finalDataSet, nullptr, nullptr);
        if (condition.bad())
            LOG_WARN(LogRanks::dicomCore, -1) << "FindSCU: receiving dataset failed: " << condition.text();
    }
    if (Log::level() <= Log::TRACE) {
        OFString text;
        DIMSE_dumpMessage(text, response, DIMSE_INCOMING, finalDataSet);
        LOG_TRACE(LogRanks::dicomCore, -1) << "C-FIND SCU RSP:\n" << text.c_str();
    }

    // The association is released before the status is judged, so a failed status leaves no
    // association open.
    association.destroy();
    // Either may still be null, which delete accepts.
    delete statusDetail;
    delete finalDataSet;

    // A non-Success final status is only logged: the returned condition stays good, and the
    // answers already recorded stay in the data.
    if (condition.bad() || response.DimseStatus != STATUS_Success) {
        LOG_WARN(LogRanks::dicomCore, -1) << "FindSCU: searching failed. Error: " << condition.text()
                                          << ". Status: " << response.DimseStatus;
    } else {
        LOG_DEBUG(LogRanks::dicomCore, -1) << "FindSCU: search succesfull";
    }
    return condition;
}

// Called by the toolkit once per pending answer, with the FindCallbackData that was passed to
// DIMSE_findUser.
void findSCUCallback(void* callbackData, T_DIMSE_C_FindRQ* /*request*/, int /*responseCount*/,
                     T_DIMSE_C_FindRSP* response, DcmDataset* responseIdentifiers)
{
    if (Log::level() <= Log::TRACE) {
        OFString text;
        DIMSE_dumpMessage(text, *response, DIMSE_INCOMING, responseIdentifiers);
        LOG_TRACE(LogRanks::dicomCore, -1) << "FindSCU: SCU callback response:\n" << text.c_str();
    }
    auto* data = static_cast<FindCallbackData*>(callbackData);
    // A missing data object or an answer without identifiers records nothing.
    if (!data || !responseIdentifiers)
        return;
    switch (data->level) {
    case ImageLevel:
        fillImagesResponse(data, responseIdentifiers);
        break;
    case SeriesLevel:
        fillSeriesResponse(data, responseIdentifiers);
        break;
    case PatientLevel:
    // PATIENT and STUDY both record studies, matching the STUDY-level question buildQuery sends
    // for either.
    case StudyLevel:
        fillStudyResponse(data, responseIdentifiers);
        break;
    // An unknown level, such as the UnknownLevel a fresh FindCallbackData starts with, records
    // nothing and only warns.
    default:
        LOG_WARN(LogRanks::dicomCore, -1) << "FindSCU: unknown search level";
        break;
    }
}

void fillStudyResponse(FindCallbackData* data, DcmDataset* answer)
{
    // The reader picks its converter once, from this answer's Specific Character Set.
    const AnswerReader read(answer);
    // An answer that holds the study UID, even with an empty value, is recorded; only one without
    // the element is skipped.
    if (!read.holds(DCM_StudyInstanceUID))
        return;
    // Studies are not checked for duplicates here, so an archive that answers the same study twice
    // yields two records.
    auto* study = new Study;
    study->setStudyInstanceUid(read.converted(DCM_StudyInstanceUID));
    if (read.present(DCM_PatientID))
        study->setPatientId(read.converted(DCM_PatientID));
    if (read.present(DCM_PatientName))
        study->setPatientName(read.converted(DCM_PatientName));
    // Coded values and dates are read as UTF-8 and the accession number as Latin-1; names, IDs and
    // descriptions go through the answer's character set.
    if (read.present(DCM_PatientSex))
        study->setPatientSex(read.utf8(DCM_PatientSex));
    if (read.present(DCM_PatientBirthDate))
        study->setPatientBirthDate(read.utf8(DCM_PatientBirthDate));
    if (read.present(DCM_AccessionNumber))
        study->setAccessionNumber(read.latin1(DCM_AccessionNumber));
    if (read.present(DCM_ModalitiesInStudy))
        study->setModalities(read.utf8(DCM_ModalitiesInStudy));
    if (read.present(DCM_StudyDate))
        study->setStudyDate(read.utf8(DCM_StudyDate));
    if (read.present(DCM_StudyTime))
        study->setStudyTime(read.utf8(DCM_StudyTime));
    if (read.present(DCM_StudyDescription))
        study->setStudyDescription(read.converted(DCM_StudyDescription));
    if (read.present(DCM_NumberOfStudyRelatedInstances))
        study->setInstanceCount(read.convertedNumber(DCM_NumberOfStudyRelatedInstances));
    // The data now owns the study and frees it in its destructor.
    data->studies.append(study);
}

void fillSeriesResponse(FindCallbackData* data, DcmDataset* answer)
{
    const AnswerReader read(answer);
    if (!read.holds(DCM_SeriesInstanceUID))
        return;
    const QString uid = read.utf8(DCM_SeriesInstanceUID);
    // A series UID that is already listed is not added again; only its instance count can grow, to
    // the larger of the two. Listed 10 and answered 12 gives 12; answered 8 keeps 10.
    for (Series* listed : qAsConst(data->series)) {
        if (listed->getSeriesInstanceUid() != uid)
            continue;
        if (read.present(DCM_NumberOfSeriesRelatedInstances)) {
            const int count = read.convertedNumber(DCM_NumberOfSeriesRelatedInstances);
            if (count > listed->getInstanceCount())
                listed->setInstanceCount(count);
        }
        return;
    }
    // Each new series gets a study of its own that carries only the study UID; the series frees
    // it, as the FindCallbackData destructor relies on.
    auto* study = new Study;
    if (read.holds(DCM_StudyInstanceUID))
        study->setStudyInstanceUid(read.converted(DCM_StudyInstanceUID));
    auto* series = new Series;
    series->setStudy(study);
    series->setSeriesInstanceUid(uid);
    if (read.present(DCM_SeriesDate))
        series->setSeriesDate(read.utf8(DCM_SeriesDate));
    if (read.present(DCM_SeriesTime))
        series->setSeriesTime(read.utf8(DCM_SeriesTime));
    if (read.present(DCM_SeriesNumber))
        series->setSeriesNumber(read.utf8(DCM_SeriesNumber));
    if (read.present(DCM_Modality))
        series->setModality(read.utf8(DCM_Modality));
    if (read.present(DCM_SeriesDescription))
        series->setSeriesDescription(read.converted(DCM_SeriesDescription));
    if (read.present(DCM_NumberOfSeriesRelatedInstances))
        series->setInstanceCount(read.convertedNumber(DCM_NumberOfSeriesRelatedInstances));
    data->series.append(series);
}

void fillImagesResponse(FindCallbackData* data, DcmDataset* answer)
{
    const AnswerReader read(answer);
    // Unlike the other levels, an instance needs a non-empty UID to be recorded.
    if (!read.present(DCM_SOPInstanceUID))
        return;
    const QString uid = read.converted(DCM_SOPInstanceUID);
    // A repeated SOP Instance UID is dropped whole, and the first answer's record stays.
    for (const DicomObject* listed : qAsConst(data->objects)) {
        if (listed->getSopInstanceUid() == uid)
            return;
    }
    // A fresh study and series for each instance carry the parent UIDs; the instance frees both.
    auto* study = new Study;
    if (read.present(DCM_StudyInstanceUID))
        study->setStudyInstanceUid(read.converted(DCM_StudyInstanceUID));
    auto* series = new Series;
    series->setStudy(study);
    if (read.present(DCM_SeriesInstanceUID))
        series->setSeriesInstanceUid(read.converted(DCM_SeriesInstanceUID));
    auto* object = new DicomObject;
    object->setSeries(series);
    object->setSopInstanceUid(uid);
    // An answer without an Instance Number records "0".
    object->setInstanceNumber(read.present(DCM_InstanceNumber) ? read.utf8(DCM_InstanceNumber)
                                                                : QStringLiteral("0"));
    if (read.present(DCM_ContentDate))
        object->setContentDate(read.utf8(DCM_ContentDate));
    if (read.present(DCM_ContentTime))
        object->setContentTime(read.utf8(DCM_ContentTime));
    if (read.present(DCM_SOPClassUID))
        object->setSopClassUid(read.utf8(DCM_SOPClassUID));
    if (read.present(DCM_TransferSyntaxUID))
        object->setTransferSyntaxUid(read.utf8(DCM_TransferSyntaxUID));
    data->objects.append(object);
}
