#pragma once

#include <QString>

class ColumnIndex;
class DicomObject;
class QSqlQuery;
class Series;

// The instance select list shared by the instance reads, searches and the
// instance iterator: study, series, instance and storage columns with their
// aliases, over the join chain from DICOM_OBJECTS (d_obj) through
// DICOM_STORAGE_DEVICES (dsd), DICOM_SERIES (d_ser) to DICOM_STUDIES (d_stud).
namespace InstanceRows {
// The select list and join chain, without condition.
const QString& selectWithJoins();
// A new instance record with its own series, study and storage device, built
// from the current row. Everything DicomObject::getFullPath needs is filled.
DicomObject* read(const QSqlQuery& query, const ColumnIndex& columns);
// The instance and storage columns of the current row (OBJECT_ID through
// STORAGE_PATH) as a new record under `series`.
DicomObject* readObject(const QSqlQuery& query, const ColumnIndex& columns, Series* series);
} // namespace InstanceRows
