/*
 * Instance rows of DICOM_OBJECTS are stored, updated, read and removed, and file paths are listed
 * through joins to their series, study and storage device. The insert variants differ only in
 * statement text and extra bound names. All of them go through insertObject, which binds the
 * instance fields and reads the outcome so that a row already present counts as no insert. Readers
 * open their own SqlConnection per call, bind values by name or position, and build new
 * DicomObjects the caller takes over. Removal notes emptied series in DICOM_SERIES_EMPTIED
 * together with the delete. Each statement is worded separately for PostgreSQL and for
 * MariaDB/MySQL.
 */
#include "database/archive/DicomObjectsDAO.h"

#include "core/Log.h"
#include "core/Profiler.h"
#include "core/SqlConnection.h"
#include "database/archive/DicomObject.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/archive/InstanceRows.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"
#include "database/sql/ColumnIndex.h"
#include "database/sql/DAOUtils.h"
#include "database/sql/SQLStatements.h"
#include "database/sql/SqlDialect.h"

#include <QElapsedTimer>

#include <functional>

namespace {

using DAOUtils::trace;
using DAOUtils::msec;

// Instance numbers are kept as integers so that instance lists sort
// numerically; a text that is not a number is stored as 0.
int instanceNumberValue(const QString& text)
{
    bool ok = false;
    // Leading and trailing blanks are ignored, and base 10 is forced. For example, " 12 " gives
    // 12, "-3" gives -3, and both "12a" and "" give 0.
    const int number = text.trimmed().toInt(&ok, 10);
    return ok ? number : 0;
}

// The text is built once. Callers put one condition in %1. Because the joins are inner, an
// instance whose device, series or study row is missing is not listed.
const QString& selectPathQuery()
{
    static const QString text = QStringLiteral(
        "SELECT d_stud.STUDY_UID AS STUDY_UID, d_stud.STUDY_DATE AS STUDY_DATE, d_stud.PID AS PID, "
        "d_ser.SERIES_MODALITY AS SERIES_MODALITY, d_ser.SERIES_UID AS SERIES_UID, "
        "d_obj.SOP_INSTANCE_UID AS SOP_INSTANCE_UID, d_obj.STORAGE_DEVICE_ID AS STORAGE_DEVICE_ID, "
        "dsd.STORAGE_PATH AS STORAGE_PATH FROM DICOM_OBJECTS d_obj "
        "INNER JOIN DICOM_STORAGE_DEVICES dsd ON d_obj.STORAGE_DEVICE_ID = dsd.ID "
        "INNER JOIN DICOM_SERIES d_ser ON d_obj.SERIES_ID = d_ser.ID "
        "INNER JOIN DICOM_STUDIES d_stud ON d_ser.STUDY_ID = d_stud.ID WHERE %1");
    return text;
}

const QString& findObjectQuery()
{
    // There are three slots: a condition, an order, and a third one that every caller here leaves
    // empty.
    static const QString text = InstanceRows::selectWithJoins() + QStringLiteral(" %1 %2 %3");
    return text;
}

// Series number, then series key, then instance number, then instance key. The keys at the end
// keep rows with equal numbers in one fixed order from call to call, so LIMIT/OFFSET pages neither
// overlap nor skip rows.
const QString kInstanceOrder = QStringLiteral("ORDER BY  d_ser.SERIES_NUMBER,  d_ser.ID,  d_obj.OBJECT_NUMBER,  d_obj.ID");

// A page of instances read with `select` (a statement from DICOM_OBJECTS
// d_obj and its joins, without condition). Within a study or a series the
// instances come in series and instance number order, as a viewer lists
// them: few rows, found by the UID's index. Across the whole archive no
// index delivers that order, so the page is taken in the order of the
// instances' key (LIMIT stops early, a deep offset walks only that index)
// and the full rows are read for that page alone. `bindings` receives the
// values in the order of their placeholders, the limit and offset among them.
QString instancePageStatement(const QString& select, const DicomValuesHolder& keys, bool fuzzy, unsigned int limit,
                              unsigned int offset, QVariantList& bindings)
{
    QList<QString> values;
    QString statement;
    // The search counts as scoped when either the study UID key or the series UID key is
    // non-empty.
    const bool scoped = !keys.getParameter(StudyInstanceUID, QString()).toString().isEmpty()
                        || !keys.getParameter(SeriesInstanceUID, QString()).toString().isEmpty();
    if (scoped) {
        // The scoped form is the select, then the WADO condition on the three aliases, then the
        // viewer order, with the page's two placeholders last.
        statement = select
                    + SQLStatements::getFindWadoCondition(keys, values, fuzzy, QStringLiteral("d_stud"),
                                                          QStringLiteral("d_ser"), QStringLiteral("d_obj"))
                    + QLatin1Char(' ') + kInstanceOrder + QStringLiteral(" LIMIT ? OFFSET ?");
    } else {
        // The page comes first and is joined in the order written: MariaDB
        // otherwise joined every study's instances to the page it had
        // materialised (13 s for a page 1,500,000 instances in).
        static const QString from = QStringLiteral(" FROM DICOM_OBJECTS d_obj ");
        // The join template is split at its FROM. What comes before is the column list, and what
        // comes after is the joins to storage device, series and study, which are then attached to
        // the page.
        const int at = select.indexOf(from);
        Q_ASSERT(at > 0);
        const QString columns = select.left(at);
        // mid(6) drops the leading "SELECT" so that STRAIGHT_JOIN can follow it. "SELECT  d_obj.ID
        // ..." becomes "SELECT STRAIGHT_JOIN  d_obj.ID ...", which MySQL joins in the order
        // written.
        statement = (SqlDialect::isMysql() ? QStringLiteral("SELECT STRAIGHT_JOIN") + columns.mid(6) : columns)
                    + QStringLiteral(" FROM (") + SQLStatements::getInstancePage(keys, values, fuzzy)
                    + QStringLiteral(") page INNER JOIN DICOM_OBJECTS d_obj ON d_obj.ID = page.ID ")
                    + select.mid(at + from.size()) + QStringLiteral(" ORDER BY d_obj.ID");
    }
    // The condition values come first because their placeholders precede LIMIT and OFFSET in both
    // forms.
    for (const QString& value : values)
        bindings.append(value);
    // Both forms end in the page's limit and offset, the last placeholders.
    bindings.append(limit);
    bindings.append(offset);
    return statement;
}

// The already prepared statement is run. Each row becomes a throwaway DicomObject with a new
// Study, Series and storage device, and the object's full path is appended. One entry is added per
// row; an entry is empty when getFullPath refused that row.
bool getObjectPathsResult(SqlConnection& connection, QStringList& paths)
{
    QElapsedTimer timer;
    timer.start();
    if (!DAOUtils::execute(connection, "DicomObjectsDAO: Error during selecting DicomObject. Can not execute query"))
        return false;
    trace(QStringLiteral("DicomObjectsDAO: Selecting DicomObject paths time: ") + msec(timer));
    const QSqlQuery& q = *connection.operator->();
    // The index is built after the statement has run, so it sees the result's column names.
    const ColumnIndex col(q);
    while (connection->next()) {
        auto* study = new Study;
        study->setStudyInstanceUid(col.toString(q, "STUDY_UID"));
        study->setStudyDate(col.toString(q, "STUDY_DATE"));
        study->setPatientId(col.toString(q, "PID"));
        auto* series = new Series;
        series->setStudy(study);
        series->setModality(col.toString(q, "SERIES_MODALITY"));
        series->setSeriesInstanceUid(col.toString(q, "SERIES_UID"));
        // This object lives only for one pass of the loop. Its destructor frees the series and
        // device given to it, so nothing built here outlives the pass.
        DicomObject object;
        object.setSeries(series);
        object.setSopInstanceUid(col.toString(q, "SOP_INSTANCE_UID"));
        object.setStorageDevice(
            new DicomStorageDevice(col.toInt(q, "STORAGE_DEVICE_ID"), col.toString(q, "STORAGE_PATH")));
        // getFullPath returns an empty string on failure, and that string is still appended.
        paths.append(object.getFullPath());
    }
    return true;
}

// One named placeholder, `name`, carries `value`. `paths` is appended to, not cleared. A failure
// to open or to run returns false.
bool pathQuery(const QString& condition, const QString& name, const QVariant& value, const QString& entryLog,
               const char* noConnection, QStringList& paths)
{
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, noConnection))
        return false;
    // The condition text fills %1 of the shared path select; only the bound value varies per call.
    connection->prepare(selectPathQuery().arg(condition));
    connection->bindValue(name, value);
    trace(entryLog + value.toString());
    return getObjectPathsResult(connection, paths);
}

} // namespace

