/*
 * Both iterators run one database search and hand back its rows one at a time. One lists the
 * instances of a series and the other lists studies that match a set of keys. The factory only
 * allocates them. In init() each iterator opens its own SqlConnection, prepares and runs one
 * SELECT on it, and builds a ColumnIndex over the result. m_ready is set only at the end of
 * init(), after exec succeeded and the index was built. next() then turns the query's current row
 * into a newly allocated object and calls advance(), so init() must come before any next().
 */
#include "database/archive/DBIteratorsFactory.h"
#include "database/archive/DicomObjectsIterator.h"
#include "database/archive/InstanceRows.h"
#include "database/archive/StudiesIterator.h"

#include "core/Log.h"
#include "database/sql/ColumnIndex.h"
#include "database/sql/SQLStatements.h"
#include "database/sql/SqlDialect.h"

#include <QElapsedTimer>
#include <QSqlError>

DicomObjectsIterator* DBIteratorsFactory::createDicomObjectIterator(int seriesId)
{
    return new DicomObjectsIterator(seriesId);
}

StudiesIterator* DBIteratorsFactory::createStudyIterator(const DicomValuesHolder& keys)
{
    return new StudiesIterator(keys);
}

// ---------------------------------------------------------------- instances

DicomObjectsIterator::DicomObjectsIterator(int seriesId)
    : m_seriesId(seriesId)
{
}

DicomObjectsIterator::~DicomObjectsIterator()
{
    Log::debug(QStringLiteral("DicomObjectsIterator: disconnecting from database"), LogRanks::storage, -1);
    // m_columns is created only at the end of a successful init(), so it can still be null here
    // when init() failed or never ran; deleting a null pointer does nothing.
    delete m_columns;
}

void DicomObjectsIterator::init()
{
    Log::debug(QStringLiteral("DicomObjectsIterator: Trying search DicomObjects"), LogRanks::storage, -1);
    // The iterator keeps this connection because next() reads from the query it holds. If the open
    // fails, the method returns before m_ready is set, and the columns stay unbuilt.
    m_connection = new SqlConnection;
    if (!m_connection->isOpen()) {
        Log::error(QStringLiteral("DicomObjectsIterator: Cannot create query. Cannot open connection"),
                   LogRanks::storage, -1);
        return;
    }
    // The instance select from InstanceRows is narrowed to one series by its database key, through
    // the d_ser alias that its joins define.
    const QString sql = InstanceRows::selectWithJoins() + QStringLiteral(" WHERE d_ser.ID = :series_id");
    // The query object lives inside the connection, and init() prepares, binds and runs on it.
    // next() later reads rows from that same object, so the results stay reachable through
    // m_connection.
    QSqlQuery& query = *m_connection->operator->();
    if (!query.prepare(sql)) {
        Log::error(QStringLiteral("DicomObjectsIterator: Preparing query failed: ") + query.lastError().text(),
                   LogRanks::storage, -1);
        Log::trace(QStringLiteral("DicomObjectsIterator: Query: ") + sql, LogRanks::storage, -1);
    }
    query.bindValue(QStringLiteral(":series_id"), m_seriesId);
    // The timer starts after binding, so the logged time covers exec alone.
    QElapsedTimer timer;
    timer.start();
    if (!query.exec()) {
        Log::error(QStringLiteral("DicomObjectsIterator: executing query failed: ") + query.lastError().text(),
                   LogRanks::storage, -1);
        Log::debug(QStringLiteral("DicomObjectsIterator: series ID: ") + QString::number(m_seriesId),
                   LogRanks::storage, -1);
        Log::trace(QStringLiteral("DicomObjectsIterator: Query: ") + sql, LogRanks::storage, -1);
        return;
    }
    Log::trace(QStringLiteral("DicomObjectsIterator: Searching DicomOjbects with iterator time: ")
                   + QString::number(timer.elapsed()) + QStringLiteral(" msec"),
               LogRanks::storage, -1);
    // The index is built from the executed query so that it maps the result's column names. next()
    // reads every field through it by name.
    m_columns = new ColumnIndex(query);
    m_ready = true;
}

DicomObject* DicomObjectsIterator::next()
{
    if (!canRead())
        return nullptr;
    // InstanceRows::read builds the object from the current row. advance() comes only afterwards,
    // so each call to next() reads one row and leaves the query on the following one.
    DicomObject* object = InstanceRows::read(*m_connection->operator->(), *m_columns);
    advance();
    return object;
}

// ---------------------------------------------------------------- studies

StudiesIterator::StudiesIterator(const DicomValuesHolder& keys)
    : m_keys(keys)
{
}

StudiesIterator::~StudiesIterator()
{
    Log::debug(QStringLiteral("StudiesIterator: disconnecting from database"), LogRanks::storage, -1);
    delete m_columns;
}

