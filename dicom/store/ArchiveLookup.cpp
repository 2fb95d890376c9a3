/*
 * Reads in one statement what the store pipeline needs to know of an instance's study, series,
 * instance and enabled storage devices, and maps that single result set onto ArchiveLookup's
 * members. read() takes the study, series, instance and HL7 flag from the first row only, since
 * those columns repeat on every row, and collects one device for each distinct device ID across
 * all rows. seriesAndStudyUids() is a separate small query that maps a series' database ID back to
 * its series and study UIDs.
 */
#include "dicom/store/ArchiveLookup.h"

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/archive/DicomObjectsDAO.h"
#include "database/archive/SeriesDAO.h"
#include "database/archive/StudyDAO.h"
#include "database/sql/ColumnIndex.h"
#include "database/sql/DAOUtils.h"

#include <QSet>

namespace {

// One row per enabled storage device in the order of their IDs (one row with
// empty device columns when there is none); the study, series and instance
// columns repeat on each. The study, series and instance joins hang off a one-row source, so a missing
// one leaves its columns empty instead of removing the row.
// The study, series and instance columns go under the prefixes "ST_", "SE_"
// and "OB_" with the aliases of their DAOs' get(), so that those DAOs' readers
// read them.
const QString& lookupSql()
{
    // Two columns are computed rather than joined. SERIES_INSTANCE_ID is the highest DICOM_OBJECTS
    // ID in the found series, and is null when no series matched. DEFERRED_HL7_EVENT is 1 when any
    // deferred HL7 event belongs to an order whose requested procedure carries this study UID,
    // whether or not the study itself is archived. The series join matches on SERIES_UID alone,
    // not on the found study's ID.
    static const QString sql = QStringLiteral(
        "SELECT stud.ID AS ST_ID, stud.PATIENT_ID AS ST_PATIENT_ID, stud.PID AS ST_PID, "
        "stud.PATIENT_NAME AS ST_NAME, stud.PATIENT_SEX AS ST_SEX, stud.PATIENT_DOB AS ST_DOB, "
        "stud.STUDY_UID AS ST_UID, stud.STUDY_ACCESSION_NUMBER AS ST_ACCES_NUMBER, "
        "stud.STUDY_DATE AS ST_STUDY_DATE, stud.STUDY_TIME AS ST_STUDY_TIME, "
        "stud.STUDY_DESCRIPTION AS ST_DESCRIPTION, stud.PHYSICIAN_NAME AS ST_PHYSICIAN_NAME, "
        "stud.STUDY_ID AS ST_STUDY_ID, stud.INSTITUTION_NAME AS ST_INSTITUTION_NAME, "
        "ser.ID AS SE_ID, ser.STUDY_ID AS SE_STUDY_ID, ser.SERIES_UID AS SE_SERIES_UID, "
        "ser.SERIES_DESCRIPTION AS SE_DESCRIPTION, ser.SERIES_DATE AS SE_SERIES_DATE, "
        "ser.SERIES_TIME AS SE_SERIES_TIME, ser.SERIES_NUMBER AS SE_SERIES_NUMBER, "
        "ser.SERIES_MODALITY AS SE_MODALITY, ser.PERFORMED_PROCEDURE_STEP_START_DATE AS SE_PPS_START_DATE, "
        "ser.PERFORMED_PROCEDURE_STEP_START_TIME AS SE_PPS_START_TIME, "
        "ser.SCHEDULED_PROCEDURE_STEP_ID AS SE_SPS_ID, ser.REQUESTED_PROCEDURE_ID AS SE_RP_ID, "
        "ser.BODY_PART AS SE_BODY_PART, ss.UPLOADED AS SE_STAT_UPL, ss.COMPRESSED AS SE_STAT_COMP, "
        "(SELECT MAX(ser_last.ID) FROM DICOM_OBJECTS ser_last WHERE ser_last.SERIES_ID = ser.ID) AS SERIES_INSTANCE_ID, "
        "obj.ID AS OB_ID, obj.SERIES_ID AS OB_SERIES_ID, obj.SOP_CLASS_UID AS OB_SOP_CLASS_UID, "
        "obj.TRANSFER_SYNTAX_UID AS OB_TRANSFER_SYNTAX_UID, obj.OBJECT_DATE AS OB_OBJECT_DATE, "
        "obj.OBJECT_TIME AS OB_OBJECT_TIME, obj.OBJECT_NUMBER AS OB_OBJECT_NUMBER, obj.DCM_ROWS AS OB_DCM_ROWS, "
        "obj.DCM_COLUMNS AS OB_DCM_COLUMNS, obj.BITS_ALLOCATED AS OB_BITS_ALLOCATED, "
        "obj.NUMBER_OF_FRAMES AS OB_NUMBER_OF_FRAMES, obj.STORAGE_DEVICE_ID AS OB_STORAGE_DEVICE_ID, "
        "obj_dev.STORAGE_PATH AS OB_STORAGE_PATH, "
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
        "LEFT JOIN DICOM_STORAGE_DEVICES dev ON dev.ENABLED = 1 ORDER BY dev.ID");
    // Built once on first use; a function-local static is initialised exactly once even when
    // several threads call this.
    return sql;
}

// Whether the row holds the record read through `col`: its ID is not null.
bool present(const QSqlQuery& query, const ColumnIndex& col)
{
    // Each prefixed ColumnIndex resolves "ID" to its own column, e.g. ST_ID for the study; a LEFT
    // JOIN that matched nothing leaves that column null.
    return !col.value(query, QStringLiteral("ID")).isNull();
}

} // namespace