namespace {

// The named placeholders here are the base set that insertObject binds for every insert variant.
const QString& insertObjectSql()
{
    static const QString sql = QStringLiteral(
        "INSERT  INTO  DICOM_OBJECTS ( SERIES_ID,  SOP_INSTANCE_UID,  SOP_CLASS_UID,  "
        "TRANSFER_SYNTAX_UID,  OBJECT_DATE,  OBJECT_TIME,  OBJECT_NUMBER,  STORAGE_DEVICE_ID, DCM_ROWS, "
        "DCM_COLUMNS, BITS_ALLOCATED, NUMBER_OF_FRAMES) VALUES ( :series_id, :sop_instance_uid, "
        ":sop_class_uid, :transfer_syntax, :date, :time, :number, :device_id, :rows, :columns, "
        ":bits_allocated, :number_of_frames)");
    return sql;
}

// On PostgreSQL a second row of a SOP Instance UID is not inserted, and the
// statement (and a transaction around it) goes on; MariaDB refuses it with
// its duplicate-key error, which insertObject reads.
QString unlessArchived(const QString& sql)
{
    return SqlDialect::isPostgres() ? sql + QStringLiteral(" ON CONFLICT (SOP_INSTANCE_UID) DO NOTHING") : sql;
}

// Runs `sql`, an insert of the instance under insertObjectSql()'s names, with
// `extra` bound beside them. `inserted` tells whether a row went in: the
// statement may add nothing by its own conditions, and a row of the same
// SOP Instance UID that another store committed first leaves it out too.
bool insertObject(const QString& sql, const DicomObject& object, SqlBindings extra,
                  QSharedPointer<SqlConnection> connection, bool& inserted)
{
    // Cleared first, so every early return and every failure reports that no row went in.
    inserted = false;
    trace(QStringLiteral("DicomObjectsDAO: Inserting DicomObject"));
    // An instance without a SOP Instance UID is refused before the database is touched.
    if (object.getSopInstanceUid().isEmpty()) {
        Log::warning(QStringLiteral("DicomObjectsDAO: SOPInstanceUID can't be empty"), LogRanks::storage, -1);
        return false;
    }
    // A missing series or storage device is bound as -1. The instance number goes in through
    // instanceNumberValue, so "007" is stored as 7.
    SqlBindings bindings{
        {":series_id", object.getSeries() ? object.getSeries()->getDatabaseId() : -1},
        {":sop_instance_uid", SqlDialect::nonNull(object.getSopInstanceUid())},
        {":sop_class_uid", SqlDialect::nonNull(object.getSopClassUid())},
        {":transfer_syntax", SqlDialect::nonNull(object.getTransferSyntaxUid())},
        {":date", SqlDialect::nonNull(object.getContentDate())},
        {":time", SqlDialect::nonNull(object.getContentTime())},
        {":number", instanceNumberValue(object.getInstanceNumber())},
        {":device_id", object.getStorageDevice() ? object.getStorageDevice()->getID() : -1},
        {":rows", object.getRows()},
        {":columns", object.getColumns()},
        {":bits_allocated", object.getBitsAllocated()},
        {":number_of_frames", object.getNumberOfFrames()}};
    // The caller's extra names are added beside the base set; the callers in this file pass names
    // the base set does not contain.
    bindings.insert(extra.begin(), extra.end());
    qint64 affected = 0;
    ensureConnection(connection);
    // A failure counts as success without an insert only when the connection noted a duplicate-key
    // error. This is the MariaDB duplicate that PostgreSQL's ON CONFLICT turns into no row, so
    // both dialects end with true and inserted false.
    if (!executeKeptSql(sql, QStringLiteral("inserting DicomObject"), bindings, connection, -1, LogRanks::storage,
                        &affected))
        return connection && SqlDialect::isDuplicateKey(connection->lastNotedError());
    // The profiler counts an instance only when a row really went in.
    inserted = affected > 0;
    if (inserted)
        Profiler::getInstance()->increaseNewObjectCount();
    return true;
}

} // namespace

// When `inserted` is given, a row already present returns true and reports false through it.
// Without it, that case is logged as a warning and returns false. Any other failure returns false
// either way.
bool DicomObjectsDAO::insert(const DicomObject& object, QSharedPointer<SqlConnection> connection, bool* inserted)
{
    // As a static it is built on the first call, so the dialect seen then decides the statement
    // for the life of the process.
    static const QString sql = unlessArchived(insertObjectSql());
    bool added = false;
    if (!insertObject(sql, object, {}, connection, added))
        return false;
    if (inserted)
        *inserted = added;
    else if (!added)
        Log::warning(QStringLiteral("DicomObjectsDAO: the instance ") + object.getSopInstanceUid()
                         + QStringLiteral(" has a row already"),
                     LogRanks::storage, -1);
    return added || inserted != nullptr;
}

