#include "database/archive/StudyDAO.h"

#include "core/Log.h"
#include "core/Profiler.h"
#include "core/SqlConnection.h"
#include "core/SteadyClock.h"
#include "database/archive/Study.h"
#include "database/sql/ColumnIndex.h"
#include "database/sql/DAOUtils.h"
#include "database/sql/SQLStatements.h"
#include "database/sql/Savepoint.h"
#include "database/sql/SharedCount.h"
#include "database/sql/SqlDialect.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// A study's distinct series modalities (of the series under the alias
// ser), sorted and joined by backslashes. The schema's triggers keep the
// same value of all a study's series in DICOM_STUDIES.MODALITIES: the two
// are written alike.
const QString kMysqlModalitiesOf = QStringLiteral(
    "GROUP_CONCAT(DISTINCT ser.SERIES_MODALITY ORDER BY ser.SERIES_MODALITY ASC SEPARATOR '\\\\')");
const QString kPostgresModalitiesOf = QStringLiteral("STRING_AGG(DISTINCT(ser.SERIES_MODALITY), E'\\\\')");
const QString kMysqlModalities = kMysqlModalitiesOf + QStringLiteral(" MODALITIES");
const QString kPostgresModalities = kPostgresModalitiesOf + QStringLiteral(" MODALITIES");
// The characters DICOM_STUDIES.MODALITIES holds; a longer list is kept cut.
constexpr int kKeptModalitiesLength = 512;
// The rows of DICOM_MODALITIES_KEYS beyond one a key that a read of them
// lets pass before it folds them (each change of a study's key adds two),
// and the rows that writes of this process note before they fold them.
constexpr qint64 kModalitiesKeysRowsToFold = 1000;
// MariaDB folds the rows by their IDs, named in the statements: so many at
// a time, in so many transactions at most in one fold (the rest waits for
// the next), so that a statement stays small and a fold short enough not to
// hold up the server's stop.
constexpr int kModalitiesKeysFoldChunk = 5000;
constexpr int kModalitiesKeysFoldChunks = 20;

// Begins a fold of the modalities keys' rows on a thread of the counts,
// unless one begun so is still to end.
void beginModalitiesKeysFold()
{
    static std::atomic<bool> begun{false};
    if (begun.exchange(true))
        return;
    SharedCount::beginAside([] {
        StudyDAO::foldModalitiesKeys();
        begun = false;
    });
}

// The aggregate alone, to be named by the caller.
QString modalitiesOf()
{
    return SqlDialect::isPostgres() ? kPostgresModalitiesOf : kMysqlModalitiesOf;
}

QString modalitiesAggregate()
{
    return SqlDialect::isPostgres() ? kPostgresModalities : kMysqlModalities;
}

// Aliases of the study select that differ between get, find and
// findByVariousParams.
struct StudyAliases {
    const char* name;
    const char* date;
    const char* time;
};
const StudyAliases kGetAliases{"NAME", "STUDY_DATE", "STUDY_TIME"};
const StudyAliases kFindAliases{"NAME", "DATE", "TIME"};
const StudyAliases kQidoAliases{"PATIENT_NAME", "STUDY_DATE", "STUDY_TIME"};

// A study's own columns, under the aliases readStudy reads.
QString studyColumns(const StudyAliases& aliases)
{
    return QStringLiteral(
               "stud.ID AS ID, stud.PATIENT_ID AS PATIENT_ID, stud.PID AS PID, "
               "stud.PATIENT_NAME AS %1, stud.PATIENT_SEX AS SEX, stud.PATIENT_DOB AS DOB, stud.STUDY_UID AS UID, "
               "stud.STUDY_ACCESSION_NUMBER AS ACCES_NUMBER, stud.STUDY_DATE AS %2, stud.STUDY_TIME AS %3, "
               "stud.STUDY_DESCRIPTION AS DESCRIPTION, stud.PHYSICIAN_NAME AS PHYSICIAN_NAME, "
               "stud.STUDY_ID AS STUDY_ID, stud.INSTITUTION_NAME AS INSTITUTION_NAME")
        .arg(QLatin1String(aliases.name), QLatin1String(aliases.date), QLatin1String(aliases.time));
}

// The number of a study's instances.
const QString kImagesCount = QStringLiteral(
    "(SELECT COUNT(*) FROM DICOM_OBJECTS d_obj, DICOM_SERIES d_ser "
    " WHERE d_obj.SERIES_ID = d_ser.ID AND d_ser.STUDY_ID = stud.ID) AS IMAGES_COUNT");

// %1 hint after SELECT, %2 modality aggregate and total column, %3 condition,
// %4 ordering and paging.
QString studySelect(const StudyAliases& aliases)
{
    return QStringLiteral("SELECT %1 ") + studyColumns(aliases) + QStringLiteral(", COUNT(ser.ID) AS SERIES_COUNT, ")
           + kImagesCount
           + QStringLiteral(
               ", %2 "
               "FROM DICOM_STUDIES stud INNER JOIN DICOM_SERIES ser ON stud.ID = ser.STUDY_ID %3 "
               "GROUP BY stud.ID, stud.PATIENT_ID, stud.PID, stud.PATIENT_NAME, stud.PATIENT_SEX, stud.PATIENT_DOB, "
               "stud.STUDY_UID, stud.STUDY_ACCESSION_NUMBER, stud.STUDY_DATE, stud.STUDY_TIME, stud.STUDY_DESCRIPTION "
               "%4");
}

// The positions of a study's columns in one result, found once for all its
// rows: a page of studies would otherwise look every alias up again on each
// row. A column the result lacks is -1 and reads as empty.
struct StudyColumns
{
    StudyColumns(const ColumnIndex& col, const StudyAliases& aliases)
        : id(col["ID"])
        , patientKey(col["PATIENT_ID"])
        , patientId(col["PID"])
        , name(col[aliases.name])
        , sex(col["SEX"])
        , birthDate(col["DOB"])
        , uid(col["UID"])
        , accessionNumber(col["ACCES_NUMBER"])
        , date(col[aliases.date])
        , time(col[aliases.time])
        , description(col["DESCRIPTION"])
        , physicianName(col["PHYSICIAN_NAME"])
        , studyId(col["STUDY_ID"])
        , institutionName(col["INSTITUTION_NAME"])
        , seriesCount(col["SERIES_COUNT"])
        , instanceCount(col["IMAGES_COUNT"])
        , modalities(col["MODALITIES"])
    {
    }
    int id, patientKey, patientId, name, sex, birthDate, uid, accessionNumber, date, time, description, physicianName,
        studyId, institutionName, seriesCount, instanceCount, modalities;
};

Study* readStudy(const QSqlQuery& query, const StudyColumns& col)
{
    const auto value = [&query](int position) { return position < 0 ? QVariant() : query.value(position); };
    auto* study = new Study;
    study->setDatabaseId(value(col.id).toInt());
    study->setPatientKey(value(col.patientKey).toInt());
    study->setPatientId(value(col.patientId).toString());
    study->setPatientName(value(col.name).toString());
    study->setPatientSex(value(col.sex).toString());
    study->setPatientBirthDate(value(col.birthDate).toString());
    study->setStudyInstanceUid(value(col.uid).toString());
    study->setAccessionNumber(value(col.accessionNumber).toString());
    study->setStudyDate(value(col.date).toString());
    study->setStudyTime(value(col.time).toString());
    study->setStudyDescription(value(col.description).toString());
    study->setPhysicianName(value(col.physicianName).toString());
    study->setStudyId(value(col.studyId).toString());
    study->setInstitutionName(value(col.institutionName).toString());
    study->setSeriesCount(value(col.seriesCount).toInt());
    study->setInstanceCount(value(col.instanceCount).toInt());
    study->setModalities(value(col.modalities).toString());
    return study;
}

SqlBindings studyBindings(const Study& study)
{
    return SqlBindings{{":patient_id", study.getPatientKey()},
                       {":pid", SqlDialect::nonNull(study.getPatientId())},
                       {":patient_name", SqlDialect::nonNull(study.getPatientName())},
                       {":patient_sex", SqlDialect::nonNull(study.getPatientSex())},
                       {":patient_dob", SqlDialect::nonNull(study.getPatientBirthDate())},
                       {":uid", SqlDialect::nonNull(study.getStudyInstanceUid())},
                       {":accession_number", SqlDialect::nonNull(study.getAccessionNumber())},
                       {":date", SqlDialect::nonNull(study.getStudyDate())},
                       {":time", SqlDialect::nonNull(study.getStudyTime())},
                       {":description", SqlDialect::nonNull(study.getStudyDescription())},
                       {":physician_name", SqlDialect::nonNull(study.getPhysicianName())},
                       {":study_id", SqlDialect::nonNull(study.getStudyId())},
                       {":institution_name", SqlDialect::nonNull(study.getInstitutionName())}};
}

