#include "database/archive/ArchiveSerializers.h"

#include "database/archive/DicomObject.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"

#include <QJsonArray>

namespace {

// Instance and series numbers are stored as DICOM IS texts.
int numberOf(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

namespace StudySerializer {

QJsonObject serializeStudy(const Study* study)
{
    const QJsonObject patient{{studyFieldPatientName, study->getPatientName()},
                              {studyFieldPid, study->getPatientId()},
                              {studyFieldPatientSex, study->getPatientSex()},
                              {studyFieldPatientDob, study->getPatientBirthDate()}};
    return QJsonObject{{studyFieldUid, study->getStudyInstanceUid()},
                       {QStringLiteral("patient"), patient},
                       {studyFieldAccessionNumber, study->getAccessionNumber()},
                       {studyFieldDate, study->getStudyDate()},
                       {studyFieldTime, study->getStudyTime()},
                       {studyFieldStudyDescription, study->getStudyDescription()},
                       {studyFieldModality, study->getModalities()},
                       {studyFieldSeriesCount, study->getSeriesCount()},
                       {studyFieldObjectsCount, study->getInstanceCount()}};
}

} // namespace StudySerializer

namespace SeriesSerializer {

QJsonObject serializeSeries(const Series* series, bool withStatus)
{
    QJsonObject json{{QStringLiteral("uid"), series->getSeriesInstanceUid()},
                     {QStringLiteral("description"), series->getSeriesDescription()},
                     {QStringLiteral("datetime"), series->getDateTime()},
                     {QStringLiteral("number"), numberOf(series->getSeriesNumber())},
                     {QStringLiteral("modality"), series->getModality()},
                     {QStringLiteral("objectsCount"), series->getInstanceCount()},
                     {QStringLiteral("sopClassUids"), QJsonArray::fromStringList(series->getSopClassUids())},
                     {QStringLiteral("transferSyntaxUids"),
                      QJsonArray::fromStringList(series->getTransferSyntaxUids())},
                     {QStringLiteral("framesCount"), series->getFrameCount()}};
    if (withStatus) {
        // The codes are signed bytes in the status row.
        json.insert(QStringLiteral("status"),
                    QJsonObject{{QStringLiteral("uploaded"), static_cast<qint8>(series->getUploadStatus())},
                                {QStringLiteral("compressed"), static_cast<qint8>(series->getCompressionStatus())}});
    }
    return json;
}

} // namespace SeriesSerializer

namespace DicomObjectSerializer {

QJsonObject serializeDicomObject(const DicomObject* object)
{
    return QJsonObject{{QStringLiteral("sopInstanceUid"), object->getSopInstanceUid()},
                       {QStringLiteral("sopClassUid"), object->getSopClassUid()},
                       {QStringLiteral("transferSyntaxUid"), object->getTransferSyntaxUid()},
                       {QStringLiteral("date"), object->getContentDate()},
                       {QStringLiteral("time"), object->getContentTime()},
                       {QStringLiteral("number"), numberOf(object->getInstanceNumber())}};
}

} // namespace DicomObjectSerializer
