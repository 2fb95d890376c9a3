/*
 * Builds QIDO-RS answer datasets from study, series and instance records, and the items of a
 * STOW-RS Failed SOP Sequence. The three putKeyIntoDataset overloads each answer one requested
 * tag. They fall through from instance to series to study, so an instance answer can carry any
 * attribute its parents know. Each fillResponseDataset writes the requested tags first, then a
 * fixed set of attributes for its level, and last lets the text codec name the character set once
 * all text is in place. fillErrorDataset is called once per failed instance and shares the
 * sequence pointer and the inserted flag with its caller across those calls.
 */
#include "dicom/dataset/DcmDatasetParser.h"

#include "database/archive/DicomObject.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"
#include "database/archive/StudyDAO.h"
#include "core/Log.h"
#include "dicom/dataset/DicomTextCodec.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <QFileInfo>

// Answer side: records into QIDO-RS results and STOW-RS failure items. The
// QIDO-RS results are UTF-8, named as such when they hold non-ASCII text.

namespace {

// Text values of the QIDO-RS answers: UTF-8, the encoding the service reads
// and writes whatever the locale.
OFCondition putText(DcmItem* item, const DcmTagKey& tag, const QString& value)
{
    // A null or empty QString gives an empty element; any earlier value of the tag is replaced,
    // which is putAndInsertString's default.
    return item->putAndInsertString(tag, value.toUtf8().constData());
}

// Decimal text for integer-string attributes such as the related counts, e.g. 12 becomes "12".
OFCondition putNumberText(DcmItem* item, const DcmTagKey& tag, int value)
{
    return item->putAndInsertString(tag, QString::number(value, 10).toLatin1().constData());
}

// The cast keeps the low 16 bits: 512 stays 512, while 70000 would be written as 4464 and -1 as
// 65535.
OFCondition putUnsigned16(DcmItem* item, const DcmTagKey& tag, int value)
{
    return item->putAndInsertUint16(tag, Uint16(value));
}

OFCondition newItem(DcmItem* container, const DcmTagKey& sequence, DcmItem*& item)
{
    item = nullptr;
    // -2 appends a new item, creating the sequence when it is missing.
    OFCondition result = container->findOrCreateSequenceItem(sequence, item, -2);
    // Makes a good result always come with a non-null item, so callers need test only the
    // condition.
    if (result.good() && !item)
        result = EC_MemoryExhausted;
    return result;
}

} // namespace

// Only stored studies (database id above zero) are queried; for others the list stays empty and
// nothing is logged. Two classes A and B give "A\B".
QString DcmDatasetParser::sopClassesInStudy(const Study& study)
{
    QStringList classes;
    if (study.getDatabaseId() > 0 && !StudyDAO::getSopClasses(study.getDatabaseId(), classes))
        LOG_ERROR(LogRanks::storeService, -1) << "reading the SOP classes of a study failed";
    return classes.join(QLatin1Char('\\'));
}

// Answers one study-level tag from the record; series and instance answers end here for the tags
// their own levels do not know.
OFCondition DcmDatasetParser::putKeyIntoDataset(const Study& study, const DcmTag& tag, DcmDataset* dataset)
{
    // Compared by group and element only, whatever else the requested tag carries.
    const DcmTagKey key(tag.getGroup(), tag.getElement());
    if (key == DCM_PatientID)
        return putText(dataset, key, study.getPatientId());
    if (key == DCM_PatientName)
        return putText(dataset, key, study.getPatientName());
    if (key == DCM_PatientSex)
        return putText(dataset, key, study.getPatientSex());
    if (key == DCM_PatientBirthDate)
        return putText(dataset, key, study.getPatientBirthDate());
    if (key == DCM_StudyInstanceUID)
        return putText(dataset, key, study.getStudyInstanceUid());
    if (key == DCM_StudyID)
        return putText(dataset, key, study.getStudyId());
    if (key == DCM_StudyDate)
        return putText(dataset, key, study.getStudyDate());
    if (key == DCM_StudyTime)
        return putText(dataset, key, study.getStudyTime());
    if (key == DCM_StudyDescription)
        return putText(dataset, key, study.getStudyDescription());
    if (key == DCM_AccessionNumber)
        return putText(dataset, key, study.getAccessionNumber());
    if (key == DCM_ModalitiesInStudy)
        return putText(dataset, key, study.getModalities());
    if (key == DCM_ReferringPhysicianName)
        return putText(dataset, key, study.getPhysicianName());
    if (key == DCM_InstitutionName)
        return putText(dataset, key, study.getInstitutionName());
    if (key == DCM_SOPClassesInStudy)
        return putText(dataset, key, sopClassesInStudy(study));
    // Every requested attribute is answered, empty when no level knows it.
    return dataset->insertEmptyElement(tag, OFTrue);
}