using DAOUtils::trace;
using DAOUtils::msec;

bool _insert(Study& study, const QSharedPointer<SqlConnection>& connection)
{
    static const QString sql = QStringLiteral(
        "INSERT INTO DICOM_STUDIES ( PATIENT_ID,  PID,  PATIENT_NAME,  PATIENT_SEX,  PATIENT_DOB,  STUDY_UID,  "
        "STUDY_ACCESSION_NUMBER,  STUDY_DATE,  STUDY_TIME,  STUDY_DESCRIPTION,  PHYSICIAN_NAME,  STUDY_ID,  "
        "INSTITUTION_NAME) VALUES (:patient_id, :pid, :patient_name, :patient_sex, :patient_dob, :uid, "
        ":accession_number, :date, :time, :description, :physician_name, :study_id, :institution_name)");
    Savepoint savepoint(connection, QStringLiteral("qv_insert_study"));
    QSqlQuery query;
    if (!executeSql(sql, QStringLiteral("inserting Study"), studyBindings(study), query, connection, -1,
                    LogRanks::storage))
        return false;
    // The row is in: keep it even if its ID has to be read back by UID.
    savepoint.release();
    const int id = query.lastInsertId().toInt();
    if (id == 0) {
        Log::error(QStringLiteral("StudyDAO: Error during inserting Study. con->lastInsertId() returned 0 value"),
                   LogRanks::storage, -1);
        return false;
    }
    study.setDatabaseId(id);
    Profiler::getInstance()->increaseNewStudyCount();
    return true;
}

int getStudyID(const QString& studyUid, const QSharedPointer<SqlConnection>& connection)
{
    QElapsedTimer timer;
    timer.start();
    QSqlQuery query;
    if (!executeSql(QStringLiteral("SELECT ID FROM DICOM_STUDIES WHERE STUDY_UID = :study_uid"),
                    QStringLiteral("selecting StudyID"), SqlBindings{{":study_uid", studyUid}}, query, connection, -1,
                    LogRanks::storage))
        return 0;
    trace(QStringLiteral("StudyDAO: Searching StudyID time: ") + QString::number(timer.elapsed()));
    return query.next() ? query.value(0).toInt() : -1;
}

void bindPositional(QSqlQuery& query, const QList<QString>& values)
{
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
}

void bindPositional(SqlConnection& connection, const QList<QString>& values)
{
    bindPositional(*connection.operator->(), values);
}

// The page of a kept search, written into its text. A statement kept on
// PostgreSQL is planned for any values once it has run a few times, and a
// page size it cannot see is taken for a tenth of the rows that match: on a
// large archive the joins of a page of 50 would be planned for thousands of
// studies. Both are numbers, never text of the request.
QString pageClause(unsigned int limit, unsigned int offset)
{
    return QStringLiteral("LIMIT %1 OFFSET %2").arg(limit).arg(offset);
}

// A study search on a statement kept prepared with the pooled connection: the
// same search asked again with other values is not parsed again (nor, on
// PostgreSQL, planned again once the server keeps a generic plan for it),
// and costs one round trip instead of a prepare, an execution and a
// deallocation. `values` fill the condition's slots; the page is part of
// the text (see pageClause). The executed statement, whose rows the caller
// reads, or null after logging a failure.
QSqlQuery* runKeptStudySearch(SqlConnection& connection, const QString& sql, const QList<QString>& values)
{
    trace(QStringLiteral("Find studies query: ") + sql);
    QSqlError error;
    QSqlQuery* query = connection.preparedVaryingStatement(sql, &error);
    if (!query) {
        Log::warning(QStringLiteral("StudyDAO: Error during selecting Studies. Can not prepare query(") + error.text()
                         + QLatin1Char(')'),
                     LogRanks::storage, -1);
        return nullptr;
    }
    bindPositional(*query, values);
    QElapsedTimer timer;
    timer.start();
    if (!query->exec()) {
        connection.noteError(query->lastError());
        DAOUtils::abort("StudyDAO: Error during selecting Studies. Can not execute query", *query);
        return nullptr;
    }
    trace(QStringLiteral("StudyDAO: Find study time: ") + msec(timer));
    return query;
}

// A page of a study search whose condition reads the study rows alone, in
// the order of one study column (or of the row ID) and then the row ID.
struct StudyPage
{
    QString sortColumn; // a column of DICOM_STUDIES from a fixed list, or empty
    bool ascending = true;
    unsigned int limit = 0;
    unsigned int offset = 0;
    // The condition's own index delivers the order (a date range read in
    // date order): the matches are not sorted first, and the scan stops
    // with the page.
    bool conditionIndexOrdered = false;
    // No study of the archive lacks a series: the page is read from the
    // order's index alone, without probing each study passed over for a
    // series (a probe each cost 20 times the walk 20,000 studies in).
    bool everyStudyHasSeries = false;
};

// The MariaDB index on a sort column of the study list (the schema's
// names), or empty.
QString mysqlStudySortIndex(const QString& column)
{
    static const QHash<QString, QString> indexes{
        {QStringLiteral("PID"), QStringLiteral("DICOM_STUDIES_PID_IDX")},
        {QStringLiteral("PATIENT_NAME"), QStringLiteral("DICOM_STUDIES_NAME_ID_IDX")},
        {QStringLiteral("PATIENT_SEX"), QStringLiteral("DICOM_STUDIES_SEX_ID_IDX")},
        {QStringLiteral("PATIENT_DOB"), QStringLiteral("DICOM_STUDIES_DOB_ID_IDX")},
        {QStringLiteral("STUDY_DATE"), QStringLiteral("DICOM_STUDIES_DATE_IDX")},
        {QStringLiteral("MODALITIES"), QStringLiteral("DICOM_STUDIES_MODALITIES_ID_IDX")},
        {QStringLiteral("STUDY_ACCESSION_NUMBER"), QStringLiteral("DICOM_STUDIES_ACCESSION_IDX")}};
    return indexes.value(column);
}

// An order by a sort value, its ties by the row ID in the same direction.
QString orderByKeyAndId(const QString& key, const QString& id, bool ascending)
{
    const QString direction = ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC");
    return QStringLiteral("ORDER BY ") + key + direction + QStringLiteral(", ") + id + direction;
}

// The distinct study IDs of the series the condition matches (every
// series without one), in order: the index on (STUDY_ID, ...) or, for one
// modality, the one on (SERIES_MODALITY, STUDY_ID) delivers them so, read
// forwards or backwards.
QString studyIdsOfSeries(const QString& condition, bool joinStudies, bool ascending = true)
{
    return QStringLiteral("SELECT DISTINCT ser.STUDY_ID AS ID FROM DICOM_SERIES ser")
           + (joinStudies ? QStringLiteral(" INNER JOIN DICOM_STUDIES stud ON stud.ID = ser.STUDY_ID") : QString())
           + condition
           + (ascending ? QStringLiteral(" ORDER BY ser.STUDY_ID") : QStringLiteral(" ORDER BY ser.STUDY_ID DESC"));
}

// The studies of a page chosen first (`pageIds`, with a SORT_KEY where
// `sortKeyed`), each with its series that `condition` matches (on the rows
// stud and ser), counted and their modalities aggregated, in `ordering` (of
// stud.ID and agg.SORT_KEY). The series are grouped by the study alone and
// the study rows read after by their key: grouped on every study column,
// MariaDB took a third longer, and as a prepared statement (as the server
// runs it) 18 instead of 10 ms for the page of the studies with an MR or
// CT series 10,000 in. The condition's values are bound twice, in the page
// and in the grouping.
QString pageWithMatchingSeries(const StudyAliases& aliases, const QString& pageIds, const QString& condition,
                               bool sortKeyed, const QString& ordering)
{
    return QStringLiteral("SELECT ") + studyColumns(aliases) + QStringLiteral(", agg.SERIES_COUNT AS SERIES_COUNT, ")
           + kImagesCount
           + QStringLiteral(", agg.MODALITIES AS MODALITIES FROM (SELECT stud.ID AS ID, COUNT(ser.ID) AS SERIES_COUNT, ")
           + modalitiesAggregate() + (sortKeyed ? QStringLiteral(", MIN(page.SORT_KEY) AS SORT_KEY") : QString())
           + QStringLiteral(" FROM (") + pageIds
           + QStringLiteral(") page INNER JOIN DICOM_STUDIES stud ON stud.ID = page.ID "
                            "INNER JOIN DICOM_SERIES ser ON ser.STUDY_ID = stud.ID")
           + condition + QStringLiteral(" GROUP BY stud.ID) agg INNER JOIN DICOM_STUDIES stud ON stud.ID = agg.ID ")
           + ordering;
}