bool DicomObjectsDAO::insertResettingSeriesStatuses(const DicomObject& object,
                                                    QSharedPointer<SqlConnection> connection, bool& inserted)
{
    // A data-modifying WITH runs to completion whether or not the insert
    // reads it, and both change in one statement: outside a transaction
    // they commit together, or neither does.
    static const QString sql =
        QStringLiteral("WITH reset AS (UPDATE SERIES_STATUSES SET UPLOADED = 0, COMPRESSED = 0 "
                       "WHERE SERIES_ID = :reset_series_id AND (UPLOADED <> 0 OR COMPRESSED <> 0)) ")
        + unlessArchived(insertObjectSql());
    // Without a series both IDs are -1. :reset_series_id receives the same ID as the insert's
    // :series_id, so the reset hits the instance's own series.
    const int seriesId = object.getSeries() ? object.getSeries()->getDatabaseId() : -1;
    return insertObject(sql, object, {{":reset_series_id", seriesId}}, connection, inserted);
}

bool DicomObjectsDAO::insertIfSeriesStatusesClear(const DicomObject& object, QSharedPointer<SqlConnection> connection,
                                                  bool& inserted)
{
    // The values come from a one-row select of the series' status row, so
    // the row is added only while that row shows both flags clear, as one
    // statement that commits by itself.
    static const QString sql = unlessArchived(QStringLiteral(
        "INSERT INTO DICOM_OBJECTS (SERIES_ID, SOP_INSTANCE_UID, SOP_CLASS_UID, TRANSFER_SYNTAX_UID, OBJECT_DATE, "
        "OBJECT_TIME, OBJECT_NUMBER, STORAGE_DEVICE_ID, DCM_ROWS, DCM_COLUMNS, BITS_ALLOCATED, NUMBER_OF_FRAMES) "
        "SELECT :series_id, :sop_instance_uid, :sop_class_uid, :transfer_syntax, :date, :time, :number, :device_id, "
        ":rows, :columns, :bits_allocated, :number_of_frames FROM SERIES_STATUSES "
        "WHERE SERIES_ID = :status_series_id AND UPLOADED = 0 AND COMPRESSED = 0 LIMIT 1"));
    // When the series has no status row, or its row shows a flag set, the select yields no row.
    // insertObject then returns true with inserted false.
    const int seriesId = object.getSeries() ? object.getSeries()->getDatabaseId() : -1;
    return insertObject(sql, object, {{":status_series_id", seriesId}}, connection, inserted);
}

bool DicomObjectsDAO::insertIntoKnownSeries(const DicomObject& object, int spaceNeededMb, qint64 knownInstanceId,
                                            QSharedPointer<SqlConnection> connection, bool& inserted)
{
    // Cleared first, so the refusal below and any failure report no insert.
    inserted = false;
    const Series* series = object.getSeries();
    const Study* study = series ? series->getStudy() : nullptr;
    const DicomStorageDevice* device = object.getStorageDevice();
    // The study and device values feed the conditions below. A non-null study also means the
    // series is present.
    if (!study || !device) {
        Log::warning(QStringLiteral("DicomObjectsDAO: an instance of a known series needs its series, study and "
                                    "storage device"),
                     LogRanks::storage, -1);
        return false;
    }
    // Everything the look-up would have decided is checked where the row is
    // added: the series' and study's rows with the values of the path, the
    // series' clear statuses, the device enabled with room and no enabled
    // device before it (by ID) with room, no deferred HL7 event of the study;
    // and in DICOM_OBJECTS, that the series has an instance and that the
    // instance has no row yet. Each check reads one table on its own and is
    // evaluated once, before the row goes in.
    static const QString conditions = QStringLiteral(
        "WHERE EXISTS (SELECT 1 FROM SERIES_STATUSES WHERE SERIES_ID = :status_series_id AND UPLOADED = 0 "
        "AND COMPRESSED = 0) "
        "AND EXISTS (SELECT 1 FROM DICOM_SERIES WHERE ID = :known_series_id AND STUDY_ID = :series_study_id "
        "AND SERIES_UID = :series_uid AND COALESCE(SERIES_MODALITY, '') = :modality) "
        "AND EXISTS (SELECT 1 FROM DICOM_STUDIES WHERE ID = :study_id AND STUDY_UID = :study_uid "
        "AND COALESCE(PID, '') = :pid AND COALESCE(STUDY_DATE, '') = :study_date) "
        "AND EXISTS (SELECT 1 FROM DICOM_STORAGE_DEVICES WHERE ID = :known_device_id AND ENABLED = 1 "
        "AND STORAGE_PATH = :device_path AND FREE_SPACE > :space_needed) "
        "AND NOT EXISTS (SELECT 1 FROM DICOM_STORAGE_DEVICES WHERE ENABLED = 1 AND ID < :earlier_than_device_id "
        "AND FREE_SPACE > :earlier_space_needed) "
        "AND NOT EXISTS (SELECT 1 FROM HL7_EVENT ev INNER JOIN HL7_ORDER ord ON ord.ID = ev.ORDER_ID "
        "INNER JOIN DICOM_REQUESTED_PROC proc ON proc.ID = ord.ID_MWL "
        "WHERE proc.STUDY_UID = :hl7_study_uid AND ev.IS_DEFERRED = TRUE)");
    // The column list and select list are shared. The two dialect statements differ only in their
    // opening words and in the conditions added at the end.
    static const QString values = QStringLiteral(
        "INTO DICOM_OBJECTS (SERIES_ID, SOP_INSTANCE_UID, SOP_CLASS_UID, TRANSFER_SYNTAX_UID, OBJECT_DATE, "
        "OBJECT_TIME, OBJECT_NUMBER, STORAGE_DEVICE_ID, DCM_ROWS, DCM_COLUMNS, BITS_ALLOCATED, NUMBER_OF_FRAMES) "
        "SELECT :series_id, :sop_instance_uid, :sop_class_uid, :transfer_syntax, :date, :time, :number, :device_id, "
        ":rows, :columns, :bits_allocated, :number_of_frames ");
    // Here DICOM_OBJECTS is read directly: the series must already have an instance, and the UID
    // must have no row. ON CONFLICT also covers a row of the same UID that another store commits
    // meanwhile.
    static const QString postgresSql =
        QStringLiteral("INSERT ") + values + conditions
        + QStringLiteral(" AND EXISTS (SELECT 1 FROM DICOM_OBJECTS WHERE SERIES_ID = :instances_series_id) "
                         "AND NOT EXISTS (SELECT 1 FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = :same_sop_instance_uid) "
                         "ON CONFLICT (SOP_INSTANCE_UID) DO NOTHING");
    // On MariaDB an INSERT ... SELECT locks what its select reads, and holds
    // the table's auto-increment lock while it inserts. A gap lock in an
    // index of DICOM_OBJECTS (where the instance's UID would go, or before
    // the series' first instance) then meets a concurrent insert into that
    // gap that holds the auto-increment lock: concurrent stores fail on the
    // deadlock. So no gap of DICOM_OBJECTS is read. The series has an
    // instance when the one the look-up found is still there (read by its
    // key: a lock on that row alone, which no insert waits for). A row of
    // the same SOP Instance UID is left to the unique index, and IGNORE
    // makes that refusal an insert of nothing; since IGNORE would also cut
    // a value too long for its column, such a value inserts nothing here
    // either, and the look-up's insert refuses it as before. One statement.
    static const QString mysqlSql =
        QStringLiteral("INSERT IGNORE ") + values + QStringLiteral("FROM DUAL ")
        + conditions
        + QStringLiteral(" AND EXISTS (SELECT 1 FROM DICOM_OBJECTS WHERE ID = :known_instance_id "
                         "AND SERIES_ID = :instances_series_id) "
                         "AND CHAR_LENGTH(:sop_class_uid) <= 128 AND CHAR_LENGTH(:transfer_syntax) <= 128 "
                         "AND CHAR_LENGTH(:date) <= 32 AND CHAR_LENGTH(:time) <= 32");
    // The dialect picks both the statement and the one extra name it binds.
    const bool mysql = SqlDialect::isMysql();
    // Each name occurs once in the statements. The series key, the device key, the space needed
    // and the study UID are therefore each bound under several names.
    SqlBindings bindings{{":status_series_id", series->getDatabaseId()},
                         {":known_series_id", series->getDatabaseId()},
                         {":series_study_id", study->getDatabaseId()},
                         {":series_uid", series->getSeriesInstanceUid()},
                         {":modality", SqlDialect::nonNull(series->getModality())},
                         {":study_id", study->getDatabaseId()},
                         {":study_uid", study->getStudyInstanceUid()},
                         {":pid", SqlDialect::nonNull(study->getPatientId())},
                         {":study_date", SqlDialect::nonNull(study->getStudyDate())},
                         {":known_device_id", device->getID()},
                         {":device_path", SqlDialect::nonNull(device->getStoragePath())},
                         {":space_needed", spaceNeededMb},
                         {":earlier_than_device_id", device->getID()},
                         {":earlier_space_needed", spaceNeededMb},
                         {":hl7_study_uid", study->getStudyInstanceUid()},
                         {":instances_series_id", series->getDatabaseId()}};
    // Only the MySQL text has :known_instance_id, and only the PostgreSQL text has
    // :same_sop_instance_uid, so each statement gets just the name it uses.
    if (mysql)
        bindings.insert({":known_instance_id", knownInstanceId});
    else
        bindings.insert({":same_sop_instance_uid", object.getSopInstanceUid()});
    // If any condition fails, the select yields no row. insertObject then returns true with
    // inserted false, and the caller can fall back to the look-up path.
    return insertObject(mysql ? mysqlSql : postgresSql, object, bindings, connection, inserted);
}