// Series-level tags; anything else falls through to the study, which must be set on the series.
OFCondition DcmDatasetParser::putKeyIntoDataset(const Series& series, const DcmTag& tag, DcmDataset* dataset)
{
    const DcmTagKey key(tag.getGroup(), tag.getElement());
    if (key == DCM_SeriesInstanceUID)
        return putText(dataset, key, series.getSeriesInstanceUid());
    if (key == DCM_SeriesNumber)
        return putText(dataset, key, series.getSeriesNumber());
    if (key == DCM_Modality)
        return putText(dataset, key, series.getModality());
    if (key == DCM_SeriesDescription)
        return putText(dataset, key, series.getSeriesDescription());
    if (key == DCM_SeriesDate)
        return putText(dataset, key, series.getSeriesDate());
    if (key == DCM_SeriesTime)
        return putText(dataset, key, series.getSeriesTime());
    if (key == DCM_PerformedProcedureStepStartDate)
        return putText(dataset, key, series.getPpsStartDate());
    if (key == DCM_PerformedProcedureStepStartTime)
        return putText(dataset, key, series.getPpsStartTime());
    if (key == DCM_BodyPartExamined)
        return putText(dataset, key, series.getBodyPart());
    // These two live inside Request Attributes Sequence, not at the top level; each call appends a
    // fresh item holding just the one value.
    if (key == DCM_ScheduledProcedureStepID || key == DCM_RequestedProcedureID) {
        DcmItem* item = nullptr;
        OFCondition result = newItem(dataset, DCM_RequestAttributesSequence, item);
        if (result.bad())
            return result;
        return putText(item, key,
                       key == DCM_ScheduledProcedureStepID ? series.getScheduledProcedureStepId()
                                                           : series.getRequestedProcedureId());
    }
    // Dereferences the series' study without a check, so getStudy() must not be null here.
    return putKeyIntoDataset(*series.getStudy(), tag, dataset);
}

// Instance-level tags: Rows, Columns and Bits Allocated are written as 16-bit numbers and Number
// of Frames as decimal text; the rest falls through to the series.
OFCondition DcmDatasetParser::putKeyIntoDataset(const DicomObject& object, const DcmTag& tag, DcmDataset* dataset)
{
    const DcmTagKey key(tag.getGroup(), tag.getElement());
    if (key == DCM_SOPInstanceUID)
        return putText(dataset, key, object.getSopInstanceUid());
    if (key == DCM_SOPClassUID)
        return putText(dataset, key, object.getSopClassUid());
    if (key == DCM_ContentDate)
        return putText(dataset, key, object.getContentDate());
    if (key == DCM_ContentTime)
        return putText(dataset, key, object.getContentTime());
    if (key == DCM_TransferSyntaxUID)
        return putText(dataset, key, object.getTransferSyntaxUid());
    if (key == DCM_InstanceNumber)
        return putText(dataset, key, object.getInstanceNumber());
    if (key == DCM_Rows)
        return putUnsigned16(dataset, key, object.getRows());
    if (key == DCM_Columns)
        return putUnsigned16(dataset, key, object.getColumns());
    if (key == DCM_BitsAllocated)
        return putUnsigned16(dataset, key, object.getBitsAllocated());
    if (key == DCM_NumberOfFrames)
        return putNumberText(dataset, key, object.getNumberOfFrames());
    // getSeries() must not be null; the series then passes unknown tags on to its study.
    return putKeyIntoDataset(*object.getSeries(), tag, dataset);
}

// The caller owns *out, which is set before filling; results of single puts are ignored, so an
// attribute that fails to go in is just absent.
void DcmDatasetParser::fillResponseDataset(DcmDataset** out, const Study& study, QString baseUrl,
                                           const QVector<DcmTag>& requested)
{
    auto* ds = new DcmDataset();
    *out = ds;
    // Requested tags first; the fixed attributes below replace any value written here, so they
    // always appear with the record's values whatever was asked.
    for (const DcmTag& tag : requested)
        putKeyIntoDataset(study, tag, ds);
    putText(ds, DCM_StudyDate, study.getStudyDate());
    putText(ds, DCM_StudyTime, study.getStudyTime());
    putText(ds, DCM_AccessionNumber, study.getAccessionNumber());
    putText(ds, DCM_ModalitiesInStudy, study.getModalities());
    putText(ds, DCM_ReferringPhysicianName, study.getPhysicianName());
    // Made from the caller's base URL and the study UID; empty when the study has no UID.
    putText(ds, DCM_RetrieveURL, buildRetrieveUrl(study.getStudyInstanceUid(), baseUrl, QString(), QString(), QString()));
    putText(ds, DCM_PatientName, study.getPatientName());
    putText(ds, DCM_PatientID, study.getPatientId());
    putText(ds, DCM_PatientBirthDate, study.getPatientBirthDate());
    putText(ds, DCM_PatientSex, study.getPatientSex());
    putText(ds, DCM_StudyInstanceUID, study.getStudyInstanceUid());
    putText(ds, DCM_StudyID, study.getStudyId());
    putNumberText(ds, DCM_NumberOfStudyRelatedSeries, study.getSeriesCount());
    putNumberText(ds, DCM_NumberOfStudyRelatedInstances, study.getInstanceCount());
    // Runs after every text put so it sees the finished answer; the empty set asked keeps the
    // UTF-8 text.
    DicomTextCodec::setAnswerCharacterSet(*ds, QString());
}