// The page of studies is chosen from the study rows alone, in an order that
// an index delivers (the primary key, or the sort column's index), so that
// the scan stops with the page: only the studies answered have their series
// read and counted, not every study that matches. A study without series is
// left out, as the join of a search with series keys leaves it out; the
// probe is a scalar subquery because MariaDB would turn EXISTS into a scan
// of every series.
QString studyPageSql(const StudyAliases& aliases, const QString& condition, const StudyPage& page)
{
    const bool sorted = !page.sortColumn.isEmpty();
    const auto order = [&](const QString& key, const QString& id) {
        return sorted ? orderByKeyAndId(key, id, page.ascending) : QStringLiteral("ORDER BY ") + id;
    };
    // The sort value travels with the page's rows under a name of its own:
    // the study columns are read under the aliases of the caller.
    const QString sortKey = sorted ? QStringLiteral(", stud.") + page.sortColumn + QStringLiteral(" AS SORT_KEY")
                                   : QString();
    const QString seriesProbe =
        QStringLiteral("(SELECT 1 FROM DICOM_SERIES ser WHERE ser.STUDY_ID = stud.ID LIMIT 1) IS NOT NULL ");
    const QString pageOrder = order(QStringLiteral("stud.") + page.sortColumn, QStringLiteral("stud.ID")) + QLatin1Char(' ')
                              + pageClause(page.limit, page.offset);
    const QString pageCondition =
        page.everyStudyHasSeries
            ? condition + QLatin1Char(' ') + pageOrder
            : condition + (condition.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ")) + seriesProbe
                  + pageOrder;
    // Unfiltered and in row ID order, when some study may lack a series, the
    // studies with a series are the distinct study IDs of the series index,
    // read in order, and only the page's study rows are read: a page 10,000
    // studies in took 4 instead of 50-100 ms of probing each study passed
    // over on MariaDB, and a third of the time of merging the study rows
    // passed over with the series index on PostgreSQL (at 40,000 studies).
    // When none lacks one, the studies' own key is walked: half the entries,
    // and no study's series grouped (1 instead of 3 ms alone, 7 instead of
    // 17 ms with 16 at once on MariaDB; 2 instead of 5 ms on PostgreSQL).
    const bool byIdsOfSeries = condition.isEmpty() && !sorted && !page.everyStudyHasSeries;
    const QString idsOfSeries =
        studyIdsOfSeries(QString(), false) + QLatin1Char(' ') + pageClause(page.limit, page.offset);
    // MariaDB chose, for two of three executions of the same page with 16
    // clients asking at once (and never for one client), to read every
    // study row and sort them instead of walking the sort column's index:
    // 90 instead of 4 ms a page 20,000 studies in. Without a condition the
    // walk is always the cheaper one, and it is asked for by name.
    const QString sortIndex =
        sorted && condition.isEmpty() && SqlDialect::isMysql() ? mysqlStudySortIndex(page.sortColumn) : QString();
    const QString pageIds =
        byIdsOfSeries ? idsOfSeries
                      : QStringLiteral("SELECT stud.ID AS ID") + sortKey + QStringLiteral(" FROM DICOM_STUDIES stud")
                            + (sortIndex.isEmpty() ? QString()
                                                   : QStringLiteral(" FORCE INDEX FOR ORDER BY (") + sortIndex
                                                         + QLatin1Char(')'))
                            + pageCondition;
    if (SqlDialect::isMysql()) {
        // MariaDB grouped the page's joined series in a temporary table
        // sorted on every study column; each page row asking its series
        // through the index took a fifth less time there. The same
        // values: a study's series, counted and with their modalities
        // aggregated as the grouping does. The modalities are those kept on
        // the study row (the triggers keep the same aggregate there), read
        // again from the series only where the kept value may have been cut
        // or is missing: aggregating them took a fifth of a page's time.
        return QStringLiteral("SELECT ") + studyColumns(aliases)
               + QStringLiteral(", (SELECT COUNT(*) FROM DICOM_SERIES ser WHERE ser.STUDY_ID = stud.ID) AS SERIES_COUNT, ")
               + kImagesCount
               + QStringLiteral(", IF(CHAR_LENGTH(stud.MODALITIES) < %1, stud.MODALITIES, (SELECT ")
                     .arg(kKeptModalitiesLength)
               + kMysqlModalitiesOf
               + QStringLiteral(" FROM DICOM_SERIES ser WHERE ser.STUDY_ID = stud.ID)) AS MODALITIES "
                                "FROM DICOM_STUDIES stud INNER JOIN (")
               + pageIds + QStringLiteral(") page ON page.ID = stud.ID ")
               + order(QStringLiteral("page.SORT_KEY"), QStringLiteral("stud.ID"));
    }
    // The page's rows carry the study columns themselves, and each reads
    // its series once from the index on (STUDY_ID, SERIES_MODALITY) with the
    // series IDs, counting each series' instances from theirs: half the
    // index reads of joining the page with its series, grouping them and
    // reading the study's series again for the instance count. Each value
    // is what the grouping gives: the series counted, their instances
    // summed, the distinct modalities aggregated.
    //
    // Without a condition the index of the order is read in order and the
    // probe stops with the page. With one, PostgreSQL probes every study the
    // condition matches before it sorts them (all 90 of a three-month range
    // for a page of 50): the matches are put in order first, behind OFFSET 0
    // so that the probe is not moved back into their scan, and probed only
    // until the page is full.
    //
    // Without the probe, the page's IDs are read from the order's index
    // alone and only the page's study rows are read: in the order of a
    // column, a page 20,000 studies in would otherwise read every study row
    // passed over.
    const QString pageRows =
        byIdsOfSeries || page.everyStudyHasSeries
            ? QStringLiteral("SELECT ") + studyColumns(aliases) + (sorted ? QStringLiteral(", ids.SORT_KEY") : QString())
                  + QStringLiteral(" FROM DICOM_STUDIES stud INNER JOIN (") + pageIds
                  + QStringLiteral(") ids ON ids.ID = stud.ID")
        : condition.isEmpty() || page.conditionIndexOrdered
            ? QStringLiteral("SELECT ") + studyColumns(aliases) + sortKey + QStringLiteral(" FROM DICOM_STUDIES stud")
                  + pageCondition
            : QStringLiteral("SELECT * FROM (SELECT ") + studyColumns(aliases) + sortKey
                  + QStringLiteral(" FROM DICOM_STUDIES stud") + condition + QLatin1Char(' ')
                  + order(QStringLiteral("stud.") + page.sortColumn, QStringLiteral("stud.ID"))
                  + QStringLiteral(" OFFSET 0) stud WHERE ") + seriesProbe
                  + order(QStringLiteral("stud.SORT_KEY"), QStringLiteral("stud.ID")) + QLatin1Char(' ')
                  + pageClause(page.limit, page.offset);
    return QStringLiteral("SELECT page.*, agg.SERIES_COUNT AS SERIES_COUNT, agg.IMAGES_COUNT AS IMAGES_COUNT, "
                          "agg.MODALITIES AS MODALITIES FROM (")
           + pageRows
           + QStringLiteral(") page CROSS JOIN LATERAL (SELECT COUNT(*) AS SERIES_COUNT, "
                            "CAST(SUM((SELECT COUNT(*) FROM DICOM_OBJECTS d_obj WHERE d_obj.SERIES_ID = ser.ID)) AS BIGINT) "
                            "AS IMAGES_COUNT, ")
           + kPostgresModalities + QStringLiteral(" FROM DICOM_SERIES ser WHERE ser.STUDY_ID = page.ID) agg ")
           + order(QStringLiteral("page.SORT_KEY"), QStringLiteral("page.ID"));
}
} // namespace

bool StudyDAO::insert(Study& study, QSharedPointer<SqlConnection> connection, bool* inserted)
{
    if (inserted)
        *inserted = false;
    if (study.getStudyInstanceUid().isEmpty()) {
        Log::warning(QStringLiteral("StudyDAO: Study UID can't be empty"), LogRanks::storage, -1);
        return false;
    }
    trace(QStringLiteral("StudyDAO: Inserting study"));
    if (_insert(study, connection)) {
        if (inserted)
            *inserted = true;
        noteModalitiesKeysRows(1);
        return true;
    }

    Log::debug(QStringLiteral("StudyDAO: Possible Study already exists. Trying to select StudyID"), LogRanks::storage,
               -1);
    const int id = getStudyID(study.getStudyInstanceUid(), connection);
    study.setDatabaseId(id);
    if (id > 0) {
        Log::debug(QStringLiteral("StudyDAO: Study found. ID = ") + QString::number(id), LogRanks::storage, -1);
        return true;
    }
    Log::error(QStringLiteral("StudyDAO: Study is not exists and can not be inserted"), LogRanks::storage, -1);
    return false;
}