bool DicomObjectsDAO::updateObject(const DicomObject& object, QSharedPointer<SqlConnection> connection)
{
    Log::debug(QStringLiteral("DicomObjectsDAO: Updating DicomObject ") + object.getSopInstanceUid(),
               LogRanks::storage, -1);
    // The same refusal as on insert, before any database work.
    if (object.getSopInstanceUid().isEmpty()) {
        Log::warning(QStringLiteral("DicomObjectsDAO: SOPInstanceUID can't be empty"), LogRanks::storage, -1);
        return false;
    }
    // The row is found by its database key alone. Every other column, the SOP Instance UID
    // included, is overwritten from the object.
    const SqlBindings bindings{{":sop_instance_uid", SqlDialect::nonNull(object.getSopInstanceUid())},
                               {":sop_class_uid", SqlDialect::nonNull(object.getSopClassUid())},
                               {":transfer_syntax_uid", SqlDialect::nonNull(object.getTransferSyntaxUid())},
                               {":date", SqlDialect::nonNull(object.getContentDate())},
                               {":time", SqlDialect::nonNull(object.getContentTime())},
                               {":number", instanceNumberValue(object.getInstanceNumber())},
                               {":rows", object.getRows()},
                               {":columns", object.getColumns()},
                               {":bits_allocated", object.getBitsAllocated()},
                               {":number_of_frames", object.getNumberOfFrames()},
                               {":id", object.getDatabaseId()}};
    QElapsedTimer timer;
    timer.start();
    // The connection is taken here, before the query, so that it outlives
    // the query: a statement prepared on a connection that went back to the
    // pool would be released later on a connection another thread holds.
    ensureConnection(connection);
    QSqlQuery query;
    const bool ok = executeSql(
        QStringLiteral("UPDATE DICOM_OBJECTS SET SOP_INSTANCE_UID = :sop_instance_uid, SOP_CLASS_UID = :sop_class_uid, "
                       "TRANSFER_SYNTAX_UID = :transfer_syntax_uid, OBJECT_DATE = :date, OBJECT_TIME = :time, "
                       "OBJECT_NUMBER = :number, DCM_ROWS = :rows, DCM_COLUMNS = :columns, "
                       "BITS_ALLOCATED = :bits_allocated, NUMBER_OF_FRAMES = :number_of_frames WHERE ID = :id"),
        QStringLiteral("updating DicomObject"), bindings, query, connection, -1, LogRanks::storage);
    if (ok)
        trace(QStringLiteral("DicomObjectsDAO: Updating DicomObject time: ") + msec(timer));
    return ok;
}

