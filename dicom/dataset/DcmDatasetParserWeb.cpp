/*
 * Turns DICOMweb query parameters into the value sets the archive's queries read. Each level has a
 * table of rows. translate tests every parameter name against the rows in order, using a prefix
 * match on the tag's eight hexadecimal digits or its dictionary keyword. The first matching row's
 * form decides how store writes the value, and parameters no row matches are dropped without
 * error.
 */
#include "dicom/dataset/DcmDatasetParser.h"

#include "dicom/dataset/DicomDateTime.h"

#include <dcmtk/dcmdata/dcdeftag.h>

// DICOMweb query parameters (by keyword or by eight hexadecimal digits) into
// the same value sets that DIMSE queries give.

namespace {

// How a matched parameter's value is stored.
enum class Form { Text, TextBarsAsBackslashes, DateTime, RequestAttributes };

// One table row: tag is what names are matched against and key is where the value goes; timeKey is
// read only by DateTime rows, and RequestAttributes rows use fixed keys instead.
struct ParameterKey
{
    DcmTagKey tag;
    KeysDicom key;
    KeysDicom timeKey; // second key of a date-time
    Form form;
};

// A prefix test: the name starts with the tag's eight digits or its keyword,
// ignoring case.
bool isSimilarToTag(const DcmTagKey& tag, const QString& name)
{
    // E.g. tag (0008,0020) gives "00080020"; hexadecimal letters come out upper case, though the
    // test ignores case anyway.
    const QString digits = QStringLiteral("%1%2")
                               .arg(tag.getGroup(), 4, 16, QLatin1Char('0'))
                               .arg(tag.getElement(), 4, 16, QLatin1Char('0'))
                               .toUpper();
    if (name.startsWith(digits, Qt::CaseInsensitive))
        return true;
    // The keyword comes from the toolkit's data dictionary; a tag with no keyword can only be
    // matched by its digits.
    DcmTag dictionaryTag(tag);
    const char* keyword = dictionaryTag.getTagName();
    // Being a prefix test, a name like StudyDateX also matches StudyDate, so row order decides
    // which of two related keywords wins.
    return keyword && *keyword && name.startsWith(QLatin1String(keyword), Qt::CaseInsensitive);
}

// Writes one matched value; name is the full parameter name and is read only by RequestAttributes
// rows.
void store(DicomValuesHolder& values, const ParameterKey& p, const QString& name, const QString& value)
{
    switch (p.form) {
    case Form::Text:
        values.setValue(p.key, value);
        break;
    case Form::TextBarsAsBackslashes: {
        // E.g. CT|MR becomes CT\MR, the DICOM multi-value separator.
        QString list = value;
        list.replace(QLatin1Char('|'), QLatin1Char('\\'));
        values.setValue(p.key, list);
        break;
    }
    case Form::DateTime: {
        QDate date;
        QTime time;
        // One value is split into a date and a time, stored under the row's two keys.
        DicomDateTime::split(value, date, time);
        values.setValue(p.key, date);
        values.setValue(p.timeKey, time);
        break;
    }
    case Form::RequestAttributes: {
        // Uses the full name, not the matched part:
        // RequestAttributesSequence.ScheduledProcedureStepID splits into two parts, and names with
        // no dot or with more than one are ignored.
        const QStringList parts = name.split(QLatin1Char('.'), Qt::KeepEmptyParts);
        if (parts.size() != 2)
            break;
        // The second part may be a keyword or eight digits; any other nested attribute is ignored.
        if (isSimilarToTag(DCM_ScheduledProcedureStepID, parts[1]))
            values.setValue(ScheduledProcedureStepID, value);
        else if (isSimilarToTag(DCM_RequestedProcedureID, parts[1]))
            values.setValue(RequestedProcedureID, value);
        break;
    }
    }
}

// lastNamePartOnly matches on the text after the last dot, e.g. A.B.C is matched as C, while store
// still gets the full name.
template <size_t N>
DicomValuesHolder translate(const QList<QPair<QString, QString> >& parameters, const ParameterKey (&table)[N],
                            bool lastNamePartOnly)
{
    DicomValuesHolder values;
    for (const auto& parameter : parameters) {
        const QString name = lastNamePartOnly ? parameter.first.split(QLatin1Char('.'), Qt::KeepEmptyParts).last()
                                              : parameter.first;
        for (const ParameterKey& p : table) {
            if (isSimilarToTag(p.tag, name)) {
                store(values, p, parameter.first, parameter.second);
                // First match wins; later rows are not tried for this parameter.
                break;
            }
        }
    }
    return values;
}

// Study level; ModalitiesInStudy may list several values separated by bars.
const ParameterKey kStudyParameters[] = {
    {DCM_StudyDate, StudyDate, StudyDate, Form::Text},
    {DCM_StudyTime, StudyTime, StudyTime, Form::Text},
    {DCM_AccessionNumber, AccessionNumber, AccessionNumber, Form::Text},
    {DCM_ModalitiesInStudy, ModalitiesInStudy, ModalitiesInStudy, Form::TextBarsAsBackslashes},
    {DCM_ReferringPhysicianName, ReferringPhysicianName, ReferringPhysicianName, Form::Text},
    {DCM_InstitutionName, InstitutionName, InstitutionName, Form::Text},
    {DCM_PatientName, PatientName, PatientName, Form::Text},
    {DCM_PatientID, PatientID, PatientID, Form::Text},
    {DCM_StudyInstanceUID, StudyInstanceUID, StudyInstanceUID, Form::Text},
    {DCM_StudyID, StudyID, StudyID, Form::Text},
};

// The RequestAttributesSequence row catches dotted names whose first part is that sequence; store
// does not read the row's two keys.
const ParameterKey kSeriesParameters[] = {
    {DCM_Modality, Modality, Modality, Form::Text},
    {DCM_SeriesInstanceUID, SeriesInstanceUID, SeriesInstanceUID, Form::Text},
    {DCM_SeriesNumber, SeriesNumber, SeriesNumber, Form::Text},
    {DCM_PerformedProcedureStepStartDate, PerformedProcedureStepStartDate, PerformedProcedureStepStartDate,
     Form::Text},
    {DCM_PerformedProcedureStepStartTime, PerformedProcedureStepStartTime, PerformedProcedureStepStartTime,
     Form::Text},
    {DCM_RequestAttributesSequence, ScheduledProcedureStepID, RequestedProcedureID, Form::RequestAttributes},
};

const ParameterKey kImageParameters[] = {
    {DCM_SOPClassUID, SOPClassUID, SOPClassUID, Form::Text},
    {DCM_SOPInstanceUID, SOPInstanceUID, SOPInstanceUID, Form::Text},
    {DCM_InstanceNumber, InstanceNumber, InstanceNumber, Form::Text},
};

// Order matters: the keyword ScheduledProcedureStepStartDateTime is taken by
// the StartDate row (prefix test); only its tag form reaches the date-time row.
const ParameterKey kWorklistParameters[] = {
    {DCM_AccessionNumber, WorklistAccessionNumber, WorklistAccessionNumber, Form::Text},
    {DCM_AdmissionID, AdmissionID, AdmissionID, Form::Text},
    {DCM_PatientBirthDate, WorklistPatientBirthDate, WorklistPatientBirthDate, Form::Text},
    {DCM_PatientName, WorklistPatientName, WorklistPatientName, Form::Text},
    {DCM_PatientSex, WorklistPatientSex, WorklistPatientSex, Form::Text},
    {DCM_PatientID, WorklistPatientID, WorklistPatientID, Form::Text},
    {DCM_ProcedureStepState, ProcedureStepState, ProcedureStepState, Form::Text},
    {DCM_ScheduledProcedureStepPriority, ScheduledProcedureStepPriority, ScheduledProcedureStepPriority, Form::Text},
    {DCM_InputReadinessState, InputReadinessState, InputReadinessState, Form::Text},
    {DCM_ProcedureStepLabel, ProcedureStepLabel, ProcedureStepLabel, Form::Text},
    {DCM_HumanPerformerName, HumanPerformerName, HumanPerformerName, Form::Text},
    {DCM_HumanPerformerOrganization, HumanPerformerOrganization, HumanPerformerOrganization, Form::Text},
    {DCM_ScheduledProcedureStepStartDate, UpsStartDate, UpsStartDate, Form::Text},
    {DCM_ScheduledProcedureStepStartTime, UpsStartTime, UpsStartTime, Form::Text},
    {DCM_ScheduledProcedureStepEndDate, UpsFinishDate, UpsFinishDate, Form::Text},
    {DCM_ScheduledProcedureStepEndTime, UpsFinishTime, UpsFinishTime, Form::Text},
    {DCM_ScheduledProcedureStepStartDateTime, UpsStartDate, UpsStartTime, Form::DateTime},
    {DCM_ScheduledProcedureStepModificationDateTime, UpsModificationDate, UpsModificationTime, Form::DateTime},
    {DCM_ProcedureStepCancellationDateTime, UpsFinishDate, UpsFinishTime, Form::DateTime},
    {DCM_PerformedProcedureStepEndDateTime, UpsFinishDate, UpsFinishTime, Form::DateTime},
};

} // namespace

// Study, series and image parameters are matched on their whole names.
DicomValuesHolder DcmDatasetParser::translateIeStudyAttributes(const QList<QPair<QString, QString> >& parameters)
{
    return translate(parameters, kStudyParameters, false);
}

DicomValuesHolder DcmDatasetParser::translateIeSeriesAttributes(const QList<QPair<QString, QString> >& parameters)
{
    return translate(parameters, kSeriesParameters, false);
}

DicomValuesHolder DcmDatasetParser::translateIeImageAttributes(const QList<QPair<QString, QString> >& parameters)
{
    return translate(parameters, kImageParameters, false);
}

DicomValuesHolder DcmDatasetParser::translateIeWorklistAttributes(const QList<QPair<QString, QString> >& parameters)
{
    // Worklist parameters may arrive nested with dots and are matched on their last part.
    return translate(parameters, kWorklistParameters, true);
}
