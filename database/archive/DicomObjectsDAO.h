#pragma once

#include "database/archive/DicomValuesHolder.h"

#include <QHash>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVector>

class ColumnIndex;
class DicomObject;
class QSqlQuery;
class SqlConnection;

// Rows of DICOM_OBJECTS: one per stored instance. Every function returns false
// after logging a failure. Records handed out own their series, study and
// storage device; the caller deletes them. A null connection means "open
// your own".
class DicomObjectsDAO
{
public:
    // --- rows, paths, removal ---
    // A row of the same SOP Instance UID (one that a concurrent store
    // committed first) leaves the row out: with `inserted` given, that is
    // success with `inserted` false; without it, a failure.
    static bool insert(const DicomObject& object, QSharedPointer<SqlConnection> connection, bool* inserted = nullptr);
    // PostgreSQL only: inserts the instance into its series, which has rows
    // already, and resets the series' upload and compression statuses (as
    // SeriesDAO::resetSeriesStatuses does) in one statement, so that a store
    // into a known series needs neither a transaction nor a second round trip.
    // `inserted` is false when a row of the same SOP Instance UID was there
    // first.
    static bool insertResettingSeriesStatuses(const DicomObject& object, QSharedPointer<SqlConnection> connection,
                                              bool& inserted);
    // Inserts the instance into its series, which has rows already, only if
    // the series' upload and compression statuses are both clear, so that
    // no reset is due: one statement, no transaction. `inserted` is false
    // when a status was set, or a row of the same SOP Instance UID was there
    // first, and nothing was inserted; the caller then resets
    // and inserts in a transaction. For MariaDB, where one statement cannot
    // change two tables; it works on PostgreSQL too.
    static bool insertIfSeriesStatusesClear(const DicomObject& object, QSharedPointer<SqlConnection> connection,
                                            bool& inserted);
    // Inserts an instance of a series that the caller knows from an earlier
    // look-up (record IDs, path values, storage device), only if the archive
    // still holds what a look-up would find now: the series and study rows
    // with the same IDs, UIDs, modality, patient ID and study date; an
    // instance in the series and both of its statuses clear; the device
    // enabled, with the same path and more than `spaceNeededMb` free, and no
    // enabled device with a lower ID and that much room (the device that the
    // look-up would choose); no row of this SOP Instance UID; no deferred HL7
    // event of the study. One statement, no transaction. On MariaDB the
    // series' instance is the row `knownInstanceId` (one that the look-up
    // found in the series), which must still be there: an INSERT ... SELECT
    // there locks what it reads, and a range of DICOM_OBJECTS locked by it
    // makes concurrent stores fail on the auto-increment lock.
    // `inserted` is false when anything differs; the caller then looks up and
    // files the instance again.
    static bool insertIntoKnownSeries(const DicomObject& object, int spaceNeededMb, qint64 knownInstanceId,
                                      QSharedPointer<SqlConnection> connection, bool& inserted);
    static bool updateObject(const DicomObject& object, QSharedPointer<SqlConnection> connection);
    // The returned record's series carries its database ID only (no study):
    // use getWithFullPathByUID to locate the file.
    static bool get(const QString& sopInstanceUid, DicomObject*& object);
    // An instance row under the aliases get() selects; its series carries
    // only its ID. The caller owns the record.
    static DicomObject* readRow(const QSqlQuery& query, const ColumnIndex& col, const QString& sopInstanceUid);
    // With both series and study UID given they must match as well.
    static bool getWithFullPathByUID(const QString& sopInstanceUid, QSharedPointer<DicomObject>& object,
                                     const QString& seriesUid, const QString& studyUid);
    static bool getObjectPathsByStorage(int storageId, QStringList& paths);
    static bool getObjectPathsByStudy(const QString& studyUid, QStringList& paths);
    static bool getObjectPathsBySeries(int seriesId, QStringList& paths);
    // The same on the caller's connection (inside its transaction).
    static bool getObjectPathsBySeries(int seriesId, QStringList& paths, SqlConnection& connection);
    static bool getObjectPathsBySeries(const QString& seriesUid, QStringList& paths);
    static bool getNumberOfImages(int seriesId, int& count);
    static bool getId(const QString& sopInstanceUid, int& id);
    static bool removeObjectsByStorage(int storageId);
    static bool removeObject(const QString& sopInstanceUid);

    // --- searches ---
    // The instances of the series (SeriesInstanceUID) or else of the study
    // (StudyInstanceUID), ordered by series and instance number.
    static bool find(const DicomValuesHolder& keys, QVector<DicomObject*>& objects);
    static bool findByVariousParams(const DicomValuesHolder& keys, QVector<DicomObject*>& objects, bool fuzzyMatching,
                                    unsigned int limit, unsigned int offset);
    static bool findFullEntityByVariousParams(const DicomValuesHolder& keys, QVector<DicomObject*>& objects,
                                              bool fuzzyMatching, unsigned int limit, unsigned int offset);
    static bool findByUIDs(QueryRetrieveLevels level, const QStringList& uids, QVector<DicomObject*>& objects);
    static bool findByUIDs(QueryRetrieveLevels level, const QStringList& uids,
                           QHash<QString, QSharedPointer<DicomObject>>& objects);
    static bool findByID(QueryRetrieveLevels level, int id, QVector<DicomObject*>& objects);
};