// `object` is left untouched when no row matches, and true is still returned. A caller must check
// the pointer, not only the result.
bool DicomObjectsDAO::get(const QString& sopInstanceUid, DicomObject*& object)
{
    trace(QStringLiteral("DicomObjectsDAO: Selecting DicomObject for sopInstanceUID ") + sopInstanceUid);
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "DicomObjectsDAO: Error during selecting DicomObject. Cannot open connection"))
        return false;
    const QString sql = QStringLiteral(
        "SELECT  d_obj.ID AS ID,  d_obj.SERIES_ID AS SERIES_ID,  d_obj.SOP_CLASS_UID AS SOP_CLASS_UID,  "
        "d_obj.TRANSFER_SYNTAX_UID AS TRANSFER_SYNTAX_UID,  d_obj.OBJECT_DATE AS OBJECT_DATE,  "
        "d_obj.OBJECT_TIME AS OBJECT_TIME,  d_obj.OBJECT_NUMBER AS OBJECT_NUMBER,  d_obj.DCM_ROWS AS DCM_ROWS,  "
        "d_obj.DCM_COLUMNS AS DCM_COLUMNS,  d_obj.BITS_ALLOCATED AS BITS_ALLOCATED,  "
        "d_obj.NUMBER_OF_FRAMES AS NUMBER_OF_FRAMES,  d_obj.STORAGE_DEVICE_ID AS STORAGE_DEVICE_ID,  "
        "dsd.STORAGE_PATH AS STORAGE_PATH FROM DICOM_OBJECTS d_obj INNER JOIN DICOM_STORAGE_DEVICES dsd "
        "ON d_obj.STORAGE_DEVICE_ID = dsd.ID WHERE d_obj.SOP_INSTANCE_UID = :sop_instance_uid");
    QElapsedTimer timer;
    const SqlBindings bindings{{QStringLiteral(":sop_instance_uid"), sopInstanceUid}};
    // A null result means preparing or running failed; the error is already logged with the
    // message given here.
    QSqlQuery* query = DAOUtils::runOwnPrepared(
        connection, sql, bindings, nullptr,
        "DicomObjectsDAO: Error during selecting DicomObject. Can not execute query", &timer);
    if (!query)
        return false;
    trace(QStringLiteral("DicomObjectsDAO: Selecting DicomObject time: ") + msec(timer));
    // Only the first row is read. The UID comes from the argument, since this select does not
    // return it.
    if (query->next())
        object = readRow(*query, ColumnIndex(*query), sopInstanceUid);
    return true;
}

// The result is new and owned by the caller. Its series is a new Series with only the database key
// read here, and its device carries the key and storage path from the joined row.
DicomObject* DicomObjectsDAO::readRow(const QSqlQuery& q, const ColumnIndex& col, const QString& sopInstanceUid)
{
    auto* series = new Series;
    series->setDatabaseId(col.toInt(q, "SERIES_ID"));
    auto* found = new DicomObject;
    found->setSeries(series);
    found->setDatabaseId(col.toInt(q, "ID"));
    found->setSopInstanceUid(sopInstanceUid);
    found->setSopClassUid(col.toString(q, "SOP_CLASS_UID"));
    found->setTransferSyntaxUid(col.toString(q, "TRANSFER_SYNTAX_UID"));
    found->setContentDate(col.toString(q, "OBJECT_DATE"));
    found->setContentTime(col.toString(q, "OBJECT_TIME"));
    found->setRows(col.toInt(q, "DCM_ROWS"));
    found->setColumns(col.toInt(q, "DCM_COLUMNS"));
    found->setBitsAllocated(col.toInt(q, "BITS_ALLOCATED"));
    found->setNumberOfFrames(col.toInt(q, "NUMBER_OF_FRAMES"));
    // OBJECT_NUMBER is stored as an integer and returned as text, so an instance stored with "007"
    // comes back as "7".
    found->setInstanceNumber(QString::number(col.toInt(q, "OBJECT_NUMBER")));
    found->setStorageDevice(
        new DicomStorageDevice(col.toInt(q, "STORAGE_DEVICE_ID"), col.toString(q, "STORAGE_PATH")));
    return found;
}

bool DicomObjectsDAO::getWithFullPathByUID(const QString& sopInstanceUid, QSharedPointer<DicomObject>& object,
                                           const QString& seriesUid, const QString& studyUid)
{
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection,
                 "DicomObjectsDAO: Error during selecting dicom object with full path. Cannot open connection"))
        return false;
    // The series and study UIDs narrow the search only when both are given; with just one of them,
    // that one is ignored.
    const bool both = !seriesUid.isEmpty() && !studyUid.isEmpty();
    const QString extra =
        both ? QStringLiteral(" AND d_ser.SERIES_UID = :series_uid AND d_stud.STUDY_UID = :study_uid") : QString();
    connection->prepare(InstanceRows::selectWithJoins()
                        + QStringLiteral(" WHERE d_obj.SOP_INSTANCE_UID = :sop_instance_uid %1").arg(extra));
    connection->bindValue(QStringLiteral(":sop_instance_uid"), sopInstanceUid);
    if (both) {
        connection->bindValue(QStringLiteral(":series_uid"), seriesUid);
        connection->bindValue(QStringLiteral(":study_uid"), studyUid);
    }
    trace(QStringLiteral("DicomObjectsDAO: Selecting DicomObject for objectUID ") + sopInstanceUid
          + QStringLiteral(", seriesUID ") + seriesUid + QStringLiteral(", studyUID ") + studyUid);
    QElapsedTimer timer;
    timer.start();
    if (!DAOUtils::execute(connection, "DicomObjectsDAO: Error during selecting DicomObject. Can not execute query"))
        return false;
    trace(QStringLiteral("DicomObjectsDAO: Selecting dicom object with full path time: ") + msec(timer));
    // Without a row, `object` stays as it was and true is returned.
    if (connection->next()) {
        const ColumnIndex col(*connection.operator->());
        // The shared pointer takes over the newly read object.
        object = QSharedPointer<DicomObject>(InstanceRows::read(*connection.operator->(), col));
    }
    return true;
}

bool DicomObjectsDAO::getObjectPathsByStorage(int storageId, QStringList& paths)
{
    return pathQuery(QStringLiteral("dsd.ID = :storage_id"), QStringLiteral(":storage_id"), storageId,
                     QStringLiteral("DicomObjectsDAO: Selecting DicomObject paths for StorageID "),
                     "DicomObjectsDAO: Error during selecting DicomObjects paths by storage. Cannot open connection",
                     paths);
}

bool DicomObjectsDAO::getObjectPathsByStudy(const QString& studyUid, QStringList& paths)
{
    return pathQuery(QStringLiteral("d_stud.STUDY_UID = :study_uid"), QStringLiteral(":study_uid"), studyUid,
                     QStringLiteral("DicomObjectsDAO: Selecting DicomObject path for StudyUID "),
                     "DicomObjectsDAO: Error during selecting DicomObjects paths by study. Cannot open connection",
                     paths);
}

bool DicomObjectsDAO::getObjectPathsBySeries(int seriesId, QStringList& paths)
{
    return pathQuery(QStringLiteral("d_ser.ID = :series_id"), QStringLiteral(":series_id"), seriesId,
                     QStringLiteral("DicomObjectsDAO: Selecting DicomObject paths for SeriesID "),
                     "DicomObjectsDAO: Error during selecting DicomObject paths by series ID. Cannot open connection",
                     paths);
}