namespace {

// Runs a select of one study by its UID (:study_uid) with the aliases of get.
bool selectOneStudy(SqlConnection& connection, const QString& sql, const QString& studyUid, Study*& study,
                    const char* timeLabel)
{
    QElapsedTimer timer;
    const SqlBindings bindings{{QStringLiteral(":study_uid"), studyUid}};
    QSqlQuery* query = DAOUtils::runOwnPrepared(
        connection, sql, bindings, nullptr,
        "StudyDAO: Error during selecting Study. Can not execute query", &timer);
    if (!query)
        return false;
    trace(QLatin1String(timeLabel) + msec(timer));
    if (query->next()) {
        study = readStudy(*query, StudyColumns(ColumnIndex(*query), kGetAliases));
    }
    return true;
}

} // namespace

bool StudyDAO::get(const QString& studyUid, Study*& study)
{
    trace(QStringLiteral("StudyDAO: selecting study for StudyUID ") + studyUid);
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "StudyDAO: Error during selecting Study. Cannot open connection"))
        return false;
    const QString sql = studySelect(kGetAliases)
                            .arg(QString(), modalitiesAggregate(),
                                 QStringLiteral("WHERE stud.STUDY_UID = :study_uid"), QString());
    return selectOneStudy(connection, sql, studyUid, study, "StudyDAO: Selecting study time: ");
}

bool StudyDAO::getWithoutCounts(const QString& studyUid, Study*& study)
{
    trace(QStringLiteral("StudyDAO: selecting study without counts for StudyUID ") + studyUid);
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "StudyDAO: Error during selecting Study. Cannot open connection"))
        return false;
    // The same rows as get() finds (a study with at least one series), but
    // one index probe instead of counting every instance of the study: this
    // runs for each stored instance, and a large study would otherwise slow
    // down as it grows.
    static const QString sql =
        QStringLiteral("SELECT ") + studyColumns(kGetAliases)
        + QStringLiteral(" FROM DICOM_STUDIES stud WHERE stud.STUDY_UID = :study_uid "
                         "AND EXISTS (SELECT 1 FROM DICOM_SERIES ser WHERE ser.STUDY_ID = stud.ID)");
    return selectOneStudy(connection, sql, studyUid, study, "StudyDAO: Selecting study without counts time: ");
}

Study* StudyDAO::readRow(const QSqlQuery& query, const ColumnIndex& col)
{
    return readStudy(query, StudyColumns(col, kGetAliases));
}

bool StudyDAO::getStudyIdForSeries(const QString& seriesUid, int& studyId)
{
    trace(QStringLiteral("StudyDAO: Selecting Study for SeriesUID ") + seriesUid);
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "StudyDAO: Error during selecting StudyUID by Series. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral("SELECT STUDY_ID FROM DICOM_SERIES WHERE SERIES_UID = :series_uid"));
    connection->bindValue(QStringLiteral(":series_uid"), seriesUid);
    QElapsedTimer timer;
    timer.start();
    if (!DAOUtils::execute(connection,
                           "StudyDAO: Error during selecting StudyUID by Series. Can not execute statement"))
        return false;
    trace(QStringLiteral("StudyDAO: Selecting StudyUID by Series time: ") + msec(timer));
    studyId = 0;
    if (connection->next())
        studyId = connection->value(0).toInt();
    return true;
}

