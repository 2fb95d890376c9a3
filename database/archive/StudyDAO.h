#pragma once

#include "database/archive/DicomValuesHolder.h"

#include <QSharedPointer>
#include <QString>
#include <QVector>

class ColumnIndex;
class QSqlQuery;
class SqlConnection;
class Study;

// Rows of DICOM_STUDIES. Every function returns false after logging a failure;
// records handed out are owned by the caller. A null connection means "open
// your own".
class StudyDAO
{
public:
    // Inserts the study or, when its UID is already stored, finds that row;
    // sets the study's database ID either way. Inside the caller's transaction
    // the insert runs under a savepoint, so a duplicate keeps it usable.
    // `inserted`, when given, tells whether this call wrote the row (false
    // when it found one stored already, also by a concurrent insert).
    static bool insert(Study& study, QSharedPointer<SqlConnection> connection, bool* inserted = nullptr);
    // The study with its series and instance counts and its modalities.
    static bool get(const QString& studyUid, Study*& study);
    // The same study with its own columns only (counts and modalities stay
    // empty); its cost does not grow with the study.
    static bool getWithoutCounts(const QString& studyUid, Study*& study);
    // A study row under the aliases get() selects (counts and modalities
    // where the select has them); the caller owns the record.
    static Study* readRow(const QSqlQuery& query, const ColumnIndex& col);
    static bool getStudyIdForSeries(const QString& seriesUid, int& studyId);
    // The distinct SOP classes of the study's instances, sorted.
    static bool getSopClasses(int studyId, QStringList& sopClasses);
    // One page of studies for the administration API; `totalCount` (when not
    // null) receives the number of all matches as of an instant no earlier
    // than `askedAt` (SteadyClock::nanoseconds() of the request's arrival; 0: now).
    static bool find(const DicomValuesHolder& keys, QVector<Study*>& studies, int* totalCount, int limit, int offset,
                     const QString& orderBy, bool ascending, qint64 askedAt = 0);
    // One page of studies for QIDO-RS.
    static bool findByVariousParams(const DicomValuesHolder& keys, QVector<Study*>& studies, bool fuzzyMatching,
                                    unsigned int limit, unsigned int offset);
    static bool remove(const QString& studyUid);
    static bool remove(int studyId);
    // Deletes series without instances, then studies without series.
    static bool cleanSeriesAndStudies();
    // Folds the rows that count the studies of each modalities key into one
    // a key (on MariaDB at most a hundred thousand rows in one fold, in
    // transactions of five thousand). True when folded, or left to a fold
    // already running or to a later one.
    static bool foldModalitiesKeys();
    // Notes that a write may have added `rows` such rows (a new study one,
    // a new series two, a removed study one); after a thousand noted in this
    // process a fold begins aside (SharedCount::beginAside), so that the
    // rows stay few in an archive whose keys nobody reads. The reads of the
    // keys begin one too when they find the rows piled up.
    static void noteModalitiesKeysRows(qint64 rows);
    static bool update(Study& study);
    static bool getCountOfStudies(const DicomValuesHolder& keys, int& count);
    static bool getId(const QString& studyUid, int& id);
};