// This overload uses the caller's connection and checks nothing about its state, so the connection
// must already be open.
bool DicomObjectsDAO::getObjectPathsBySeries(int seriesId, QStringList& paths, SqlConnection& connection)
{
    connection->prepare(selectPathQuery().arg(QStringLiteral("d_ser.ID = :series_id")));
    connection->bindValue(QStringLiteral(":series_id"), seriesId);
    return getObjectPathsResult(connection, paths);
}

bool DicomObjectsDAO::getObjectPathsBySeries(const QString& seriesUid, QStringList& paths)
{
    return pathQuery(QStringLiteral("d_ser.SERIES_UID = :series_uid"), QStringLiteral(":series_uid"), seriesUid,
                     QStringLiteral("DicomObjectsDAO: Selecting DicomObject paths for SeriesUID "),
                     "DicomObjectsDAO: Error during selecting DicomObject paths by Series UID. Cannot open connection",
                     paths);
}

bool DicomObjectsDAO::getNumberOfImages(int seriesId, int& count)
{
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection,
                             "DicomObjectsDAO: Error during selecting count of DicomObjects. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral("SELECT COUNT(*) AS OBJECTS_COUNT FROM DICOM_OBJECTS WHERE SERIES_ID = :id"));
    connection->bindValue(QStringLiteral(":id"), seriesId);
    // A failure returns before `count` is touched. Only a successful run sets it, to 0 or to the
    // count.
    if (!connection->exec()) {
        DAOUtils::abort("DicomObjectsDAO: Error during selecting count of DicomObjects. Can not execute query",
                        connection);
        return false;
    }
    count = 0;
    if (connection->next())
        count = connection->value(0).toInt();
    return true;
}

bool DicomObjectsDAO::getId(const QString& sopInstanceUid, int& id)
{
    trace(QStringLiteral("DicomObjectsDAO: find Object ID with UID ") + sopInstanceUid);
    // It is set before any work, so a failed open, a failed run and an unknown UID all leave -1.
    id = -1;
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "DicomObjectsDAO: Error during checking Object. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral("SELECT ID FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = :uid"));
    connection->bindValue(QStringLiteral(":uid"), sopInstanceUid);
    QElapsedTimer timer;
    timer.start();
    if (!DAOUtils::execute(connection, "DicomObjectsDAO: Error during checking Object. Can not execute query"))
        return false;
    trace(QStringLiteral("DicomObjectsDAO: Checking object time: ") + msec(timer));
    if (connection->next())
        id = connection->value(0).toInt();
    return true;
}

namespace {

// Removes the instance rows that `condition` (with its one value bound to
// `name`) picks, and notes each series they belonged to as emptied in the
// same transaction: a series may be left without an instance only this way,
// and the series pages skip such a series by looking up these notes alone.
bool removeInstancesWhere(const QString& condition, const QString& name, const QVariant& value, const char* what)
{
    const QString failed = QStringLiteral("DicomObjectsDAO: Error during ") + QLatin1String(what);
    SqlConnection connection;
    // The temporary UTF-8 buffer lives until the end of the full call, so its pointer stays valid
    // while checkOpen uses it.
    if (!DAOUtils::checkOpen(connection, (failed + QStringLiteral(". Cannot open connection")).toUtf8().constData()))
        return false;
    QElapsedTimer timer;
    timer.start();
    // Each statement is prepared, has the single value bound under `name`, and runs; both dialects
    // use this for every statement.
    const auto run = [&](const QString& sql) {
        connection->prepare(sql);
        connection->bindValue(name, value);
        return DAOUtils::execute(connection, (failed + QStringLiteral(". Can not execute query")).toUtf8().constData());
    };
    // The delete returns the series keys of the rows it removed. DISTINCT and ON CONFLICT keep
    // each series once, even when an earlier removal already noted it.
    if (SqlDialect::isPostgres()) {
        // One statement: the series noted are exactly those of the rows removed.
        if (!run(QStringLiteral("WITH gone AS (DELETE FROM DICOM_OBJECTS WHERE %1 RETURNING SERIES_ID) "
                                "INSERT INTO DICOM_SERIES_EMPTIED (SERIES_ID) SELECT DISTINCT SERIES_ID FROM gone "
                                "ON CONFLICT (SERIES_ID) DO NOTHING")
                     .arg(condition)))
            return false;
    } else {
        // The rows read for the notes stay locked until the removal commits.
        if (!connection.startTransaction())
            return false;
        // INSERT IGNORE skips a series already noted. If any step or the commit fails, everything
        // is rolled back.
        if (!run(QStringLiteral("INSERT IGNORE INTO DICOM_SERIES_EMPTIED (SERIES_ID) SELECT DISTINCT SERIES_ID "
                                "FROM DICOM_OBJECTS WHERE %1 FOR UPDATE")
                     .arg(condition))
            || !run(QStringLiteral("DELETE FROM DICOM_OBJECTS WHERE %1").arg(condition))
            || !connection.commitTransaction()) {
            connection.rollbackTransaction();
            return false;
        }
    }
    trace(QStringLiteral("DicomObjectsDAO: ") + QLatin1String(what) + QStringLiteral(" time: ") + msec(timer));
    return true;
}

} // namespace

bool DicomObjectsDAO::removeObjectsByStorage(int storageId)
{
    return removeInstancesWhere(QStringLiteral("STORAGE_DEVICE_ID = :id"), QStringLiteral(":id"), storageId,
                                "removing DicomObjects by Storage");
}

// Each call removes at most the rows of one UID, and their series is noted as emptied.
bool DicomObjectsDAO::removeObject(const QString& sopInstanceUid)
{
    trace(QStringLiteral("DicomObjectsDAO: Removing Object for InstanceUID ") + sopInstanceUid);
    return removeInstancesWhere(QStringLiteral("SOP_INSTANCE_UID = :instance_uid"), QStringLiteral(":instance_uid"),
                                sopInstanceUid, "removing Object");
}

// ---------------------------------------------------------------- searches

