/*
 * Turns study, series and instance records into the JSON the archive returns. Studies and
 * instances each have a single writer that streams their members through JsonText. That writer is
 * used in two ways: listOf writes a whole array as a byte document, and objectOf writes one record
 * and parses it back into a QJsonObject. Because both forms come from the same writer, they cannot
 * drift apart. Series are built directly as a QJsonObject and have no list form.
 */
#include "database/archive/ArchiveSerializers.h"

#include "database/archive/DicomObject.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"

#include "core/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Instance and series numbers are stored as DICOM IS texts.
int numberOf(const QString& text)
{
    // Surrounding spaces are trimmed first. For example, " 12 " gives 12, while "" or "12a" give
    // 0.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

// One record as a JSON object, read back from what `write` writes of it, so
// that the object and the lists say the same.
template <class Record>
QJsonObject objectOf(void (*write)(JsonText&, const Record*), const Record* record)
{
    JsonText json;
    write(json, record);
    // The text is parsed back into an object. If it did not parse as an object, the result would
    // be an empty QJsonObject.
    return QJsonDocument::fromJson(json.take()).object();
}

// Records as a JSON array document, written without building their objects.
template <class Record>
QByteArray listOf(void (*write)(JsonText&, const Record*), const QVector<Record*>& records)
{
    // The records share one JsonText, so the array is written in a single pass, in the order of
    // the vector.
    JsonText json;
    json.beginArray();
    for (const Record* record : records)
        write(json, record);
    json.endArray();
    return json.take();
}

} // namespace

namespace StudySerializer {

namespace {
// The one list of a study's members, in QJsonObject's (sorted) key order.
void writeStudy(JsonText& json, const Study* study)
{
    // Members are written sorted by key text rather than by constant name: accessionNumber, date,
    // description, modality, objectsCount, patient, seriesCount, time, uid. This keeps the
    // streamed list byte-for-byte in line with QJsonObject's sorted output.
    json.beginObject();
    json.member(studyFieldAccessionNumber, study->getAccessionNumber());
    json.member(studyFieldDate, study->getStudyDate());
    json.member(studyFieldStudyDescription, study->getStudyDescription());
    json.member(studyFieldModality, study->getModalities());
    json.member(studyFieldObjectsCount, study->getInstanceCount());
    // The patient fields are nested under this literal key, itself sorted by its own text: dob,
    // id, name, sex.
    json.key(QStringLiteral("patient"));
    json.beginObject();
    json.member(studyFieldPatientDob, study->getPatientBirthDate());
    json.member(studyFieldPid, study->getPatientId());
    json.member(studyFieldPatientName, study->getPatientName());
    json.member(studyFieldPatientSex, study->getPatientSex());
    json.endObject();
    json.member(studyFieldSeriesCount, study->getSeriesCount());
    json.member(studyFieldTime, study->getStudyTime());
    json.member(studyFieldUid, study->getStudyInstanceUid());
    json.endObject();
}
} // namespace

QJsonObject serializeStudy(const Study* study) { return objectOf(writeStudy, study); }

QByteArray studyList(const QVector<Study*>& studies) { return listOf(writeStudy, studies); }

} // namespace StudySerializer

namespace SeriesSerializer {

QJsonObject serializeSeries(const Series* series, bool withStatus)
{
    // QJsonObject sorts the keys itself, so the order of this initializer list does not matter.
    // The SOP class and transfer syntax UIDs become JSON arrays of strings.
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
    // Casting to qint8 makes each code a signed JSON number, so a code of -1 shows as -1 and not
    // 255.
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

namespace {
// An instance's members, in QJsonObject's (sorted) key order.
void writeDicomObject(JsonText& json, const DicomObject* object)
{
    json.beginObject();
    json.member(QStringLiteral("date"), object->getContentDate());
    json.member(QStringLiteral("number"), numberOf(object->getInstanceNumber()));
    json.member(QStringLiteral("sopClassUid"), object->getSopClassUid());
    json.member(QStringLiteral("sopInstanceUid"), object->getSopInstanceUid());
    json.member(QStringLiteral("time"), object->getContentTime());
    json.member(QStringLiteral("transferSyntaxUid"), object->getTransferSyntaxUid());
    json.endObject();
}
} // namespace

QJsonObject serializeDicomObject(const DicomObject* object) { return objectOf(writeDicomObject, object); }

QByteArray objectList(const QVector<DicomObject*>& objects) { return listOf(writeDicomObject, objects); }

} // namespace DicomObjectSerializer
