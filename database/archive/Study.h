#pragma once

#include "database/archive/DicomValuesHolder.h"

#include <QString>

// One row of DICOM_STUDIES. Owns no other record.
// The accession number and the study ID are assigned only through their
// setters (or the factory) so that the length rule of the
// "cut accession number and study ID to standard" setting always applies.
class Study
{
public:
    Study() = default;

    // A new study from the study-group keys and ReferringPhysicianName.
    static Study* createFromDicomTags(const DicomValuesHolder& values);

    // Relative directory of the study's files: date/patient/StudyInstanceUID.
    // Every component taken from a peer's value is made safe for a path.
    QString getPath() const;

    int getPatientKey() const { return m_patientKey; }
    void setPatientKey(int key) { m_patientKey = key; }
    int getDatabaseId() const { return m_databaseId; }
    void setDatabaseId(int id) { m_databaseId = id; }
    int getSeriesCount() const { return m_seriesCount; }
    void setSeriesCount(int count) { m_seriesCount = count; }
    int getInstanceCount() const { return m_instanceCount; }
    void setInstanceCount(int count) { m_instanceCount = count; }
    const QString& getPatientId() const { return m_patientId; }
    void setPatientId(const QString& value) { m_patientId = value; }
    const QString& getPatientName() const { return m_patientName; }
    void setPatientName(const QString& value) { m_patientName = value; }
    const QString& getPatientSex() const { return m_patientSex; }
    void setPatientSex(const QString& value) { m_patientSex = value; }
    const QString& getPatientBirthDate() const { return m_patientBirthDate; }
    void setPatientBirthDate(const QString& value) { m_patientBirthDate = value; }
    const QString& getStudyInstanceUid() const { return m_studyInstanceUid; }
    void setStudyInstanceUid(const QString& value) { m_studyInstanceUid = value; }
    const QString& getStudyDate() const { return m_studyDate; }
    void setStudyDate(const QString& value) { m_studyDate = value; }
    const QString& getStudyTime() const { return m_studyTime; }
    void setStudyTime(const QString& value) { m_studyTime = value; }
    const QString& getStudyDescription() const { return m_studyDescription; }
    void setStudyDescription(const QString& value) { m_studyDescription = value; }
    const QString& getModalities() const { return m_modalities; }
    void setModalities(const QString& value) { m_modalities = value; }
    const QString& getPhysicianName() const { return m_physicianName; }
    void setPhysicianName(const QString& value) { m_physicianName = value; }
    const QString& getInstitutionName() const { return m_institutionName; }
    void setInstitutionName(const QString& value) { m_institutionName = value; }
    const QString& getAccessionNumber() const { return m_accessionNumber; }
    void setAccessionNumber(const QString& value);
    // The DICOM Study ID (0020,0010), not the row ID.
    const QString& getStudyId() const { return m_studyId; }
    void setStudyId(const QString& value);

private:
    int m_patientKey = -1;
    int m_databaseId = -1;
    int m_seriesCount = 0;
    int m_instanceCount = 0;
    QString m_patientId;
    QString m_patientName;
    QString m_patientSex;
    QString m_patientBirthDate;
    QString m_studyInstanceUid;
    QString m_studyDate;
    QString m_studyTime;
    QString m_studyDescription;
    QString m_modalities;
    QString m_physicianName;
    QString m_institutionName;
    QString m_accessionNumber;
    QString m_studyId;
};