namespace {

// The key under which requests share a statement's result: the database
// and the statement with its values.
QString sharedKey(SqlConnection& connection, const QString& sql, const QList<QString>& values)
{
    const QSqlDatabase& database = connection.database();
    return QStringList{database.hostName(), QString::number(database.port()), database.databaseName(), sql,
                       values.join(QLatin1Char('\n'))}
        .join(QLatin1Char('\n'));
}

// How a count shared by the requests for the same rows (see SharedCount) is
// taken: run, or waited for when one that began after the request is
// running; or only found when such a count has ended (nothing is run or
// waited for, and false means there is none); or begun on a count thread,
// to be taken after the page (false: nothing is taken yet).
struct Taking
{
    enum Mode
    {
        RunOrShare,
        EndedOnly,
        Begin
    };
    Taking(Mode how = RunOrShare, std::shared_ptr<std::atomic<bool>> stillWanted = {})
        : mode(how)
        , wanted(std::move(stillWanted))
    {
    }
    Mode mode;
    // Begin: cleared once the request no longer needs the count.
    std::shared_ptr<std::atomic<bool>> wanted;
};

// Runs the shared statement `sql` on `connection` and reads its result.
bool readShared(SqlConnection& connection, const QString& sql, const QList<QString>& values,
                const std::function<bool(QSqlQuery&, QVariant&)>& read, QVariant& value)
{
    trace(QStringLiteral("Count studies query: ") + sql);
    QSqlQuery* query = runKeptStudySearch(connection, sql, values);
    if (!query || !read(*query, value))
        return false;
    query->finish();
    return true;
}

// The result of the shared statement `sql`, which `read` reads from its
// executed query when it is run here.
bool takeShared(SqlConnection& connection, const QString& sql, const QList<QString>& values, qint64 askedAt,
                const Taking& taking, const std::function<bool(QSqlQuery&, QVariant&)>& read, QVariant& result)
{
    const QString key = sharedKey(connection, sql, values);
    if (taking.mode == Taking::EndedOnly)
        return SharedCount::ended(key, askedAt, result);
    if (taking.mode == Taking::Begin) {
        SharedCount::begin(key, askedAt, [sql, values, read](QVariant& value) {
            // Only a connection free at once: else the request counts
            // after its page on its own, as it would have without this.
            DatabaseConnectionPool::NoWait noWait;
            SqlConnection own;
            return own.isOpen() && readShared(own, sql, values, read, value);
        }, taking.wanted);
        return false;
    }
    return SharedCount::take(key, askedAt, [&](QVariant& value) {
        return readShared(connection, sql, values, read, value);
    }, result);
}

// A count that requests for the same rows at once share: `askedAt` is when
// the search began.
bool sharedCount(SqlConnection& connection, const QString& sql, const QList<QString>& values, qint64 askedAt,
                 int& total, const Taking& taking = Taking::RunOrShare)
{
    QVariant counted;
    if (!takeShared(connection, sql, values, askedAt, taking, [](QSqlQuery& query, QVariant& value) {
            if (!query.next())
                return false;
            value = query.value(0).toLongLong();
            return true;
        }, counted))
        return false;
    total = static_cast<int>(counted.toLongLong());
    return true;
}

// The studies of the archive with a series, and whether every study has
// one: all studies counted, less those of the studies noted as having lost a
// series (DICOM_STUDIES_EMPTIED) that have none left. One statement, so both
// come from one snapshot, shared as the counts are (see sharedCount). It
// reads the studies' key once, instead of the distinct studies of every
// series (9 instead of 16 ms on MariaDB at 40,000 studies).
bool countArchiveStudies(SqlConnection& connection, qint64 askedAt, int& withSeries, bool& everyStudyHasSeries,
                         const Taking& taking = Taking::RunOrShare)
{
    static const QString sql = QStringLiteral(
        "SELECT (SELECT COUNT(*) FROM DICOM_STUDIES), (SELECT COUNT(*) FROM DICOM_STUDIES_EMPTIED e "
        "WHERE EXISTS (SELECT 1 FROM DICOM_STUDIES stud WHERE stud.ID = e.STUDY_ID) "
        "AND NOT EXISTS (SELECT 1 FROM DICOM_SERIES ser WHERE ser.STUDY_ID = e.STUDY_ID))");
    QVariant result;
    if (!takeShared(connection, sql, {}, askedAt, taking, [](QSqlQuery& query, QVariant& value) {
            if (!query.next())
                return false;
            value = QVariantList{query.value(0), query.value(1)};
            return true;
        }, result))
        return false;
    const QVariantList counts = result.toList();
    const int withoutSeries = counts.value(1).toInt();
    withSeries = counts.value(0).toInt() - withoutSeries;
    everyStudyHasSeries = withoutSeries == 0;
    return true;
}

// The keys of the search other than ModalitiesInStudy that read the study
// rows.
bool hasStudyRowKeys(const DicomValuesHolder& keys)
{
    for (const KeysDicom key : keys.getKeys(StudyEntity))
        if (key != ModalitiesInStudy)
            return true;
    return false;
}

// A modalities key kept on the study rows: its value, its number of
// studies, and the rank of the modalities one of its studies shows under a
// filter, in the order the database gives them (equal ones share a rank; 0:
// the filter leaves it nothing to show).
struct ModalitiesKey
{
    QString value;
    qint64 studies = 0;
    int rank = 0;
};

// The keys of the archive with their number of studies and one study each
// (read from their kept counts, shared with the requests asking at the same
// time, whatever their filter), each ranked by what its study shows under
// `condition` (on the series' modality alone; `values` bound in it). Two
// studies with the same key have the same distinct series modalities, so
// the filter leaves them the same modalities to show. False when the keys
// cannot serve (a key may have been cut to the column's length); `failed`
// when a statement failed. Taken `EndedOnly`, the keys are only those of a
// read that has ended (false without `failed` when there is none).
bool rankModalitiesKeys(SqlConnection& connection, const QString& condition, const QList<QString>& values,
                        const QString& statementPrefix, qint64 askedAt, QVector<ModalitiesKey>& keys, bool& failed,
                        const Taking& taking = Taking::RunOrShare)
{
    failed = false;
    keys.clear();
    // The studies of each key are the sum of its rows in
    // DICOM_MODALITIES_KEYS: counted by a walk of the key's index they took
    // 14 ms at 40,000 studies on MariaDB, growing with the archive. Each
    // key's first study is one step into that index, asked for in its order:
    // MariaDB took MIN(ID) by reading every entry of the key (13 ms). A key
    // whose studies are gone sums to 0.
    const QString keysSql = QStringLiteral(
        "SELECT k.MODALITIES, SUM(k.STUDIES), COUNT(*), (SELECT stud.ID FROM DICOM_STUDIES stud "
        "WHERE stud.MODALITIES = k.MODALITIES ORDER BY stud.ID LIMIT 1) FROM DICOM_MODALITIES_KEYS k "
        "GROUP BY k.MODALITIES");
    QVariant keysRead;
    if (!takeShared(connection, keysSql, {}, askedAt, taking, [](QSqlQuery& query, QVariant& result) {
            QVariantList rows;
            qint64 kept = 0;
            while (query.next()) {
                kept += query.value(2).toLongLong();
                if (query.value(1).toLongLong() > 0)
                    rows.append(QVariant(QVariantList{query.value(0), query.value(1), query.value(3)}));
            }
            result = rows;
            if (kept > rows.size() + kModalitiesKeysRowsToFold)
                beginModalitiesKeysFold();
            return true;
        }, keysRead)) {
        failed = taking.mode == Taking::RunOrShare;
        return false;
    }
    QHash<int, int> keyOfStudy; // the study read for a key -> the key
    QStringList studies;
    for (const QVariant& row : keysRead.toList()) {
        const QVariantList columns = row.toList();
        const QString value = columns.at(0).toString();
        if (value.size() >= kKeptModalitiesLength)
            return false;
        keyOfStudy.insert(columns.at(2).toInt(), keys.size());
        studies.append(QString::number(columns.at(2).toInt()));
        keys.append({value, columns.at(1).toLongLong()});
    }
    if (!keys.isEmpty()) {
        // The condition restricts the series to the asked modalities; the
        // studies are numbers, written into the text.
        const QString ranks =
            statementPrefix
            + QStringLiteral("SELECT shown.ID, DENSE_RANK() OVER (ORDER BY shown.SORT_KEY) "
                             "FROM (SELECT ser.STUDY_ID AS ID, ")
            + modalitiesOf() + QStringLiteral(" AS SORT_KEY FROM DICOM_SERIES ser") + condition
            + QStringLiteral(" AND ser.STUDY_ID IN (") + studies.join(QStringLiteral(", "))
            + QStringLiteral(") GROUP BY ser.STUDY_ID) shown");
        connection->prepare(ranks);
        bindPositional(connection, values);
        if (!DAOUtils::execute(connection,
                               "StudyDAO: Error during ranking the modalities shown. Can not execute query")) {
            failed = true;
            return false;
        }
        while (connection->next())
            keys[keyOfStudy.value(connection->value(0).toInt())].rank = connection->value(1).toInt();
        connection->finish();
    }
    return true;
}

// The studies with a series of the modalities asked (the condition reads
// the series' modality alone), from the modalities keys kept on the study
// rows: the studies of each key whose study shows something under the
// filter. The keys and their studies are read from their kept counts;
// counting the distinct studies of the matching series took 16 ms on
// MariaDB and 7 on PostgreSQL at 40,000 studies, every one with an MR
// series. False when the keys cannot serve, with `failed` when a statement
// failed.
bool countByModalitiesKeys(SqlConnection& connection, const QString& condition, const QList<QString>& values,
                           qint64 askedAt, const Taking& taking, int& total, bool& failed)
{
    QVector<ModalitiesKey> keys;
    if (!rankModalitiesKeys(connection, condition, values, QString(), askedAt, keys, failed, taking))
        return false;
    qint64 listed = 0;
    for (const ModalitiesKey& key : keys) {
        if (key.rank > 0)
            listed += key.studies;
    }
    total = static_cast<int>(listed);
    return true;
}

// The number of studies with at least one series that the condition (on
// the study rows, or with ModalitiesInStudy on their series) matches: what
// a search without paging would answer. A count of its own, which the
// indexes of the condition and of the series' study serve, instead of a
// count over every joined and grouped row of the page's search.
bool countStudies(SqlConnection& connection, const DicomValuesHolder& keys, qint64 askedAt, int& total,
                  const Taking& taking = Taking::RunOrShare)
{
    QList<QString> values;
    const QString condition = SQLStatements::getFindStudyCondition(keys, values, QStringLiteral("stud"));
    if (condition.isEmpty()) {
        bool everyStudyHasSeries = false;
        return countArchiveStudies(connection, askedAt, total, everyStudyHasSeries, taking);
    }
    // Every study with a series of the modalities, from the keys' kept
    // counts; where the keys cannot serve, from the series index read
    // alone (MariaDB skips from study to study in it); the semi-join of the
    // studies with their series hashed all series on PostgreSQL, ten times
    // slower at 40,000 studies. PostgreSQL counts distinct values by hashing
    // them unless asked for them in order, which its index gives (7 instead
    // of 15 ms at 40,000 studies).
    const bool modalities = keys.exists(ModalitiesInStudy);
    const bool fromSeries = modalities && !hasStudyRowKeys(keys);
    if (fromSeries) {
        bool failed = false;
        if (countByModalitiesKeys(connection, condition, values, askedAt, taking, total, failed))
            return true;
        if (failed || taking.mode != Taking::RunOrShare)
            return false;
    }
    const QString sql =
        fromSeries ? (SqlDialect::isMysql()
                          ? QStringLiteral("SELECT COUNT(DISTINCT ser.STUDY_ID) FROM DICOM_SERIES ser") + condition
                          : QStringLiteral("SELECT COUNT(*) FROM (") + studyIdsOfSeries(condition, false)
                                + QStringLiteral(") ids"))
        : modalities
            ? QStringLiteral("SELECT COUNT(DISTINCT stud.ID) FROM DICOM_STUDIES stud INNER JOIN DICOM_SERIES ser "
                             "ON stud.ID = ser.STUDY_ID ")
                  + condition
            : QStringLiteral("SELECT COUNT(*) FROM DICOM_STUDIES stud ") + condition
                  + (condition.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND "))
                  + QStringLiteral("EXISTS (SELECT 1 FROM DICOM_SERIES ser WHERE ser.STUDY_ID = stud.ID)");
    return sharedCount(connection, sql, values, askedAt, total, taking);
}

// The page of a study list filtered by several modalities alone, in the
// order of the modalities it shows, chosen from the modalities keys kept on
// the study rows instead of grouping every matching series of the archive
// (80,000 at 40,000 studies: 80 ms a statement, however small the page).
//
// Two studies with the same key have the same distinct series modalities,
// so the filter leaves them the same modalities to show. So:
// - the keys of the archive are read with their number of studies and one
//   study each (from their kept counts, shared with the requests asking
//   at the same time, whatever their filter);
// - the modalities each key shows under the filter are aggregated from that
//   one study's series, as the page shows them, and ranked in the order
//   the database gives them (equal ones share a rank): a key that shows
//   none is not listed;
// - the page's place among the ranks follows from the studies counted, and
//   its study IDs are read from the key's index, in order, rank by rank.
// `pageIds` receives the page's study IDs with their rank (SORT_KEY), its
// values `pageValues`; `total` every study listed. False when the keys
// cannot serve (a key may have been cut to the column's length): the page
// is then grouped from the series. `failed` when a statement failed.
bool pageByModalitiesKeys(SqlConnection& connection, const QString& condition, const QList<QString>& values,
                          const QString& statementPrefix, bool ascending, unsigned int limit, unsigned int offset,
                          qint64 askedAt, QString& pageIds, QList<QString>& pageValues, int& total, bool& failed)
{
    QVector<ModalitiesKey> keys;
    if (!rankModalitiesKeys(connection, condition, values, statementPrefix, askedAt, keys, failed))
        return false;
    // The listed studies by rank, in the order asked.
    QMap<int, qint64> studiesOfRank;
    qint64 listed = 0;
    for (const ModalitiesKey& key : keys) {
        if (key.rank > 0) {
            studiesOfRank[key.rank] += key.studies;
            listed += key.studies;
        }
    }
    total = static_cast<int>(listed);
    QList<int> ranks = studiesOfRank.keys();
    if (!ascending)
        std::reverse(ranks.begin(), ranks.end());

    const QString direction = ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC");
    QStringList parts;
    qint64 before = 0; // the studies of the ranks before this one
    const qint64 end = qint64(offset) + limit;
    for (const int rank : ranks) {
        const qint64 count = studiesOfRank.value(rank);
        const qint64 from = qMax<qint64>(qint64(offset) - before, 0);
        const qint64 to = qMin<qint64>(end - before, count);
        before += count;
        if (from >= to)
            continue;
        // Each key's studies in order, at most as many as the rank's page
        // part reaches; merged in order. A rank of one key reads its part
        // straight from the key's index: merged, the 10,100 IDs of a part
        // 10,000 in were kept and sorted again (16 instead of 12 ms for the
        // page's statement on MariaDB).
        QStringList ofKeys;
        for (const ModalitiesKey& key : keys) {
            if (key.rank != rank)
                continue;
            pageValues.append(key.value);
            ofKeys.append(QStringLiteral("(SELECT ID FROM DICOM_STUDIES WHERE MODALITIES = ? ORDER BY ID")
                          + direction + QStringLiteral(" LIMIT ") + QString::number(to) + QLatin1Char(')'));
        }
        const QString partPage =
            pageClause(static_cast<unsigned int>(to - from), static_cast<unsigned int>(from));
        if (ofKeys.size() == 1)
            parts.append(QStringLiteral("(SELECT ID, ") + QString::number(rank)
                         + QStringLiteral(" AS SORT_KEY FROM DICOM_STUDIES WHERE MODALITIES = ? ORDER BY ID")
                         + direction + QLatin1Char(' ') + partPage + QLatin1Char(')'));
        else
            parts.append(QStringLiteral("(SELECT keyed.ID AS ID, ") + QString::number(rank)
                         + QStringLiteral(" AS SORT_KEY FROM (") + ofKeys.join(QStringLiteral(" UNION ALL "))
                         + QStringLiteral(") keyed ORDER BY keyed.ID") + direction + QLatin1Char(' ') + partPage
                         + QLatin1Char(')'));
        if (before >= end)
            break;
    }
    pageIds = parts.isEmpty() ? QStringLiteral("SELECT ID, 0 AS SORT_KEY FROM DICOM_STUDIES WHERE 1 = 0")
                              : parts.join(QStringLiteral(" UNION ALL "));
    return true;
}

} // namespace

bool StudyDAO::getSopClasses(int studyId, QStringList& sopClasses)
{
    trace(QStringLiteral("StudyDAO: Selecting the SOP classes of study ") + QString::number(studyId));
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "StudyDAO: Error during selecting SOP classes. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral("SELECT DISTINCT obj.SOP_CLASS_UID FROM DICOM_OBJECTS obj "
                                       "INNER JOIN DICOM_SERIES ser ON obj.SERIES_ID = ser.ID "
                                       "WHERE ser.STUDY_ID = :study_id ORDER BY obj.SOP_CLASS_UID"));
    connection->bindValue(QStringLiteral(":study_id"), studyId);
    if (!DAOUtils::execute(connection, "StudyDAO: Error during selecting SOP classes. Can not execute statement"))
        return false;
    sopClasses.clear();
    while (connection->next()) {
        const QString uid = connection->value(0).toString();
        if (!uid.isEmpty())
            sopClasses.append(uid);
    }
    return true;
}

