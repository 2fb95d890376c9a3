#include "dicom/store/ArchiveLookup.h"

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/sql/ColumnIndex.h"
#include "database/sql/DAOUtils.h"

#include <QSet>

namespace {

// One row per enabled storage device (one row with empty device columns when
// there is none); the study, series and instance columns repeat on each. The
// study, series and instance joins hang off a one-row source, so a missing
// one leaves its columns empty instead of removing the row.
const QString& lookupSql()
{
    static const QString sql = QStringLiteral(
        "SELECT stud.ID AS STUDY_ROW_ID, stud.PATIENT_ID AS STUDY_PATIENT_KEY, stud.PID AS STUDY_PID, "
        "stud.PATIENT_NAME AS STUDY_PATIENT_NAME, stud.PATIENT_SEX AS STUDY_PATIENT_SEX, "
        "stud.PATIENT_DOB AS STUDY_PATIENT_DOB, stud.STUDY_UID AS STUDY_UID, "
        "stud.STUDY_ACCESSION_NUMBER AS STUDY_ACCESSION_NUMBER, stud.STUDY_DATE AS STUDY_DATE, "
        "stud.STUDY_TIME AS STUDY_TIME, stud.STUDY_DESCRIPTION AS STUDY_DESCRIPTION, "
        "stud.PHYSICIAN_NAME AS STUDY_PHYSICIAN_NAME, stud.STUDY_ID AS STUDY_STUDY_ID, "
        "stud.INSTITUTION_NAME AS STUDY_INSTITUTION_NAME, "
        "ser.ID AS SERIES_ROW_ID, ser.STUDY_ID AS SERIES_STUDY_ROW_ID, ser.SERIES_UID AS SERIES_UID, "
        "ser.SERIES_DESCRIPTION AS SERIES_DESCRIPTION, ser.SERIES_DATE AS SERIES_DATE, "
        "ser.SERIES_TIME AS SERIES_TIME, ser.SERIES_NUMBER AS SERIES_NUMBER, ser.SERIES_MODALITY AS SERIES_MODALITY, "
        "ser.PERFORMED_PROCEDURE_STEP_START_DATE AS SERIES_PPS_START_DATE, "
        "ser.PERFORMED_PROCEDURE_STEP_START_TIME AS SERIES_PPS_START_TIME, "
        "ser.SCHEDULED_PROCEDURE_STEP_ID AS SERIES_SPS_ID, ser.REQUESTED_PROCEDURE_ID AS SERIES_RP_ID, "
        "ser.BODY_PART AS SERIES_BODY_PART, ss.UPLOADED AS SERIES_UPLOADED, ss.COMPRESSED AS SERIES_COMPRESSED, "
        "obj.ID AS OBJECT_ROW_ID, obj.SERIES_ID AS OBJECT_SERIES_ROW_ID, obj.SOP_CLASS_UID AS OBJECT_SOP_CLASS_UID, "
        "obj.TRANSFER_SYNTAX_UID AS OBJECT_TRANSFER_SYNTAX_UID, obj.OBJECT_DATE AS OBJECT_DATE, "
        "obj.OBJECT_TIME AS OBJECT_TIME, obj.OBJECT_NUMBER AS OBJECT_NUMBER, obj.DCM_ROWS AS OBJECT_ROWS, "
        "obj.DCM_COLUMNS AS OBJECT_COLUMNS, obj.BITS_ALLOCATED AS OBJECT_BITS_ALLOCATED, "
        "obj.NUMBER_OF_FRAMES AS OBJECT_NUMBER_OF_FRAMES, obj.STORAGE_DEVICE_ID AS OBJECT_DEVICE_ID, "
        "obj_dev.STORAGE_PATH AS OBJECT_STORAGE_PATH, "
        "dev.ID AS DEVICE_ID, dev.STORAGE_PATH AS DEVICE_STORAGE_PATH, dev.FREE_SPACE AS DEVICE_FREE_SPACE, "
        "CASE WHEN EXISTS (SELECT 1 FROM HL7_EVENT ev INNER JOIN HL7_ORDER ord ON ord.ID = ev.ORDER_ID "
        "INNER JOIN DICOM_REQUESTED_PROC proc ON proc.ID = ord.ID_MWL "
        "WHERE proc.STUDY_UID = :hl7_study_uid AND ev.IS_DEFERRED = TRUE) THEN 1 ELSE 0 END AS DEFERRED_HL7_EVENT "
        "FROM (SELECT 1 AS ONE_ROW) one_row "
        "LEFT JOIN DICOM_STUDIES stud ON stud.STUDY_UID = :study_uid "
        "AND EXISTS (SELECT 1 FROM DICOM_SERIES stud_ser WHERE stud_ser.STUDY_ID = stud.ID) "
        "LEFT JOIN (DICOM_SERIES ser INNER JOIN SERIES_STATUSES ss ON ss.SERIES_ID = ser.ID) "
        "ON ser.SERIES_UID = :series_uid "
        "AND EXISTS (SELECT 1 FROM DICOM_OBJECTS ser_obj WHERE ser_obj.SERIES_ID = ser.ID) "
        "LEFT JOIN (DICOM_OBJECTS obj INNER JOIN DICOM_STORAGE_DEVICES obj_dev ON obj_dev.ID = obj.STORAGE_DEVICE_ID) "
        "ON obj.SOP_INSTANCE_UID = :sop_instance_uid "
        "LEFT JOIN DICOM_STORAGE_DEVICES dev ON dev.ENABLED = 1");
    return sql;
}

bool present(const QSqlQuery& query, const ColumnIndex& col, const char* alias)
{
    return !col.value(query, QLatin1String(alias)).isNull();
}

Study* readStudy(const QSqlQuery& q, const ColumnIndex& col)
{
    auto* study = new Study;
    study->setDatabaseId(col.toInt(q, "STUDY_ROW_ID"));
    study->setPatientKey(col.toInt(q, "STUDY_PATIENT_KEY"));
    study->setPatientId(col.toString(q, "STUDY_PID"));
    study->setPatientName(col.toString(q, "STUDY_PATIENT_NAME"));
    study->setPatientSex(col.toString(q, "STUDY_PATIENT_SEX"));
    study->setPatientBirthDate(col.toString(q, "STUDY_PATIENT_DOB"));
    study->setStudyInstanceUid(col.toString(q, "STUDY_UID"));
    study->setAccessionNumber(col.toString(q, "STUDY_ACCESSION_NUMBER"));
    study->setStudyDate(col.toString(q, "STUDY_DATE"));
    study->setStudyTime(col.toString(q, "STUDY_TIME"));
    study->setStudyDescription(col.toString(q, "STUDY_DESCRIPTION"));
    study->setPhysicianName(col.toString(q, "STUDY_PHYSICIAN_NAME"));
    study->setStudyId(col.toString(q, "STUDY_STUDY_ID"));
    study->setInstitutionName(col.toString(q, "STUDY_INSTITUTION_NAME"));
    return study;
}

Series* readSeries(const QSqlQuery& q, const ColumnIndex& col)
{
    auto* study = new Study;
    study->setDatabaseId(col.toInt(q, "SERIES_STUDY_ROW_ID"));
    auto* series = new Series;
    series->setStudy(study);
    series->setDatabaseId(col.toInt(q, "SERIES_ROW_ID"));
    series->setSeriesInstanceUid(col.toString(q, "SERIES_UID"));
    series->setSeriesDescription(col.toString(q, "SERIES_DESCRIPTION"));
    series->setSeriesDate(col.toString(q, "SERIES_DATE"));
    series->setSeriesTime(col.toString(q, "SERIES_TIME"));
    series->setSeriesNumber(QString::number(col.toInt(q, "SERIES_NUMBER")));
    series->setModality(col.toString(q, "SERIES_MODALITY"));
    series->setPpsStartDate(col.toString(q, "SERIES_PPS_START_DATE"));
    series->setPpsStartTime(col.toString(q, "SERIES_PPS_START_TIME"));
    series->setScheduledProcedureStepId(col.toString(q, "SERIES_SPS_ID"));
    series->setRequestedProcedureId(col.toString(q, "SERIES_RP_ID"));
    series->setBodyPart(col.toString(q, "SERIES_BODY_PART"));
    series->setUploadStatus(static_cast<quint8>(col.toInt(q, "SERIES_UPLOADED")));
    series->setCompressionStatus(static_cast<quint8>(col.toInt(q, "SERIES_COMPRESSED")));
    return series;
}

DicomObject* readObject(const QSqlQuery& q, const ColumnIndex& col, const QString& sopInstanceUid)
{
    auto* series = new Series;
    series->setDatabaseId(col.toInt(q, "OBJECT_SERIES_ROW_ID"));
    auto* object = new DicomObject;
    object->setSeries(series);
    object->setDatabaseId(col.toInt(q, "OBJECT_ROW_ID"));
    object->setSopInstanceUid(sopInstanceUid);
    object->setSopClassUid(col.toString(q, "OBJECT_SOP_CLASS_UID"));
    object->setTransferSyntaxUid(col.toString(q, "OBJECT_TRANSFER_SYNTAX_UID"));
    object->setContentDate(col.toString(q, "OBJECT_DATE"));
    object->setContentTime(col.toString(q, "OBJECT_TIME"));
    object->setRows(col.toInt(q, "OBJECT_ROWS"));
    object->setColumns(col.toInt(q, "OBJECT_COLUMNS"));
    object->setBitsAllocated(col.toInt(q, "OBJECT_BITS_ALLOCATED"));
    object->setNumberOfFrames(col.toInt(q, "OBJECT_NUMBER_OF_FRAMES"));
    object->setInstanceNumber(QString::number(col.toInt(q, "OBJECT_NUMBER")));
    object->setStorageDevice(
        new DicomStorageDevice(col.toInt(q, "OBJECT_DEVICE_ID"), col.toString(q, "OBJECT_STORAGE_PATH")));
    return object;
}

} // namespace

