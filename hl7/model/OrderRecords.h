/*
 * Declares the plain records that the order conversion fills and the service reads. They carry no
 * behavior. Numbers default to 0 when nothing was read, sex defaults to NotGiven, and
 * pregnancyStatus defaults to 4, the same value patientOf sets when PV1-15 lacks B6.
 */
#pragma once

#include "hl7/model/PID.h"

#include <QDateTime>
#include <QString>

namespace hl7 {

// What an order says, in DICOM terms. Plain values; empty texts when unknown.
struct PatientInfo
{
    QString id;
    QString name;
    PatientSex sex = PatientSex::NotGiven;
    QDateTime birthDate;
    double weight = 0;
    double height = 0;
    quint16 pregnancyStatus = 4;
    QString militaryStatus;
    QString additionalInfo;
};

struct RequestProcedure
{
    QString id;
    QString description;
    QString codeValue;
    QString codingSchemeDesignator;
    QString codingSchemeVersion;
    QString codeMeaning;
    QString accessionNumber;
    QString requestingPhysician;
    QString referringPhysician;
    QString admissionId;
    QString studyInstanceUid;
};

struct ProcedureStep
{
    QString id;
    QString stationAeTitle;
    QDateTime startDateTime;
    QString modality;
    QString performingPhysician;
    QString description;
    QString codeValue;
    QString codingSchemeDesignator;
    QString codingSchemeVersion;
    QString codeMeaning;
};

} // namespace hl7
