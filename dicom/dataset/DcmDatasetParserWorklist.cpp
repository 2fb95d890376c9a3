/*
 * Builds the answer datasets for modality worklist matches and unified procedure steps from
 * worklist records. A Writer puts each value either as raw UTF-8 text or through the text codec
 * with the UTF-8 character set, and newItem appends sequence items. fillScheduled and fillUnified
 * lay out the two answer shapes. Each public fillResponseDataset creates the dataset and fills it,
 * and only then hands it to setAnswerCharacterSet, which needs every value in place to choose the
 * answer's character set.
 */
#include "dicom/dataset/DcmDatasetParser.h"

#include "core/TextCodecCreator.h"
#include "database/worklist/RequestedProcedure.h"
#include "database/worklist/ScheduledProceduresWorklist.h"
#include "database/worklist/UnifiedProceduresWorklist.h"
#include "dicom/dataset/DicomTextCodec.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <QDate>
#include <QTime>

// Answer side of the worklists: modality worklist matches and unified
// procedure steps. The answers are built with UTF-8 text and then put into
// the requester's character set when it holds every value (else they stay
// UTF-8), with (0008,0005) naming the result.

namespace {

// Written as the SOP Class UID of every unified step answer.
const char* const kUnifiedProcedureStepPushSopClass = "1.2.840.10008.5.1.4.34.6.1";

// Holds nothing but the character set name; one is built per answer.
class Writer
{
public:
    // ISO_IR 192 is the DICOM name of UTF-8; the converter name found for it is what coded()
    // passes to the codec.
    Writer()
        : m_characterSet(TextCodecCreator::converterForCharacterSet("ISO_IR 192"))
    {
    }

    // Raw UTF-8 bytes with no codec; used for dates, codes, states and other short values.
    void text(DcmItem* item, const DcmTagKey& tag, const QString& value) const
    {
        item->putAndInsertString(tag, value.toUtf8().constData());
    }

    // Goes through DicomTextCodec with the UTF-8 set; used for patient names and IDs, descriptions
    // and UIDs.
    void coded(DcmItem* item, const DcmTagKey& tag, const QString& value) const
    {
        item->putAndInsertString(tag, DicomTextCodec::makeTagValueFromUnicode(value, m_characterSet).constData());
    }

    // Record numbers as decimal text, e.g. id 42 becomes "42".
    void number(DcmItem* item, const DcmTagKey& tag, int value) const
    {
        item->putAndInsertString(tag, QString::number(value, 10).toLatin1().constData());
    }

    // All four code attributes are written even when empty, giving empty elements.
    void code(DcmItem* item, const QString& meaning, const QString& value, const QString& designator,
              const QString& version) const
    {
        text(item, DCM_CodeMeaning, meaning);
        text(item, DCM_CodeValue, value);
        text(item, DCM_CodingSchemeDesignator, designator);
        text(item, DCM_CodingSchemeVersion, version);
    }