bool ArchiveLookup::read(const QString& studyUid, const QString& seriesUid, const QString& sopInstanceUid,
                         ArchiveLookup& found, QSharedPointer<SqlConnection> connection)
{
    Log::trace(QStringLiteral("ArchiveLookup: Selecting study ") + studyUid + QStringLiteral(", series ") + seriesUid
                   + QStringLiteral(" and instance ") + sopInstanceUid,
               LogRanks::storage, -1);
    // Cleared first so that a failed or empty look-up never leaves values of an earlier one in
    // `found`; seriesInstanceId stays 0 when no series is found.
    found = ArchiveLookup();
    // A connection created here is owned only by this call and is destroyed when it returns.
    if (!connection)
        connection = QSharedPointer<SqlConnection>::create();
    // The study UID is bound twice, once for each placeholder name that the statement uses for it.
    const SqlBindings bindings{{QStringLiteral(":study_uid"), studyUid},
                               {QStringLiteral(":hl7_study_uid"), studyUid},
                               {QStringLiteral(":series_uid"), seriesUid},
                               {QStringLiteral(":sop_instance_uid"), sopInstanceUid}};
    QSqlQuery* query = DAOUtils::runOwnPrepared(
        *connection, lookupSql(), bindings, "ArchiveLookup: Error during selecting the archived instance. Cannot open connection",
        "ArchiveLookup: Error during selecting the archived instance. Can not execute query");
    // runOwnPrepared gives null when the connection could not be opened or the statement failed;
    // the two messages passed to it name those cases.
    if (!query)
        return false;
    // Column positions are looked up once by name; the prefixed indexes read the ST_, SE_ and OB_
    // columns under the DAOs' own aliases.
    const ColumnIndex col(*query);
    const ColumnIndex studyCol(col, QStringLiteral("ST_"));
    const ColumnIndex seriesCol(col, QStringLiteral("SE_"));
    const ColumnIndex objectCol(col, QStringLiteral("OB_"));
    QSet<int> deviceIds;
    // The study, series, instance and HL7 columns are equal on every row, so they are read from
    // the first row alone.
    bool first = true;
    while (query->next()) {
        const QSqlQuery& q = *query;
        if (first) {
            first = false;
            if (present(q, studyCol))
                found.study.reset(StudyDAO::readRow(q, studyCol));
            if (present(q, seriesCol))
                found.series.reset(SeriesDAO::readRowWithStatus(q, seriesCol));
            if (present(q, objectCol))
                found.object.reset(DicomObjectsDAO::readRow(q, objectCol, sopInstanceUid));
            found.deferredHl7Event = col.toInt(q, "DEFERRED_HL7_EVENT") != 0;
            if (found.series)
                found.seriesInstanceId = col.value(q, QStringLiteral("SERIES_INSTANCE_ID")).toLongLong();
        }
        // A null DEVICE_ID marks the single row returned when no device is enabled: the loop then
        // runs once and enabledDevices stays empty.
        if (col.value(q, QStringLiteral("DEVICE_ID")).isNull())
            continue;
        const int id = col.toInt(q, "DEVICE_ID");
        // A UID found twice would repeat every device.
        if (deviceIds.contains(id))
            continue;
        deviceIds.insert(id);
        // Example: enabled devices 3 and 7 give two rows, so enabledDevices becomes [3, 7] in ID
        // order, each marked enabled with the FREE_SPACE stored for it.
        found.enabledDevices.append(QSharedPointer<DicomStorageDevice>::create(
            id, col.toString(q, "DEVICE_STORAGE_PATH"), true, col.toInt(q, "DEVICE_FREE_SPACE")));
    }
    // Read whole: the connection is free for the caller's next statement.
    query->finish();
    // Also true when nothing is archived: study, series and object then stay null, and only the
    // devices and the HL7 flag are filled.
    return true;
}

bool ArchiveLookup::seriesAndStudyUids(int seriesId, QString& seriesUid, QString& studyUid)
{
    seriesUid.clear();
    studyUid.clear();
    // A connection of its own, used for this one statement and destroyed on return.
    SqlConnection connection;
    QSqlQuery* query = DAOUtils::runOwnPrepared(
        connection,
        QStringLiteral("SELECT ser.SERIES_UID, stud.STUDY_UID FROM DICOM_SERIES ser "
                       "INNER JOIN DICOM_STUDIES stud ON stud.ID = ser.STUDY_ID WHERE ser.ID = :series_id"),
        {{QStringLiteral(":series_id"), seriesId}},
        "ArchiveLookup: Error during selecting the UIDs of a series. Cannot open connection",
        "ArchiveLookup: Error during selecting the UIDs of a series. Can not execute query");
    if (!query)
        return false;
    // With no row both UIDs stay empty and the result is still true; only the first row is read.
    if (query->next()) {
        seriesUid = query->value(0).toString();
        studyUid = query->value(1).toString();
    }
    query->finish();
    return true;
}