void StudiesIterator::init()
{
    Log::debug(QStringLiteral("StudiesIterator: Trying search Studies"), LogRanks::storage, -1);
    m_connection = new SqlConnection;
    if (!m_connection->isOpen()) {
        Log::error(QStringLiteral("StudiesIterator: Cannot create SQL request. Cannot open connection"),
                   LogRanks::storage, -1);
        return;
    }
    QList<QString> values;
    // getFindStudyCondition appends each value it needs to `values`, in the order of its
    // placeholders. It returns the condition text on the "stud" alias, which goes in after the
    // join as %2.
    const QString condition = SQLStatements::getFindStudyCondition(m_keys, values, QStringLiteral("stud"));
    // Both forms join each study's distinct modalities into one MODALITIES text separated by a
    // backslash. The C++ literal yields two backslashes, which both MySQL's quoted string and
    // PostgreSQL's E'' string read as one. The MySQL form also sorts the modalities ascending.
    const QString aggregate =
        SqlDialect::isMysql()
            ? QStringLiteral(
                  "GROUP_CONCAT(DISTINCT ser.SERIES_MODALITY ORDER BY ser.SERIES_MODALITY ASC SEPARATOR '\\\\') "
                  "MODALITIES")
            : QStringLiteral("STRING_AGG(DISTINCT(ser.SERIES_MODALITY), E'\\\\') MODALITIES");
    // The inner join to DICOM_SERIES drops studies without a series. SERIES_COUNT counts the
    // joined series rows, and OBJECTS_COUNT is counted by a subquery over all of the study's
    // series. Grouping by every selected study column gives one row per study.
    const QString sql =
        QStringLiteral(
            "SELECT stud.ID AS ID, stud.PATIENT_ID AS PATIENT_ID, stud.PID AS PID, stud.PATIENT_NAME AS PATIENT_NAME, "
            "stud.PATIENT_SEX AS PATIENT_SEX, stud.PATIENT_DOB AS PATIENT_DOB, stud.STUDY_UID AS STUDY_UID, "
            "stud.STUDY_ACCESSION_NUMBER AS STUDY_ACCESSION_NUMBER, stud.STUDY_DATE AS STUDY_DATE, "
            "stud.STUDY_TIME AS STUDY_TIME, stud.STUDY_DESCRIPTION AS STUDY_DESCRIPTION, "
            "COUNT(ser.ID) AS SERIES_COUNT, (SELECT COUNT(*)  FROM DICOM_OBJECTS d_obj, DICOM_SERIES d_ser  "
            "WHERE d_obj.SERIES_ID = d_ser.ID  AND d_ser.STUDY_ID = stud.ID) AS OBJECTS_COUNT, %1 "
            "FROM DICOM_STUDIES stud INNER JOIN DICOM_SERIES ser ON stud.ID = ser.STUDY_ID %2 GROUP BY  stud.ID,  "
            "stud.PATIENT_ID,  stud.PID,  stud.PATIENT_NAME,  stud.PATIENT_SEX,  stud.PATIENT_DOB,  stud.STUDY_UID,  "
            "stud.STUDY_ACCESSION_NUMBER,  stud.STUDY_DATE,  stud.STUDY_TIME,  stud.STUDY_DESCRIPTION")
            .arg(aggregate, condition);
    QSqlQuery& query = *m_connection->operator->();
    if (!query.prepare(sql)) {
        Log::error(QStringLiteral("StudiesIterator: Cannot prepare query ") + sql + QStringLiteral(" error: ")
                       + query.lastError().text(),
                   LogRanks::storage, -1);
        return;
    }
    // The values are bound by position, in the order getFindStudyCondition appended them, so index
    // i fills the i-th placeholder of the condition.
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    QElapsedTimer timer;
    timer.start();
    if (!query.exec()) {
        Log::error(QStringLiteral("StudiesIterator: executing query failed: ") + query.lastError().text(),
                   LogRanks::storage, -1);
        return;
    }
    Log::trace(QStringLiteral("StudiesIterator: Searching Study with iterator time: ")
                   + QString::number(timer.elapsed()) + QStringLiteral(" msec"),
               LogRanks::storage, -1);
    m_columns = new ColumnIndex(query);
    m_ready = true;
}

Study* StudiesIterator::next()
{
    if (!canRead())
        return nullptr;
    const QSqlQuery& q = *m_connection->operator->();
    const ColumnIndex& col = *m_columns;
    // The caller owns the returned Study. Each field is read by the alias given to it in the
    // SELECT that init() built.
    auto* study = new Study;
    study->setDatabaseId(col.toInt(q, "ID"));
    study->setPatientKey(col.toInt(q, "PATIENT_ID"));
    study->setPatientId(col.toString(q, "PID"));
    study->setPatientName(col.toString(q, "PATIENT_NAME"));
    study->setPatientSex(col.toString(q, "PATIENT_SEX"));
    study->setPatientBirthDate(col.toString(q, "PATIENT_DOB"));
    study->setStudyInstanceUid(col.toString(q, "STUDY_UID"));
    study->setAccessionNumber(col.toString(q, "STUDY_ACCESSION_NUMBER"));
    study->setStudyDate(col.toString(q, "STUDY_DATE"));
    study->setStudyTime(col.toString(q, "STUDY_TIME"));
    study->setStudyDescription(col.toString(q, "STUDY_DESCRIPTION"));
    study->setSeriesCount(col.toInt(q, "SERIES_COUNT"));
    study->setInstanceCount(col.toInt(q, "OBJECTS_COUNT"));
    // MODALITIES is the aggregated text, for example "CT\MR" for a study with a CT and an MR
    // series.
    study->setModalities(col.toString(q, "MODALITIES"));
    advance();
    return study;
}
