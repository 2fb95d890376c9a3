#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// The length rules of the accession number and the admission ID, applied only
// while the setting "dicom/cut_accession_and_studyid_to_standard" is on.
namespace RequestedProcedureRules {
QString cutAccessionNumber(QString accessionNumber);
QString cutAdmissionId(QString admissionId);
} // namespace RequestedProcedureRules

// A requested procedure (one row of DICOM_REQUESTED_PROC) with its steps. The
// modality worklist and the unified worklist share this layout and the table;
// they differ only in the step type.
template <typename Step>
class RequestedProcedure
{
public:
    virtual ~RequestedProcedure() = default;

    // -1 until stored; worklist answers give it as the Requested Procedure ID.
    int id = -1;
    // A numeric patient number from an ordering system; not a DICOM value.
    int patientNumber = 0;
    QString patientId;
    QString patientName;
    QString patientSex;
    QString patientBirthDate;
    QString patientWeight;
    QString patientHeight;
    qint16 pregnancyStatus = 0;
    QString studyInstanceUid;
    QString procedureDescription;
    // The one item of the Requested Procedure Code Sequence.
    QString procedureCodeValue;
    QString procedureCodingSchemeVersion;
    QString procedureCodingSchemeDesignator;
    QString procedureCodeMeaning;
    QString referringPhysicianName;
    QString requestingPhysicianName;
    QString medicalAlerts;
    QString militaryRank;
    QVector<Step> steps;
    // Distinct statuses of all steps; filled only by the summary searches.
    QStringList stepStatuses;

    QString getAccessionNumber() const { return m_accessionNumber; }
    QString getAdmissionId() const { return m_admissionId; }
    void setAccessionNumber(QString accessionNumber)
    {
        m_accessionNumber = RequestedProcedureRules::cutAccessionNumber(std::move(accessionNumber));
    }
    void setAdmissionId(const QString& admissionId)
    {
        m_admissionId = RequestedProcedureRules::cutAdmissionId(admissionId);
    }

private:
    QString m_accessionNumber;
    QString m_admissionId;
};