    // The patient's attributes, alike in both worklists' answers.
    template <typename Step>
    void patient(DcmItem* item, const RequestedProcedure<Step>& worklist) const
    {
        text(item, DCM_AdmissionID, worklist.getAdmissionId());
        text(item, DCM_PatientBirthDate, worklist.patientBirthDate);
        coded(item, DCM_PatientID, worklist.patientId);
        coded(item, DCM_PatientName, worklist.patientName);
        text(item, DCM_PatientSex, worklist.patientSex);
        text(item, DCM_PatientWeight, worklist.patientWeight);
        text(item, DCM_PatientSize, worklist.patientHeight);
        // 1 to 4 are the defined values; anything else (0 for "not given")
        // is answered as unknown.
        if (worklist.pregnancyStatus >= 1 && worklist.pregnancyStatus <= 4)
            item->putAndInsertUint16(DCM_PregnancyStatus, Uint16(worklist.pregnancyStatus));
        else
            item->insertEmptyElement(DCM_PregnancyStatus);
    }

private:
    // Converter name for UTF-8, fixed at construction.
    QString m_characterSet;
};

// Appends a new item to the sequence in `container` (creating the sequence);
// null when the item cannot be created.
DcmItem* newItem(DcmItem* container, const DcmTagKey& sequence)
{
    DcmItem* item = nullptr;
    // A null container gives null too, as does a failed lookup or creation.
    if (!container || container->findOrCreateSequenceItem(sequence, item, -2).bad())
        return nullptr;
    return item;
}

// Fourteen digits from a stored date and time; a time that does not parse is
// midnight, a date that does not parse gives no value.
QString dateTime(const QString& date, const QString& time)
{
    // A time such as 0930 fails the six-digit HHmmss pattern and becomes 000000; an empty or
    // malformed date returns an empty string.
    const QDate d = QDate::fromString(date, QStringLiteral("yyyyMMdd"));
    if (!d.isValid())
        return QString("");
    QTime t = QTime::fromString(time, QStringLiteral("HHmmss"));
    if (!t.isValid())
        t = QTime(0, 0, 0);
    // The date is formatted again, so any value that is not empty has exactly 14 digits.
    return d.toString(QStringLiteral("yyyyMMdd")) + t.toString(QStringLiteral("HHmmss"));
}

// Modality worklist match: request, patient and procedure attributes at the top level, then one
// scheduled step item.
void fillScheduled(DcmDataset* ds, const ScheduledProceduresWorklist& worklist)
{
    const Writer w;
    // The entry's id is answered as Requested Procedure ID, in decimal text.
    w.number(ds, DCM_RequestedProcedureID, worklist.id);
    w.coded(ds, DCM_AccessionNumber, worklist.getAccessionNumber());
    w.patient(ds, worklist);
    w.coded(ds, DCM_RequestedProcedureDescription, worklist.procedureDescription);
    w.coded(ds, DCM_StudyInstanceUID, worklist.studyInstanceUid);
    w.text(ds, DCM_ReferringPhysicianName, worklist.referringPhysicianName);
    w.text(ds, DCM_RequestingPhysician, worklist.requestingPhysicianName);
    // Allergies is always answered empty, while Medical Alerts and Military Rank are left out when
    // empty.
    w.text(ds, DCM_Allergies, QString());
    if (!worklist.medicalAlerts.isEmpty())
        w.coded(ds, DCM_MedicalAlerts, worklist.medicalAlerts);
    if (!worklist.militaryRank.isEmpty())
        w.coded(ds, DCM_MilitaryRank, worklist.militaryRank);
    if (DcmItem* code = newItem(ds, DCM_RequestedProcedureCodeSequence))
        w.code(code, worklist.procedureCodeMeaning, worklist.procedureCodeValue,
               worklist.procedureCodingSchemeDesignator, worklist.procedureCodingSchemeVersion);
    // A return key a modality needs; the worklist keeps no referenced study.
    ds->insertEmptyElement(DCM_ReferencedStudySequence);

    if (worklist.steps.isEmpty())
        return; // callers send no match without a step
    // One item, from the first step, however many the entry holds.
    const ScheduledProcedureStep& step = worklist.steps.first();
    // Without the item the answer stops here and holds only the top-level attributes.
    DcmItem* item = newItem(ds, DCM_ScheduledProcedureStepSequence);
    if (!item)
        return;
    w.text(item, DCM_ScheduledProcedureStepStartDate, step.startDate);
    w.text(item, DCM_Modality, step.modality);
    w.text(item, DCM_ScheduledProcedureStepStartTime, step.startTime);
    w.text(item, DCM_ScheduledStationAETitle, step.stationAeTitle);
    w.coded(item, DCM_ScheduledPerformingPhysicianName, step.physicianName);
    w.coded(item, DCM_ScheduledProcedureStepDescription, step.description);
    w.number(item, DCM_ScheduledProcedureStepID, step.id);
    // The protocol code nests inside the step item; without it the step item stays as filled so
    // far.
    DcmItem* protocol = newItem(item, DCM_ScheduledProtocolCodeSequence);
    if (!protocol)
        return;
    w.code(protocol, step.protocolCodeMeaning, step.protocolCodeValue, step.protocolCodingSchemeDesignator,
           step.protocolCodingSchemeVersion);
}

// Unified procedure step answer from the entry's last step; what is added beyond the base
// attributes depends on that step's status.
void fillUnified(DcmDataset* ds, const UnifiedProceduresWorklist& worklist)
{
    if (worklist.steps.isEmpty())
        return; // an entry always holds its step
    const Writer w;
    const UnifiedProcedureStep& step = worklist.steps.last();
    // Exact, case-sensitive status texts; any other status gets neither the cancel nor the
    // completion parts.
    const bool completed = step.status == QLatin1String("COMPLETED");
    const bool canceled = step.status == QLatin1String("CANCELED");

    ds->putAndInsertString(DCM_SOPClassUID, kUnifiedProcedureStepPushSopClass);
    w.text(ds, DCM_SOPInstanceUID, step.instanceUid);
    // Patient attributes at the top level, written as in the modality worklist answer.
    w.patient(ds, worklist);
    w.text(ds, DCM_ProcedureStepState, step.status);
    w.text(ds, DCM_InputReadinessState, step.readinessState);
    w.coded(ds, DCM_ProcedureStepLabel, step.stepDescription);
    w.text(ds, DCM_ScheduledProcedureStepPriority, step.priority);
    w.number(ds, DCM_ScheduledProcedureStepID, step.id);

    // The entry's request data sits in one Referenced Request item, with its procedure code nested
    // inside.
    if (DcmItem* request = newItem(ds, DCM_ReferencedRequestSequence)) {
        w.number(request, DCM_RequestedProcedureID, worklist.id);
        w.text(request, DCM_AccessionNumber, worklist.getAccessionNumber());
        w.coded(request, DCM_RequestedProcedureDescription, worklist.procedureDescription);
        w.coded(request, DCM_StudyInstanceUID, worklist.studyInstanceUid);
        if (DcmItem* code = newItem(request, DCM_RequestedProcedureCodeSequence))
            w.code(code, worklist.procedureCodeMeaning, worklist.procedureCodeValue,
                   worklist.procedureCodingSchemeDesignator, worklist.procedureCodingSchemeVersion);
    }
    if (DcmItem* performer = newItem(ds, DCM_ScheduledHumanPerformersSequence)) {
        w.text(performer, DCM_HumanPerformerName, step.performerName);
        w.text(performer, DCM_HumanPerformerOrganization, step.performerOrganization);
    }
    // Start and last modification as 14-digit date-times, empty when the stored date does not
    // parse.
    if (DcmItem* performed = newItem(ds, DCM_UnifiedProcedureStepPerformedProcedureSequence)) {
        w.text(performed, DCM_ScheduledProcedureStepStartDateTime, dateTime(step.startDate, step.startTime));
        w.text(performed, DCM_ScheduledProcedureStepModificationDateTime, dateTime(step.updateDate, step.updateTime));
    }
    if (DcmItem* workitem = newItem(ds, DCM_ScheduledWorkitemCodeSequence))
        w.code(workitem, step.codeMeaning, step.codeValue, step.codingSchemeDesignator, step.codingSchemeVersion);

    // A canceled step gets its finish time as the cancellation date-time, and the discontinuation
    // reason reuses the step's workitem code.
    if (canceled) {
        DcmItem* progress = newItem(ds, DCM_ProcedureStepProgressInformationSequence);
        if (!progress)
            return;
        w.text(progress, DCM_ProcedureStepCancellationDateTime, dateTime(step.finishDate, step.finishTime));
        DcmItem* reason = newItem(progress, DCM_ProcedureStepDiscontinuationReasonCodeSequence);
        if (!reason)
            return;
        w.code(reason, step.codeMeaning, step.codeValue, step.codingSchemeDesignator, step.codingSchemeVersion);
    }
    // A completed step gets its workitem code again as the performed code, its scheduled performer
    // as the actual performer and its finish time as the end date-time.
    if (completed) {
        DcmItem* performed = newItem(ds, DCM_UnifiedProcedureStepPerformedProcedureSequence);
        if (!performed)
            return;
        if (DcmItem* code = newItem(performed, DCM_PerformedWorkitemCodeSequence))
            w.code(code, step.codeMeaning, step.codeValue, step.codingSchemeDesignator, step.codingSchemeVersion);
        if (DcmItem* actual = newItem(performed, DCM_ActualHumanPerformersSequence)) {
            w.text(actual, DCM_HumanPerformerName, step.performerName);
            w.text(actual, DCM_HumanPerformerOrganization, step.performerOrganization);
        }
        // One empty Output Information item; the sequence takes ownership of the new DcmItem.
        performed->insertSequenceItem(DCM_OutputInformationSequence, new DcmItem(), -2);
        w.text(performed, DCM_PerformedProcedureStepEndDateTime, dateTime(step.finishDate, step.finishTime));
    }
}

} // namespace

// The caller owns *out, which is set before any filling; conversion to the asked set comes last,
// once every value is written.
void DcmDatasetParser::fillResponseDataset(DcmDataset** out, const ScheduledProceduresWorklist& worklist,
                                           const QString& askedCharacterSet)
{
    auto* ds = new DcmDataset();
    *out = ds;
    fillScheduled(ds, worklist);
    DicomTextCodec::setAnswerCharacterSet(*ds, askedCharacterSet);
}

// Same order for a unified step; an entry without steps reaches the character set step with an
// empty dataset.
void DcmDatasetParser::fillResponseDataset(DcmDataset** out, const UnifiedProceduresWorklist& worklist,
                                           const QString& askedCharacterSet)
{
    auto* ds = new DcmDataset();
    *out = ds;
    fillUnified(ds, worklist);
    DicomTextCodec::setAnswerCharacterSet(*ds, askedCharacterSet);
}
