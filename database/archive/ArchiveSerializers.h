#pragma once

#include <QJsonObject>
#include <QString>
#include <QVector>

class DicomObject;
class Series;
class Study;

// The one JSON form of the archive's study, series and instance records, as
// the administration API answers them and the transfer sessions report them.
// The writers only read the record (never null) and never fail: missing texts
// become empty strings, unreadable numbers 0.
namespace StudySerializer {

const QString studyFieldUid = QStringLiteral("uid");
const QString studyFieldPatientName = QStringLiteral("name");
const QString studyFieldPid = QStringLiteral("id");
const QString studyFieldPatientSex = QStringLiteral("sex");
const QString studyFieldPatientDob = QStringLiteral("dob");
const QString studyFieldAccessionNumber = QStringLiteral("accessionNumber");
const QString studyFieldDate = QStringLiteral("date");
const QString studyFieldTime = QStringLiteral("time");
const QString studyFieldStudyDescription = QStringLiteral("description");
const QString studyFieldModality = QStringLiteral("modality");
const QString studyFieldSeriesCount = QStringLiteral("seriesCount");
const QString studyFieldObjectsCount = QStringLiteral("objectsCount");

const QString studyParamStudyUid = QStringLiteral("study-uid");
const QString studyParamPatientName = QStringLiteral("patient-name");
const QString studyParamPatientId = QStringLiteral("patient-id");
const QString studyParamPatientSex = QStringLiteral("patient-sex");
const QString studyParamPatientDob = QStringLiteral("patient-dob");
const QString studyParamDate = QStringLiteral("study-date");
const QString studyParamAccessionNumber = QStringLiteral("accession-number");
const QString studyParamModality = QStringLiteral("modality");
const QString studyParamDateAfter = QStringLiteral("study-date-after");
const QString studyParamDateBefore = QStringLiteral("study-date-before");
const QString studyParamSortByAsc = QStringLiteral("sort-by-asc");
const QString studyParamSortByDesc = QStringLiteral("sort-by-desc");

QJsonObject serializeStudy(const Study* study);
// A list of studies as a JSON document: the array of their serializeStudy
// objects, written without building them (see JsonText).
QByteArray studyList(const QVector<Study*>& studies);

} // namespace StudySerializer

namespace SeriesSerializer {
// With `withStatus` the object carries "status" with the upload and
// compression codes of the series.
QJsonObject serializeSeries(const Series* series, bool withStatus);
} // namespace SeriesSerializer

namespace DicomObjectSerializer {
QJsonObject serializeDicomObject(const DicomObject* object);
// A list of instances as a JSON document (see studyList).
QByteArray objectList(const QVector<DicomObject*>& objects);
} // namespace DicomObjectSerializer
