/*
 * Builds instance records from rows of the shared instance SELECT. selectWithJoins gives the
 * column list under fixed aliases. read makes a new Study and Series for the current row and hands
 * the Series to readObject, which fills in the instance and its storage device. The aliases in the
 * text are the names the readers look up, so a column renamed in one place must be renamed in the
 * other.
 */
#include "database/archive/InstanceRows.h"

#include "database/archive/DicomObject.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"
#include "database/sql/ColumnIndex.h"

const QString& InstanceRows::selectWithJoins()
{
    // Built once on first use. The inner joins drop any instance whose storage device, series or
    // study row is missing. There is no WHERE clause, so callers append their own condition and
    // ordering.
    static const QString text = QStringLiteral(
        "SELECT  d_stud.ID AS STUDY_ID,  d_stud.STUDY_UID AS STUDY_UID,  d_stud.STUDY_DATE AS STUDY_DATE,  "
        "d_stud.PID AS PID,  d_ser.ID AS SERIES_ID,  d_ser.SERIES_DESCRIPTION AS SERIES_DESCRIPTION,  "
        "d_ser.SERIES_MODALITY AS SERIES_MODALITY,  d_ser.SERIES_UID AS SERIES_UID,  "
        "d_ser.SERIES_NUMBER AS SERIES_NUMBER,  d_obj.ID AS OBJECT_ID,  d_obj.SOP_INSTANCE_UID AS SOP_INSTANCE_UID,  "
        "d_obj.SOP_CLASS_UID AS SOP_CLASS_UID,  d_obj.TRANSFER_SYNTAX_UID AS TRANSFER_SYNTAX_UID,  "
        "d_obj.OBJECT_DATE AS OBJECT_DATE,  d_obj.OBJECT_TIME AS OBJECT_TIME,  "
        "d_obj.OBJECT_NUMBER AS OBJECT_NUMBER,  d_obj.DCM_ROWS AS DCM_ROWS,  d_obj.DCM_COLUMNS AS DCM_COLUMNS,  "
        "d_obj.BITS_ALLOCATED AS BITS_ALLOCATED,  d_obj.NUMBER_OF_FRAMES AS NUMBER_OF_FRAMES,  "
        "d_obj.STORAGE_DEVICE_ID AS STORAGE_DEVICE_ID,  dsd.STORAGE_PATH AS STORAGE_PATH "
        "FROM DICOM_OBJECTS d_obj INNER JOIN DICOM_STORAGE_DEVICES dsd ON d_obj.STORAGE_DEVICE_ID = dsd.ID "
        "INNER JOIN DICOM_SERIES d_ser ON d_obj.SERIES_ID = d_ser.ID "
        "INNER JOIN DICOM_STUDIES d_stud ON d_ser.STUDY_ID = d_stud.ID");
    return text;
}

DicomObject* InstanceRows::read(const QSqlQuery& q, const ColumnIndex& col)
{
    // Each row gets its own Study and Series, even when several rows belong to the same series.
    // setStudy hands the study to the series, whose destructor deletes it.
    auto* study = new Study;
    study->setDatabaseId(col.toInt(q, "STUDY_ID"));
    study->setStudyInstanceUid(col.toString(q, "STUDY_UID"));
    study->setStudyDate(col.toString(q, "STUDY_DATE"));
    study->setPatientId(col.toString(q, "PID"));

    auto* series = new Series;
    series->setStudy(study);
    series->setDatabaseId(col.toInt(q, "SERIES_ID"));
    series->setSeriesDescription(col.toString(q, "SERIES_DESCRIPTION"));
    series->setModality(col.toString(q, "SERIES_MODALITY"));
    series->setSeriesInstanceUid(col.toString(q, "SERIES_UID"));
    // Read as a number and held as text, so a column value of 7 becomes "7".
    series->setSeriesNumber(QString::number(col.toInt(q, "SERIES_NUMBER")));

    return readObject(q, col, series);
}

DicomObject* InstanceRows::readObject(const QSqlQuery& q, const ColumnIndex& col, Series* series)
{
    auto* object = new DicomObject;
    object->setSeries(series);
    object->setDatabaseId(col.toInt(q, "OBJECT_ID"));
    object->setSopInstanceUid(col.toString(q, "SOP_INSTANCE_UID"));
    object->setSopClassUid(col.toString(q, "SOP_CLASS_UID"));
    object->setTransferSyntaxUid(col.toString(q, "TRANSFER_SYNTAX_UID"));
    object->setContentDate(col.toString(q, "OBJECT_DATE"));
    object->setContentTime(col.toString(q, "OBJECT_TIME"));
    // The instance number is likewise read as a number and turned into text.
    object->setInstanceNumber(QString::number(col.toInt(q, "OBJECT_NUMBER")));
    object->setRows(col.toInt(q, "DCM_ROWS"));
    object->setColumns(col.toInt(q, "DCM_COLUMNS"));
    object->setBitsAllocated(col.toInt(q, "BITS_ALLOCATED"));
    object->setNumberOfFrames(col.toInt(q, "NUMBER_OF_FRAMES"));
    // Only the ID and path are read, so the device goes through the two-argument constructor: it
    // is marked disabled with free space 0, and its path is normalised on the way in.
    object->setStorageDevice(
        new DicomStorageDevice(col.toInt(q, "STORAGE_DEVICE_ID"), col.toString(q, "STORAGE_PATH")));
    return object;
}