bool ArchiveLookup::read(const QString& studyUid, const QString& seriesUid, const QString& sopInstanceUid,
                         ArchiveLookup& found)
{
    Log::trace(QStringLiteral("ArchiveLookup: Selecting study ") + studyUid + QStringLiteral(", series ") + seriesUid
                   + QStringLiteral(" and instance ") + sopInstanceUid,
               LogRanks::storage, -1);
    found = ArchiveLookup();
    SqlConnection connection;
    const SqlBindings bindings{{QStringLiteral(":study_uid"), studyUid},
                               {QStringLiteral(":hl7_study_uid"), studyUid},
                               {QStringLiteral(":series_uid"), seriesUid},
                               {QStringLiteral(":sop_instance_uid"), sopInstanceUid}};
    QSqlQuery* query = DAOUtils::runOwnPrepared(
        connection, lookupSql(), bindings, "ArchiveLookup: Error during selecting the archived instance. Cannot open connection",
        "ArchiveLookup: Error during selecting the archived instance. Can not execute query");
    if (!query)
        return false;
    const ColumnIndex col(*query);
    QSet<int> deviceIds;
    bool first = true;
    while (query->next()) {
        const QSqlQuery& q = *query;
        if (first) {
            first = false;
            if (present(q, col, "STUDY_ROW_ID"))
                found.study.reset(readStudy(q, col));
            if (present(q, col, "SERIES_ROW_ID"))
                found.series.reset(readSeries(q, col));
            if (present(q, col, "OBJECT_ROW_ID"))
                found.object.reset(readObject(q, col, sopInstanceUid));
            found.deferredHl7Event = col.toInt(q, "DEFERRED_HL7_EVENT") != 0;
        }
        if (!present(q, col, "DEVICE_ID"))
            continue;
        const int id = col.toInt(q, "DEVICE_ID");
        // A UID found twice would repeat every device.
        if (deviceIds.contains(id))
            continue;
        deviceIds.insert(id);
        found.enabledDevices.append(QSharedPointer<DicomStorageDevice>::create(
            id, col.toString(q, "DEVICE_STORAGE_PATH"), true, col.toInt(q, "DEVICE_FREE_SPACE")));
    }
    return true;
}