bool StudyDAO::find(const DicomValuesHolder& keys, QVector<Study*>& studies, int* totalCount, int limit, int offset,
                    const QString& orderBy, bool ascending, qint64 askedAt)
{
    trace(QStringLiteral("StudyDAO: Trying search Studies"));
    if (askedAt <= 0)
        askedAt = SteadyClock::nanoseconds();
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "StudyDAO: Error during selecting Studies. Cannot open connection"))
        return false;
    QList<QString> values;
    // Qualified: the series table joined in has a STUDY_ID column too.
    const QString condition = SQLStatements::getFindStudyCondition(keys, values, QStringLiteral("stud"));
    const QString sortColumn = SQLStatements::getStudySortColumn(orderBy);
    const unsigned int pageLimit = static_cast<unsigned int>(qMax(0, limit));
    const unsigned int pageOffset = static_cast<unsigned int>(qMax(0, offset));
    const bool modalities = keys.exists(ModalitiesInStudy);
    const bool sorted = !sortColumn.isEmpty();
    int total = -1;
    StudyPage page;
    page.sortColumn = sortColumn;
    page.ascending = ascending;
    page.limit = pageLimit;
    page.offset = pageOffset;
    // The row ID ends every ordering, so that pages neither repeat nor skip
    // studies of equal sort values.
    const QString paging = QLatin1Char(' ') + pageClause(pageLimit, pageOffset);
    QString sql;
    QList<QString> bindings = values;
    if (modalities) {
        // Filtered by modality, a study shows the series of those
        // modalities alone (their count and modalities) with all its
        // instances: the page's rows are grouped with the matching series,
        // the page itself read first, from the index on (SERIES_MODALITY,
        // STUDY_ID) in study order or from the sort column's index. The
        // condition's values come twice: in the page and in the grouping.
        //
        // In the order of the modalities a study shows the matching ones:
        // filtered by one modality that is the same for every study (equal
        // under the database's collation, as the grouping sorts them), and
        // the order is the row ID's, in the direction asked. Filtered by
        // several, the shown modalities differ from the study's own (its
        // kept key): the page is chosen from the matching series alone,
        // grouped by study with their modalities aggregated and sorted by
        // them, and only its studies are read and counted (grouping every
        // match with its study row and instance count first took 0.7 s on
        // PostgreSQL and over 2 s on MariaDB at 40,000 studies).
        const bool byModalities = sortColumn == QLatin1String("MODALITIES");
        const QStringList asked = keys.getParameter(ModalitiesInStudy).toString().split(QLatin1Char('\\'));
        const bool oneModality = byModalities && asked.size() == 1;
        const bool studyRowKeys = hasStudyRowKeys(keys);
        // MariaDB types an aggregate of up to group_concat_max_len bytes
        // (a megabyte) as a BLOB, and grouped and sorted the matching
        // studies by it in a temporary table on disk, which lets one
        // statement run at a time: 8 pages a second with 16 clients
        // asking, as with one. Held to what a study can show (each asked
        // modality at most once, equal to it under the collation: as many
        // characters and a padding space, four bytes each, a separator)
        // the table stays in memory.
        QString statementPrefix;
        if (byModalities && !oneModality && SqlDialect::isMysql()) {
            int longest = 0;
            for (const QString& part : asked)
                longest += 4 * (part.size() + 1) + 1;
            statementPrefix = QStringLiteral("SET STATEMENT group_concat_max_len=%1 FOR ").arg(longest);
        }
        QString keyedPageIds;
        QList<QString> keyedValues;
        bool keyed = false;
        if (byModalities && !oneModality && !studyRowKeys) {
            bool failed = false;
            keyed = pageByModalitiesKeys(connection, condition, values, statementPrefix, ascending, pageLimit,
                                         pageOffset, askedAt, keyedPageIds, keyedValues, total, failed);
            if (failed)
                return false;
        }
        const QString pageIds =
            keyed ? keyedPageIds
            : byModalities && !oneModality
                ? QStringLiteral("SELECT ser.STUDY_ID AS ID, ") + modalitiesOf()
                      + QStringLiteral(" AS SORT_KEY FROM DICOM_SERIES ser")
                      + (studyRowKeys ? QStringLiteral(" INNER JOIN DICOM_STUDIES stud ON stud.ID = ser.STUDY_ID")
                                      : QString())
                      + condition + QStringLiteral(" GROUP BY ser.STUDY_ID ")
                      + orderByKeyAndId(QStringLiteral("SORT_KEY"), QStringLiteral("ser.STUDY_ID"), ascending) + paging
            : sorted && !oneModality
                ? QStringLiteral("SELECT stud.ID AS ID, stud.") + sortColumn
                      + QStringLiteral(" AS SORT_KEY FROM DICOM_STUDIES stud WHERE stud.ID IN "
                                       "(SELECT ser.STUDY_ID FROM DICOM_SERIES ser")
                      + condition + QStringLiteral(") ")
                      + orderByKeyAndId(QStringLiteral("SORT_KEY"), QStringLiteral("stud.ID"), ascending) + paging
                : studyIdsOfSeries(condition, studyRowKeys, !oneModality || ascending) + paging;
        const bool sortKeyed = sorted && !oneModality;
        QString ordering = QStringLiteral("ORDER BY stud.ID");
        if (oneModality)
            ordering = ascending ? QStringLiteral("ORDER BY stud.ID ASC") : QStringLiteral("ORDER BY stud.ID DESC");
        else if (sortKeyed)
            ordering = orderByKeyAndId(QStringLiteral("agg.SORT_KEY"), QStringLiteral("stud.ID"), ascending);
        if (keyed)
            bindings = keyedValues;
        bindings += values;
        sql = statementPrefix + pageWithMatchingSeries(kFindAliases, pageIds, condition, sortKeyed, ordering);
    } else if (condition.isEmpty()) {
        // The whole archive in row ID order or in the order of a column
        // (the modalities too: triggers keep each study's on its row, the
        // value the page's aggregate shows, and its index delivers the
        // order): read as if every study had a series, no study passed
        // over probed for one. The page stands when the archive's totals
        // (the answer's total with them) say that every study has one;
        // otherwise it is read again as some may not. The totals are
        // shared with the requests asking at the same time (see
        // SharedCount), and run or waited for after the page so that a
        // count begun after the request arrived is there to share: taken
        // as the request arrived, there was hardly ever one, and each of 16
        // clients ran the counts itself, all at once (2.3 statements a
        // request instead of 1.3). A study whose last series is removed
        // meanwhile may show in this page with none.
        page.everyStudyHasSeries = true;
    }
    // A request that waited for a search thread may find its total counted
    // meanwhile, by a count that began after it arrived: taken before the
    // page, it needs no wait after it. At 16 connections from one client
    // the requests waited about as long for a thread as they ran, and a
    // thread's time was the page and the wait for a count.
    // Otherwise the count begins now, on a count thread, and runs while
    // this thread reads the page: a request waited for the page and then
    // for the count (one client: 29 ms for a page filtered by modality 10,000
    // studies in on MariaDB, of which 14 the count).
    bool totalsTaken = false;
    const auto countWanted = std::make_shared<std::atomic<bool>>(true);
    const auto countNoLongerWanted = qScopeGuard([&countWanted] { countWanted->store(false); });
    const Taking beginCount(Taking::Begin, countWanted);
    if (page.everyStudyHasSeries) {
        bool everyStudyHasSeries = false;
        if (countArchiveStudies(connection, askedAt, total, everyStudyHasSeries, Taking::EndedOnly)) {
            totalsTaken = true;
            page.everyStudyHasSeries = everyStudyHasSeries;
        } else {
            countArchiveStudies(connection, askedAt, total, everyStudyHasSeries, beginCount);
        }
    } else if (totalCount && total < 0) {
        if (!countStudies(connection, keys, askedAt, total, Taking::EndedOnly))
            countStudies(connection, keys, askedAt, total, beginCount);
    }
    if (!modalities)
        sql = studyPageSql(kFindAliases, condition, page);
    const int before = studies.size();
    const auto readPage = [&]() {
        QSqlQuery* query = runKeptStudySearch(connection, sql, bindings);
        if (!query)
            return false;
        const StudyColumns columns(ColumnIndex(*query), kFindAliases);
        while (query->next())
            studies.append(readStudy(*query, columns));
        trace(QStringLiteral("StudyDAO: Studies were found. Count: ") + QString::number(studies.size() - before));
        query->finish();
        return true;
    };
    if (!readPage())
        return false;
    if (page.everyStudyHasSeries && !totalsTaken) {
        bool everyStudyHasSeries = false;
        if (!countArchiveStudies(connection, askedAt, total, everyStudyHasSeries))
            return false;
        if (!everyStudyHasSeries) {
            for (int i = before; i < studies.size(); ++i)
                delete studies.at(i);
            studies.resize(before);
            page.everyStudyHasSeries = false;
            sql = studyPageSql(kFindAliases, condition, page);
            if (!readPage())
                return false;
        }
    }
    if (!totalCount)
        return true;
    if (total >= 0) {
        *totalCount = total;
        return true;
    }
    // A first page that holds every match is its own count.
    if (pageOffset == 0 && static_cast<unsigned int>(studies.size()) < pageLimit) {
        *totalCount = studies.size();
        return true;
    }
    return countStudies(connection, keys, askedAt, *totalCount);
}