namespace {

// The prepared statement is run, and every row is handed to `collect`, which takes over the new
// object. No row still returns true.
bool getFindDicomObjectsResults(SqlConnection& connection, const std::function<void(DicomObject*)>& collect)
{
    QElapsedTimer timer;
    timer.start();
    if (!DAOUtils::execute(connection, "DicomObjectsDAO: Error during selecting images. Can not execute query"))
        return false;
    trace(QStringLiteral("DicomObjectsDAO: Searching images time: ") + msec(timer));
    const QSqlQuery& q = *connection.operator->();
    const ColumnIndex col(q);
    int rows = 0;
    while (connection->next()) {
        collect(InstanceRows::read(q, col));
        ++rows;
    }
    trace(QStringLiteral("DicomObjectsDAO: DicomObjects were found. Count = ") + QString::number(rows));
    return true;
}

bool openForSearch(SqlConnection& connection)
{
    return DAOUtils::checkOpen(connection, "DicomObjectsDAO: Error during finding DicomObject. Cannot open connection");
}

void bindList(SqlConnection& connection, const QList<QString>& values)
{
    // Values are bound by position: index i fills the i-th placeholder of the condition.
    for (int i = 0; i < values.size(); ++i)
        connection->bindValue(i, values.at(i));
}

// Levels other than study, series and image would select every instance.
bool isSelectionLevel(QueryRetrieveLevels level)
{
    // The patient level is accepted here alongside study, series and image.
    return level == PatientLevel || level == StudyLevel || level == SeriesLevel || level == ImageLevel;
}

} // namespace

bool DicomObjectsDAO::find(const DicomValuesHolder& keys, QVector<DicomObject*>& objects)
{
    const QString seriesUid = keys.getParameter(SeriesInstanceUID, QString()).toString();
    const QString studyUid = keys.getParameter(StudyInstanceUID, QString()).toString();
    // At least one of the two UIDs is required, so a search without them never selects the whole
    // archive.
    if (seriesUid.isEmpty() && studyUid.isEmpty()) {
        Log::error(QStringLiteral("DicomObjectsDAO: SeriesUID or StudyUID not found. Statement was not created"),
                   LogRanks::storage, -1);
        return false;
    }
    SqlConnection connection;
    if (!openForSearch(connection))
        return false;
    // Every key of the three levels restricts the search (an instance UID,
    // a UID list, an instance number), not only the study or series UID.
    QList<QString> values;
    const QString condition = SQLStatements::getFindWadoCondition(keys, values, false, QStringLiteral("d_stud"),
                                                                  QStringLiteral("d_ser"), QStringLiteral("d_obj"));
    // The statement uses the viewer order and no page limit, so every matching instance is
    // returned. `objects` is appended to, not cleared.
    connection->prepare(findObjectQuery().arg(condition, kInstanceOrder, QString()));
    bindList(connection, values);
    trace(QStringLiteral("DicomObjectsDAO: Selecting DicomObjects for SeriesUID ") + seriesUid
          + QStringLiteral(", StudyUID ") + studyUid);
    return getFindDicomObjectsResults(connection, [&objects](DicomObject* object) { objects.append(object); });
}

bool DicomObjectsDAO::findByVariousParams(const DicomValuesHolder& keys, QVector<DicomObject*>& objects,
                                          bool fuzzyMatching, unsigned int limit, unsigned int offset)
{
    SqlConnection connection;
    if (!openForSearch(connection))
        return false;
    QVariantList bindings;
    // The bindings are positional, in the order instancePageStatement listed them: the condition
    // values, then the limit, then the offset.
    connection->prepare(
        instancePageStatement(InstanceRows::selectWithJoins(), keys, fuzzyMatching, limit, offset, bindings));
    for (int i = 0; i < bindings.size(); ++i)
        connection->bindValue(i, bindings.at(i));
    trace(QStringLiteral("DicomObjectsDAO: Selecting DicomObjects for WADO"));
    return getFindDicomObjectsResults(connection, [&objects](DicomObject* object) { objects.append(object); });
}

