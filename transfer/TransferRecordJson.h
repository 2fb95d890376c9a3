#pragma once

#include <QJsonObject>

class DicomObject;
class Series;
class Study;

// The JSON of the archive records that a commit of received files reports:
// the keys of the administration API's study, series and object answers.
namespace TransferRecordJson {
QJsonObject study(const Study& study, const QString& modalities);
QJsonObject series(const Series& series);
QJsonObject object(const DicomObject& object);
} // namespace TransferRecordJson