bool StudyDAO::findByVariousParams(const DicomValuesHolder& keys, QVector<Study*>& studies, bool fuzzyMatching,
                                   unsigned int limit, unsigned int offset)
{
    trace(QStringLiteral("StudyDAO: Trying search studies"));
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "StudyDAO: Error during selecting Studies. Cannot open connection"))
        return false;
    QList<QString> values;
    const QString condition =
        SQLStatements::getFindWadoCondition(keys, values, fuzzyMatching, QStringLiteral("stud"), QString(), QString());
    QString sql;
    QList<QString> bindings = values;
    if (keys.exists(ImageEntity)) {
        // The condition reads the joined series rows.
        sql = studySelect(kQidoAliases)
                  .arg(QString(), modalitiesAggregate(), condition,
                       QStringLiteral("ORDER BY stud.ID ") + pageClause(limit, offset));
    } else if (keys.exists(ModalitiesInStudy) || keys.exists(SeriesEntity)) {
        // The condition reads the series rows: the page's study IDs are
        // read first, in order, from the series indexes, and only the page's
        // studies are grouped with their matching series. Grouping every
        // match before the page took a page 10,000 studies in to 280 ms on
        // PostgreSQL and 520 ms on MariaDB (16 clients, 40,000 studies).
        const QString pageIds =
            studyIdsOfSeries(condition, hasStudyRowKeys(keys)) + QLatin1Char(' ') + pageClause(limit, offset);
        sql = pageWithMatchingSeries(kQidoAliases, pageIds, condition, false, QStringLiteral("ORDER BY stud.ID"));
        bindings += values;
    } else {
        // A date range is answered in date order, which the date index
        // delivers as it reads the range (a month of 40,000 studies: 0.7
        // instead of 2.7 ms); anything else in row ID order, the matches
        // sorted first. A name wildcard read in row ID order would stop
        // early too, but PostgreSQL keeps a generic plan for the statement
        // that takes the pattern for a rare one, sorts its matches and
        // probes the series of every one of them (2,000 for Doe*: ten
        // times slower). Both orders end with the row ID, so pages neither
        // repeat nor skip studies.
        StudyPage page;
        page.limit = limit;
        page.offset = offset;
        if (keys.exists(StudyDate)) {
            page.sortColumn = QStringLiteral("STUDY_DATE");
            page.conditionIndexOrdered = true;
        }
        sql = studyPageSql(kQidoAliases, condition, page);
    }
    QSqlQuery* query = runKeptStudySearch(connection, sql, bindings);
    if (!query)
        return false;
    const StudyColumns columns{ColumnIndex(*query), kQidoAliases};
    while (query->next())
        studies.append(readStudy(*query, columns));
    trace(QStringLiteral("StudyDAO: Studies were found. Count: ") + QString::number(studies.size()));
    return true;
}

namespace {
bool removeWhere(const QString& sql, const QString& name, const QVariant& value)
{
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "StudyDAO: Error during removing Study. Cannot open connection"))
        return false;
    connection->prepare(sql);
    connection->bindValue(name, value);
    QElapsedTimer timer;
    timer.start();
    if (!DAOUtils::execute(connection, "StudyDAO: Error during removing Study. Can not execute query"))
        return false;
    trace(QStringLiteral("StudyDAO: Removing Study time: ") + msec(timer));
    StudyDAO::noteModalitiesKeysRows(qMax(connection->numRowsAffected(), 0));
    return true;
}
} // namespace

bool StudyDAO::remove(const QString& studyUid)
{
    trace(QStringLiteral("StudyDAO: Removing Study for studyUID ") + studyUid);
    return removeWhere(QStringLiteral("DELETE FROM DICOM_STUDIES WHERE STUDY_UID = :study_uid"),
                       QStringLiteral(":study_uid"), studyUid);
}

bool StudyDAO::remove(int studyId)
{
    trace(QStringLiteral("StudyDAO: Removing Study for ID ") + QString::number(studyId));
    return removeWhere(QStringLiteral("DELETE FROM DICOM_STUDIES WHERE ID = :study_id"), QStringLiteral(":study_id"),
                       studyId);
}