bool DicomObjectsDAO::findFullEntityByVariousParams(const DicomValuesHolder& keys, QVector<DicomObject*>& objects,
                                                    bool fuzzyMatching, unsigned int limit, unsigned int offset)
{
    // ID here is the study's key; the instance's own key comes as OBJECT_ID. The text keeps " FROM
    // DICOM_OBJECTS d_obj " with single spaces, because instancePageStatement splits the select at
    // exactly that text.
    static const QString fullEntityQuery = QStringLiteral(
        "SELECT  d_stud.ID AS ID,  d_stud.PATIENT_ID AS PATIENT_ID,  d_stud.PID AS PID,  "
        "d_stud.PATIENT_NAME AS NAME,  d_stud.PATIENT_SEX AS SEX,  d_stud.PATIENT_DOB AS DOB,  "
        "d_stud.STUDY_UID AS UID,  d_stud.STUDY_ACCESSION_NUMBER AS ACCES_NUMBER,  d_stud.STUDY_DATE AS STUDY_DATE,  "
        "d_stud.STUDY_TIME AS STUDY_TIME,  d_stud.STUDY_DESCRIPTION AS STUDY_DESCRIPTION,  "
        "d_stud.PHYSICIAN_NAME AS PHYSICIAN_NAME,  d_stud.STUDY_ID AS STUDY_ID,  "
        "d_stud.INSTITUTION_NAME AS INSTITUTION_NAME,  d_ser.ID as SERIES_ID,  d_ser.SERIES_UID AS SERIES_UID,  "
        "d_ser.SERIES_DESCRIPTION AS SERIES_DESCRIPTION,  d_ser.SERIES_DATE AS SERIES_DATE,  "
        "d_ser.SERIES_TIME AS SERIES_TIME,  d_ser.SERIES_NUMBER AS SERIES_NUMBER,  d_ser.SERIES_MODALITY AS MODALITY,  "
        "d_ser.PERFORMED_PROCEDURE_STEP_START_DATE AS PPS_START_DATE,  "
        "d_ser.PERFORMED_PROCEDURE_STEP_START_TIME AS PPS_START_TIME,  d_ser.SCHEDULED_PROCEDURE_STEP_ID AS SPS_ID,  "
        "d_ser.REQUESTED_PROCEDURE_ID AS RP_ID,  d_ser.BODY_PART AS BODY_PART,  d_obj.ID AS OBJECT_ID,  "
        "d_obj.SOP_INSTANCE_UID AS SOP_INSTANCE_UID,  d_obj.SOP_CLASS_UID AS SOP_CLASS_UID,  "
        "d_obj.TRANSFER_SYNTAX_UID AS TRANSFER_SYNTAX_UID,  d_obj.OBJECT_DATE AS OBJECT_DATE,  "
        "d_obj.OBJECT_TIME AS OBJECT_TIME,  d_obj.OBJECT_NUMBER AS OBJECT_NUMBER,  d_obj.DCM_ROWS AS DCM_ROWS,  "
        "d_obj.DCM_COLUMNS AS DCM_COLUMNS,  d_obj.BITS_ALLOCATED AS BITS_ALLOCATED,  "
        "d_obj.NUMBER_OF_FRAMES AS NUMBER_OF_FRAMES,  d_obj.STORAGE_DEVICE_ID AS STORAGE_DEVICE_ID,  "
        "dsd.STORAGE_PATH AS STORAGE_PATH FROM DICOM_OBJECTS d_obj "
        "INNER JOIN DICOM_STORAGE_DEVICES dsd ON d_obj.STORAGE_DEVICE_ID = dsd.ID "
        "INNER JOIN DICOM_SERIES d_ser ON d_obj.SERIES_ID = d_ser.ID "
        "INNER JOIN DICOM_STUDIES d_stud ON d_ser.STUDY_ID = d_stud.ID");
    SqlConnection connection;
    if (!openForSearch(connection))
        return false;
    QVariantList bindings;
    connection->prepare(instancePageStatement(fullEntityQuery, keys, fuzzyMatching, limit, offset, bindings));
    for (int i = 0; i < bindings.size(); ++i)
        connection->bindValue(i, bindings.at(i));
    trace(QStringLiteral("DicomObjectsDAO: Selecting DicomObjects for WADO"));

    QElapsedTimer timer;
    timer.start();
    if (!connection->exec()) {
        // When the run fails, the statement that failed is logged at debug level before the error.
        Log::debug(connection->lastQuery(), LogRanks::storage, -1);
        DAOUtils::abort("DicomObjectsDAO: Error during selecting images. Can not execute query", connection);
        return false;
    }
    trace(QStringLiteral("DicomObjectsDAO: Searching images time: ") + msec(timer));
    const QSqlQuery& q = *connection.operator->();
    const ColumnIndex col(q);
    while (connection->next()) {
        // Each row builds its own Study and Series, so instances of the same series do not share
        // these objects.
        auto* study = new Study;
        study->setDatabaseId(col.toInt(q, "ID"));
        study->setPatientKey(col.toInt(q, "PATIENT_ID"));
        study->setPatientId(col.toString(q, "PID"));
        study->setPatientName(col.toString(q, "NAME"));
        study->setPatientSex(col.toString(q, "SEX"));
        study->setPatientBirthDate(col.toString(q, "DOB"));
        study->setStudyInstanceUid(col.toString(q, "UID"));
        study->setAccessionNumber(col.toString(q, "ACCES_NUMBER"));
        study->setStudyDate(col.toString(q, "STUDY_DATE"));
        study->setStudyTime(col.toString(q, "STUDY_TIME"));
        study->setStudyDescription(col.toString(q, "STUDY_DESCRIPTION"));
        study->setPhysicianName(col.toString(q, "PHYSICIAN_NAME"));
        study->setStudyId(col.toString(q, "STUDY_ID"));
        study->setInstitutionName(col.toString(q, "INSTITUTION_NAME"));

        auto* series = new Series;
        series->setStudy(study);
        series->setDatabaseId(col.toInt(q, "SERIES_ID"));
        series->setSeriesInstanceUid(col.toString(q, "SERIES_UID"));
        series->setSeriesDescription(col.toString(q, "SERIES_DESCRIPTION"));
        series->setSeriesDate(col.toString(q, "SERIES_DATE"));
        series->setSeriesTime(col.toString(q, "SERIES_TIME"));
        // SERIES_NUMBER is read as an integer and stored as text, so a number kept as 3 becomes
        // "3".
        series->setSeriesNumber(QString::number(col.toInt(q, "SERIES_NUMBER")));
        series->setModality(col.toString(q, "MODALITY"));
        series->setPpsStartDate(col.toString(q, "PPS_START_DATE"));
        series->setPpsStartTime(col.toString(q, "PPS_START_TIME"));
        series->setScheduledProcedureStepId(col.toString(q, "SPS_ID"));
        series->setRequestedProcedureId(col.toString(q, "RP_ID"));
        series->setBodyPart(col.toString(q, "BODY_PART"));

        objects.append(InstanceRows::readObject(q, col, series));
    }
    trace(QStringLiteral("DicomObjectsDAO: DicomObjects were found. Count = ") + QString::number(objects.size()));
    return true;
}

namespace {

bool findByUidList(QueryRetrieveLevels level, const QStringList& uids,
                   const std::function<void(DicomObject*)>& collect)
{
    // This level is checked before any connection is opened.
    if (!isSelectionLevel(level)) {
        Log::warning(QStringLiteral("DicomObjectsDAO: selection by UIDs needs the patient, study, series or image level"),
                     LogRanks::storage, -1);
        return false;
    }
    SqlConnection connection;
    if (!openForSearch(connection))
        return false;
    connection->prepare(
        findObjectQuery().arg(SQLStatements::getFindImagesByUidsCondition(level, uids.size()), QString(), QString()));
    for (int i = 0; i < uids.size(); ++i)
        connection->bindValue(i, uids.at(i));
    return getFindDicomObjectsResults(connection, collect);
}

} // namespace

bool DicomObjectsDAO::findByUIDs(QueryRetrieveLevels level, const QStringList& uids, QVector<DicomObject*>& objects)
{
    return findByUidList(level, uids, [&objects](DicomObject* object) { objects.append(object); });
}

bool DicomObjectsDAO::findByUIDs(QueryRetrieveLevels level, const QStringList& uids,
                                 QHash<QString, QSharedPointer<DicomObject>>& objects)
{
    // Instances are keyed by SOP Instance UID. QHash::insert replaces an entry with the same key,
    // and the replaced shared pointer frees its object.
    return findByUidList(level, uids, [&objects](DicomObject* object) {
        objects.insert(object->getSopInstanceUid(), QSharedPointer<DicomObject>(object));
    });
}

bool DicomObjectsDAO::findByID(QueryRetrieveLevels level, int id, QVector<DicomObject*>& objects)
{
    QString condition;
    // Only the study, series and image levels map to a key column; the patient level, accepted for
    // UID lists, is refused here.
    switch (level) {
    case StudyLevel:
        condition = QStringLiteral(" WHERE d_stud.ID = :id");
        break;
    case SeriesLevel:
        condition = QStringLiteral(" WHERE d_ser.ID = :id");
        break;
    case ImageLevel:
        condition = QStringLiteral(" WHERE d_obj.ID = :id");
        break;
    default:
        Log::warning(QStringLiteral("DicomObjectsDAO: selection by ID needs the study, series or image level"),
                     LogRanks::storage, -1);
        return false;
    }
    SqlConnection connection;
    if (!openForSearch(connection))
        return false;
    // Only the condition slot is filled, so no order is imposed on the rows.
    connection->prepare(findObjectQuery().arg(condition, QString(), QString()));
    connection->bindValue(QStringLiteral(":id"), id);
    return getFindDicomObjectsResults(connection, [&objects](DicomObject* object) { objects.append(object); });
}
