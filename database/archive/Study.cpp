/*
 * Builds Study records from DICOM values and derives the relative directory of a study's files.
 * The accession number and study ID pass through setters that cut values longer than 16 characters
 * when the services setting asks for it, logging the full value. getPath joins an optional date
 * part, an optional patient part and the study UID, each passed through ArchivePath::component,
 * then replaces invalid characters in the whole path.
 */
#include "database/archive/Study.h"

#include "core/DiskUtils.h"
#include "core/Log.h"
#include "database/archive/ArchivePath.h"
#include "settings/ServicesSettings.h"

namespace {
const int kStandardLength = 16;

QString text(const DicomValuesHolder& values, KeysDicom key)
{
    // A key that is absent reads as an empty string, through the QString() default.
    return values.getParameter(key, QString()).toString();
}
} // namespace

Study* Study::createFromDicomTags(const DicomValuesHolder& values)
{
    auto* study = new Study;
    study->m_patientId = text(values, PatientID);
    study->m_patientName = text(values, PatientName);
    study->m_patientSex = text(values, PatientSex);
    study->m_patientBirthDate = text(values, PatientBirthDate);
    study->m_studyInstanceUid = text(values, StudyInstanceUID);
    study->m_studyDate = text(values, StudyDate);
    study->m_studyTime = text(values, StudyTime);
    study->m_studyDescription = text(values, StudyDescription);
    study->m_physicianName = text(values, ReferringPhysicianName);
    study->m_institutionName = text(values, InstitutionName);
    study->setAccessionNumber(text(values, AccessionNumber));
    study->setStudyId(text(values, StudyID));
    return study;
}

void Study::setAccessionNumber(const QString& value)
{
    m_accessionNumber = value;
    // With the setting on, a 20-character value is logged whole and kept as its first 16
    // characters; with it off, the value is kept whole.
    if (value.size() > kStandardLength && ServicesSettings::instance()->cutAccessionAndStudyIdToStandard()) {
        Log::warning(QStringLiteral("Accession number has big len (>16). Cut here. accession_number: ") + value,
                     LogRanks::root, -1);
        m_accessionNumber.truncate(kStandardLength);
    }
}

void Study::setStudyId(const QString& value)
{
    m_studyId = value;
    if (value.size() > kStandardLength && ServicesSettings::instance()->cutAccessionAndStudyIdToStandard()) {
        // The warning logs the parameter, so the uncut value appears even though the member was
        // already truncated.
        m_studyId.truncate(kStandardLength);
        Log::warning(QStringLiteral("Study ID has big len (>16). Cut here. studyId: ") + value, LogRanks::root, -1);
    }
}

QString Study::getPath() const
{
    using ArchivePath::component;
    QString patientPart;
    // The first character is uppercased to form a bucket: an ID of "ab12" gives "A/ab12" before
    // the components are applied.
    if (!m_patientId.isEmpty())
        patientPart = QStringLiteral("%1/%2").arg(component(m_patientId.left(1).toUpper()), component(m_patientId));
    QString datePart;
    // The date is split as four, two and two characters, in YYYYMMDD layout; a shorter value
    // yields shorter or empty pieces.
    if (!m_studyDate.isEmpty())
        datePart = QStringLiteral("%1/%2/%3")
                       .arg(component(m_studyDate.left(4)), component(m_studyDate.mid(4, 2)),
                            component(m_studyDate.mid(6, 2)));
    // An empty date or patient part still keeps its separator, which leaves an empty segment in
    // the joined text.
    return DiskUtils::replaceInvalidCharacters(
        QStringLiteral("%1/%2/%3").arg(datePart, patientPart, component(m_studyInstanceUid)));
}