bool StudyDAO::cleanSeriesAndStudies()
{
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "StudyDAO: Error cleaning Series Table. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral("DELETE FROM DICOM_SERIES WHERE (  SELECT COUNT(DICOM_OBJECTS.ID)  FROM "
                                       "DICOM_OBJECTS  WHERE DICOM_OBJECTS.SERIES_ID = DICOM_SERIES.ID) = 0"));
    QElapsedTimer timer;
    timer.start();
    if (!DAOUtils::execute(connection, "StudyDAO: Error cleaning Series Table. Can not execute statement"))
        return false;
    trace(QStringLiteral("StudyDAO: Cleaning Series Table time: ") + msec(timer));
    noteModalitiesKeysRows(2 * qMax(connection->numRowsAffected(), 0));
    // The notes of series emptied are needed no longer for the series gone:
    // an ID is never given to a series again.
    connection->prepare(QStringLiteral("DELETE FROM DICOM_SERIES_EMPTIED WHERE NOT EXISTS (SELECT 1 FROM DICOM_SERIES "
                                       "WHERE DICOM_SERIES.ID = DICOM_SERIES_EMPTIED.SERIES_ID)"));
    if (!DAOUtils::execute(connection,
                           "StudyDAO: Error cleaning the notes of emptied series. Can not execute statement"))
        return false;
    connection->prepare(QStringLiteral("DELETE FROM DICOM_STUDIES WHERE (  SELECT COUNT(DICOM_SERIES.ID)  FROM "
                                       "DICOM_SERIES  WHERE DICOM_SERIES.STUDY_ID = DICOM_STUDIES.ID) = 0"));
    timer.restart();
    if (!DAOUtils::execute(connection, "StudyDAO: Error cleaning Studies Table. Can not execute statement"))
        return false;
    trace(QStringLiteral("StudyDAO: Cleaning Studies Table time: ") + msec(timer));
    noteModalitiesKeysRows(qMax(connection->numRowsAffected(), 0));
    // The notes of studies that lost a series are needed no longer for the
    // studies gone (an ID is never given to a study again). A study noted
    // that has a series again stays noted: a series of it may be being
    // removed meanwhile, and a note dropped then would let it be counted
    // with none; it costs the totals two index look-ups.
    connection->prepare(QStringLiteral("DELETE FROM DICOM_STUDIES_EMPTIED WHERE NOT EXISTS (SELECT 1 FROM "
                                       "DICOM_STUDIES WHERE DICOM_STUDIES.ID = DICOM_STUDIES_EMPTIED.STUDY_ID)"));
    return DAOUtils::execute(connection,
                             "StudyDAO: Error cleaning the notes of emptied studies. Can not execute statement");
}

bool StudyDAO::foldModalitiesKeys()
{
    // One fold at a time in this process; folds of other processes at once
    // take turns on the rows' locks, and the later one finds its rows gone.
    static std::atomic<bool> folding{false};
    if (folding.exchange(true))
        return true;
    const auto done = qScopeGuard([] { folding = false; });
    // Only a connection free at once: the fold can as well come with a
    // later read.
    DatabaseConnectionPool::NoWait noWait;
    SqlConnection connection;
    if (!connection.isOpen())
        return false;
    if (SqlDialect::isPostgres()) {
        // One statement: the rows folded are exactly those removed (rows of
        // transactions not committed when it began stay).
        connection->prepare(QStringLiteral(
            "WITH gone AS (DELETE FROM DICOM_MODALITIES_KEYS RETURNING MODALITIES, STUDIES) "
            "INSERT INTO DICOM_MODALITIES_KEYS (MODALITIES, STUDIES) "
            "SELECT MODALITIES, SUM(STUDIES) FROM gone GROUP BY MODALITIES HAVING SUM(STUDIES) <> 0"));
        return DAOUtils::execute(connection, "StudyDAO: Error during folding the modalities keys. Can not execute "
                                             "query");
    }
    // The committed rows, by their IDs, are written again summed by key and
    // removed, the lowest IDs first, a chunk a transaction: the sums go in
    // at the top and are folded again with the last chunk, which holds all
    // that is left. At READ COMMITTED, the removal waits for no store's row
    // not yet committed and locks no gap a store inserts into (at
    // REPEATABLE READ, stores of new studies and a fold deadlocked). A row
    // another process folded meanwhile is no longer there to remove: that
    // chunk is then undone, and the fold left to the other.
    const auto failed = [&connection](const char* message) {
        DAOUtils::abort(message, connection);
        connection.rollbackTransaction();
        return false;
    };
    for (int chunk = 0; chunk < kModalitiesKeysFoldChunks; ++chunk) {
        QStringList ids;
        if (!connection->exec(QStringLiteral("SELECT ID FROM DICOM_MODALITIES_KEYS ORDER BY ID LIMIT %1")
                                  .arg(kModalitiesKeysFoldChunk)))
            return failed("StudyDAO: Error during folding the modalities keys. Can not read the rows");
        while (connection->next())
            ids.append(QString::number(connection->value(0).toLongLong()));
        if (ids.size() <= 1)
            return true;
        const QString listed = QStringLiteral(" WHERE ID IN (") + ids.join(QLatin1Char(',')) + QLatin1Char(')');
        if (!connection->exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL READ COMMITTED"))
            || !connection.startTransaction())
            return failed("StudyDAO: Error during folding the modalities keys. Can not start a transaction");
        if (!connection->exec(QStringLiteral("INSERT INTO DICOM_MODALITIES_KEYS (MODALITIES, STUDIES) "
                                             "SELECT MODALITIES, SUM(STUDIES) FROM DICOM_MODALITIES_KEYS")
                              + listed + QStringLiteral(" GROUP BY MODALITIES HAVING SUM(STUDIES) <> 0")))
            return failed("StudyDAO: Error during folding the modalities keys. Can not write the keys' rows");
        if (!connection->exec(QStringLiteral("DELETE FROM DICOM_MODALITIES_KEYS") + listed))
            return failed("StudyDAO: Error during folding the modalities keys. Can not remove the rows");
        if (connection->numRowsAffected() != ids.size()) {
            connection.rollbackTransaction();
            return true;
        }
        if (!connection.commitTransaction())
            return failed("StudyDAO: Error during folding the modalities keys. Can not commit");
        if (ids.size() < kModalitiesKeysFoldChunk)
            return true;
    }
    return true;
}

void StudyDAO::noteModalitiesKeysRows(qint64 rows)
{
    static std::atomic<qint64> noted{0};
    if (rows <= 0)
        return;
    // The one write that crosses the mark begins the fold.
    const qint64 now = noted.fetch_add(rows) + rows;
    if (now - rows >= kModalitiesKeysRowsToFold || now < kModalitiesKeysRowsToFold)
        return;
    noted.fetch_sub(now);
    beginModalitiesKeysFold();
}

bool StudyDAO::update(Study& study)
{
    trace(QStringLiteral("StudyDAO: Updating Study"));
    if (study.getStudyInstanceUid().isEmpty()) {
        Log::warning(QStringLiteral("StudyDAO: Study UID can't be empty"), LogRanks::storage, -1);
        return false;
    }
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "StudyDAO: Error during updating StudyID. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral(
        "UPDATE DICOM_STUDIES SET PATIENT_ID = :patient_id, PID = :pid, PATIENT_NAME = :patient_name, "
        "PATIENT_SEX = :patient_sex, PATIENT_DOB = :patient_dob, STUDY_UID = :uid, "
        "STUDY_ACCESSION_NUMBER = :accession_number, STUDY_DATE = :date, STUDY_TIME = :time, "
        "STUDY_DESCRIPTION = :description, PHYSICIAN_NAME = :physician_name, STUDY_ID = :study_id, "
        "INSTITUTION_NAME = :institution_name WHERE ID = :id"));
    for (const auto& binding : studyBindings(study))
        connection->bindValue(binding.first, binding.second);
    connection->bindValue(QStringLiteral(":id"), study.getDatabaseId());
    if (!DAOUtils::execute(connection, "StudyDAO: Error during updating Study. Can not execute query"))
        return false;
    return true;
}

bool StudyDAO::getCountOfStudies(const DicomValuesHolder& keys, int& count)
{
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "StudyDAO: Error during selecting count of Studies. Cannot open connection"))
        return false;
    QStringList values;
    const QString condition = keys.isEmpty() ? QString() : SQLStatements::getCountOfStudiesCondition(keys, values);
    const QString sql = QStringLiteral("SELECT COUNT(DISTINCT d_stud.ID) FROM DICOM_STUDIES d_stud %1").arg(condition);
    connection->prepare(sql);
    trace(QStringLiteral("StudyDAO: SQL query:\n") + sql + QStringLiteral("params: ")
          + values.join(QStringLiteral(", ")));
    bindPositional(connection, values);
    if (!DAOUtils::execute(connection, "StudyDAO: Error during selecting count of Studies. Can not execute query"))
        return false;
    count = -1;
    if (connection->next())
        count = connection->value(0).toInt();
    return true;
}

bool StudyDAO::getId(const QString& studyUid, int& id)
{
    trace(QStringLiteral("StudyDAO: find study ID with UID ") + studyUid);
    id = -1;
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "StudyDAO: Error during checking Study. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral("SELECT ID FROM DICOM_STUDIES WHERE STUDY_UID = :uid"));
    connection->bindValue(QStringLiteral(":uid"), studyUid);
    QElapsedTimer timer;
    timer.start();
    if (!DAOUtils::execute(connection, "StudyDAO: Error during checking Study. Can not execute query"))
        return false;
    trace(QStringLiteral("StudyDAO: Checking study time: ") + msec(timer));
    if (connection->next())
        id = connection->value(0).toInt();
    return true;
}
