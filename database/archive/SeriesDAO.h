#pragma once

#include "database/archive/DicomValuesHolder.h"

#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QVector>

class ColumnIndex;
class QSqlQuery;
class Series;
class SqlConnection;

// Rows of DICOM_SERIES and of SERIES_STATUSES (one status row per series, the
// series' maintenance state). Every function returns false after logging a
// failure; records handed out are owned by the caller, and deleting a Series
// deletes its Study. A null connection means "open your own".
class SeriesDAO
{
public:
    // --- rows ---
    // Inserts the series with its status row or, when its UID is already
    // stored, finds that row and takes its ID and stored modality. Inside the
    // caller's transaction both inserts run under one savepoint.
    // `inserted`, when given, tells whether this call wrote the row (false
    // when it found one stored already, also by a concurrent insert). A
    // series goes in with its first instance, in one transaction: the series
    // pages take a series committed without an instance for one that has
    // instances, unless it was emptied by DicomObjectsDAO's removals.
    static bool insert(Series& series, QSharedPointer<SqlConnection> connection, bool* inserted = nullptr);
    // The series with its instance count, frames, SOP classes and transfer
    // syntaxes, aggregated over its instances.
    static bool get(const QString& seriesUid, Series*& series);
    // The same series with its own columns and status only (the counts and
    // lists stay empty); its cost does not grow with the series.
    static bool getWithStatus(const QString& seriesUid, Series*& series);
    // A series row under the aliases get() selects, with the status columns
    // (counts where the select has them); its study carries only its ID. The
    // caller owns the record.
    static Series* readRowWithStatus(const QSqlQuery& query, const ColumnIndex& col);
    static bool update(Series& series);
    static bool remove(const QString& seriesUid);
    static bool remove(int seriesId);
    // Removes the series (and its instances' rows) only if it is still due:
    // uploaded when `requireUploaded`, imported more than `storeDays` days
    // ago when that is above 0. The series row is locked first, so no
    // instance can join it in between; `paths` gets the files of the removed
    // instances, `removed` whether it went. False on a database failure.
    static bool removeIfStillDue(int seriesId, bool requireUploaded, int storeDays, QStringList& paths,
                                 bool& removed);
    static bool getSeriesCount(int studyId, int& count);
    static bool getSeriesParentId(int seriesId, int& studyId);
    static bool getId(const QString& seriesUid, int& id);

    // --- searches ---
    static bool find(const DicomValuesHolder& keys, QVector<Series*>& seriesList);
    static bool findByVariousParams(const DicomValuesHolder& keys, QVector<Series*>& seriesList, bool fuzzyMatching,
                                    unsigned int limit, unsigned int offset);
    static bool findFullEntityByVariousParams(const DicomValuesHolder& keys, QVector<Series*>& seriesList,
                                              bool fuzzyMatching, unsigned int limit, unsigned int offset);

    // --- maintenance statuses and queues ---
    static bool resetSeriesStatuses(int seriesId, QSharedPointer<SqlConnection> connection);
    static bool resetCompressingFailedStatus(QSharedPointer<SqlConnection> connection);
    static bool resetForwardingFailedStatus(QSharedPointer<SqlConnection> connection);
    static bool resetUploadedFlag();
    static bool resetCompressedFlag();
    static bool updateUploadedStatus(int seriesId, int status);
    static bool updateCompressedStatus(int seriesId, int status);
    // A maintenance task works on the instances a series had when it began;
    // an instance stored meanwhile resets the series' statuses. These writes
    // take the task's result only while the series still holds exactly what
    // the task began with (same count, same newest row), in one statement,
    // so they never hide such a reset; `written` tells whether they did.
    struct Contents
    {
        qint64 objectCount = 0;
        qint64 lastObjectId = 0;
    };
    static bool readContents(int seriesId, Contents& contents);
    // Refusals of the upstream archive counted so far, and the wait before the
    // next attempt (none when 0).
    struct UploadRetry
    {
        int attempts;
        int delaySeconds;
    };
    static bool updateUploadedStatusUnlessChanged(int seriesId, int status, const Contents& began, bool& written,
                                                  const UploadRetry& retry = UploadRetry{0, 0});
    static bool readUploadAttempts(int seriesId, int& attempts);
    static bool updateCompressedStatusUnlessChanged(int seriesId, int status, const Contents& began, bool& written);
    static bool updateSeriesVersion(int seriesId, float version);
    static bool getCountScheduledForUpload(QMap<int, int>& counts, QSharedPointer<SqlConnection> connection);
    static bool getCountScheduledForCompress(QMap<int, int>& counts, QSharedPointer<SqlConnection> connection);
    static bool getCountScheduledForRemove(long long& count);
    // The maintenance queues. Queue::Claim takes the series for this process
    // (see RowClaims): the maintenance worker claims, counts only look.
    enum class Queue { Look, Claim };
    static bool findSeriesForUpload(QVector<int>& seriesIds, Queue mode = Queue::Look);
    // Whether a series must have been uploaded before it may be removed: by
    // age while the upstream archive is enabled; for free space only unless
    // the settings allow removing what was not uploaded.
    static bool removalNeedsUpload(bool forFreeSpace);
    static bool findSeriesForRemove(QVector<int>& seriesIds, Queue mode = Queue::Look);
    static bool findSeriesForRemoveByStorage(int storageDeviceId, QVector<int>& seriesIds, Queue mode = Queue::Look);
    static bool findSeriesForCompression(QVector<int>& seriesIds, Queue mode = Queue::Look);
    static bool findDeprecatedSeries(QVector<int>& seriesIds, Queue mode = Queue::Look);

    // Gives a claimed series back once its task ended; every claim of this
    // process when the worker stops; and keeps this process's claims alive.
    static bool releaseClaim(int seriesId);
    static bool releaseClaims();
    static bool refreshClaims();

    // Data version written into SERIES_STATUSES.VERSION by this release.
    static constexpr float currentVersion = 2.11f;
};
