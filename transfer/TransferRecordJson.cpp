/*
 * Turns archive study, series and object records into JSON objects, each holding the record's
 * fields, with a study's patient fields nested under "patient". Series and instance numbers go out
 * as integers; every other field goes out as its getter returns it.
 */
#include "transfer/TransferRecordJson.h"

#include "database/archive/DicomObject.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"

namespace {

// Parses the trimmed text as base 10; empty or non-numeric text gives 0, so " 12 " gives 12 and
// "12a" gives 0.
int number(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

QJsonObject TransferRecordJson::study(const Study& study, const QString& modalities)
{
    // The modality key takes the caller's modalities argument, not a value read from the study
    // record.
    return QJsonObject{{QStringLiteral("uid"), study.getStudyInstanceUid()},
                       {QStringLiteral("patient"),
                        QJsonObject{{QStringLiteral("name"), study.getPatientName()},
                                    {QStringLiteral("id"), study.getPatientId()},
                                    {QStringLiteral("sex"), study.getPatientSex()},
                                    {QStringLiteral("dob"), study.getPatientBirthDate()}}},
                       {QStringLiteral("accessionNumber"), study.getAccessionNumber()},
                       {QStringLiteral("date"), study.getStudyDate()},
                       {QStringLiteral("time"), study.getStudyTime()},
                       {QStringLiteral("description"), study.getStudyDescription()},
                       {QStringLiteral("modality"), modalities},
                       {QStringLiteral("seriesCount"), study.getSeriesCount()},
                       {QStringLiteral("objectsCount"), study.getInstanceCount()}};
}

QJsonObject TransferRecordJson::series(const Series& series)
{
    return QJsonObject{{QStringLiteral("uid"), series.getSeriesInstanceUid()},
                       {QStringLiteral("description"), series.getSeriesDescription()},
                       {QStringLiteral("number"), number(series.getSeriesNumber())},
                       {QStringLiteral("modality"), series.getModality()},
                       {QStringLiteral("objectsCount"), series.getInstanceCount()}};
}

QJsonObject TransferRecordJson::object(const DicomObject& object)
{
    return QJsonObject{{QStringLiteral("sopInstanceUid"), object.getSopInstanceUid()},
                       {QStringLiteral("sopClassUid"), object.getSopClassUid()},
                       {QStringLiteral("transferSyntaxUid"), object.getTransferSyntaxUid()},
                       {QStringLiteral("date"), object.getContentDate()},
                       {QStringLiteral("time"), object.getContentTime()},
                       {QStringLiteral("number"), number(object.getInstanceNumber())}};
}