// Same scheme as the study answer, with the series' own fixed attributes and a retrieve URL nested
// under its study.
void DcmDatasetParser::fillResponseDataset(DcmDataset** out, const Series& series, QString baseUrl,
                                           const QVector<DcmTag>& requested)
{
    auto* ds = new DcmDataset();
    *out = ds;
    for (const DcmTag& tag : requested)
        putKeyIntoDataset(series, tag, ds);
    const QString studyUid = series.getStudy()->getStudyInstanceUid();
    putText(ds, DCM_Modality, series.getModality());
    putText(ds, DCM_SeriesDescription, series.getSeriesDescription());
    putText(ds, DCM_RetrieveURL, buildRetrieveUrl(studyUid, baseUrl, series.getSeriesInstanceUid(), QString(), QString()));
    putText(ds, DCM_SeriesInstanceUID, series.getSeriesInstanceUid());
    putText(ds, DCM_SeriesNumber, series.getSeriesNumber());
    putNumberText(ds, DCM_NumberOfSeriesRelatedInstances, series.getInstanceCount());
    putText(ds, DCM_PerformedProcedureStepStartDate, series.getPpsStartDate());
    putText(ds, DCM_PerformedProcedureStepStartTime, series.getPpsStartTime());
    // One Request Attributes item with both IDs, appended after any items the requested-tag loop
    // added; skipped when the item cannot be made.
    DcmItem* item = nullptr;
    if (newItem(ds, DCM_RequestAttributesSequence, item).good()) {
        putText(item, DCM_ScheduledProcedureStepID, series.getScheduledProcedureStepId());
        putText(item, DCM_RequestedProcedureID, series.getRequestedProcedureId());
    }
    DicomTextCodec::setAnswerCharacterSet(*ds, QString());
}

// Instance answer; the instance's series and that series' study must both be set.
void DcmDatasetParser::fillResponseDataset(DcmDataset** out, const DicomObject& object, QString baseUrl,
                                           const QVector<DcmTag>& requested)
{
    auto* ds = new DcmDataset();
    *out = ds;
    for (const DcmTag& tag : requested)
        putKeyIntoDataset(object, tag, ds);
    const Series* series = object.getSeries();
    const QString studyUid = series->getStudy()->getStudyInstanceUid();
    const QString path = object.getFullPath();
    putText(ds, DCM_SOPClassUID, object.getSopClassUid());
    putText(ds, DCM_SOPInstanceUID, object.getSopInstanceUid());
    // Checked on disk for each answered instance: ONLINE only when the record has a path and a
    // file exists there.
    putText(ds, DCM_InstanceAvailability,
            !path.isEmpty() && QFileInfo::exists(path) ? QStringLiteral("ONLINE") : QStringLiteral("UNAVAILABLE"));
    putText(ds, DCM_RetrieveURL,
            buildRetrieveUrl(studyUid, baseUrl, series->getSeriesInstanceUid(), object.getSopInstanceUid(), QString()));
    putText(ds, DCM_InstanceNumber, object.getInstanceNumber());
    putUnsigned16(ds, DCM_Rows, object.getRows());
    putUnsigned16(ds, DCM_Columns, object.getColumns());
    putUnsigned16(ds, DCM_BitsAllocated, object.getBitsAllocated());
    putNumberText(ds, DCM_NumberOfFrames, object.getNumberOfFrames());
    DicomTextCodec::setAnswerCharacterSet(*ds, QString());
}

// Call once per failed instance with the same sequence, answer and inserted variables; the first
// call creates the Failed SOP Sequence and inserts it into answer, which owns it from then on.
void DcmDatasetParser::fillErrorDataset(DcmSequenceOfItems*& sequence, QSharedPointer<DcmDataset>& answer,
                                        bool& inserted, const QSharedPointer<DicomObject>& object,
                                        unsigned short failureReason)
{
    const QString instanceUid = object ? object->getSopInstanceUid() : QString();
    const QString classUid = object ? object->getSopClassUid() : QString();
    if (!sequence) {
        // The pointer is null but the answer already holds the sequence, so it is looked up rather
        // than inserted a second time.
        if (inserted) {
            answer->findAndGetSequence(DCM_FailedSOPSequence, sequence, OFFalse, OFFalse);
        } else {
            sequence = new DcmSequenceOfItems(DCM_FailedSOPSequence);
            answer->insert(sequence, OFFalse, OFFalse);
            inserted = true;
        }
    }
    // Reached only when the lookup found no sequence; this failure then goes unrecorded.
    if (!sequence)
        return;
    // Once appended, the item belongs to the sequence; missing UIDs (e.g. from a null object) are
    // left out, so an item may hold only the failure reason.
    auto* item = new DcmItem();
    if (!classUid.isEmpty())
        item->putAndInsertString(DCM_ReferencedSOPClassUID, classUid.toLatin1().constData());
    if (!instanceUid.isEmpty())
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, instanceUid.toLatin1().constData());
    item->putAndInsertUint16(DCM_FailureReason, failureReason);
    sequence->append(item);
}
