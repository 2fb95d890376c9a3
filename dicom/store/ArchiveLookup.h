#pragma once

#include "database/archive/DicomObject.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"

#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <memory>

class SqlConnection;

// What the archive holds about one received instance, read in a single round
// trip: the store pipeline asks this for every instance, and separate
// look-ups of study, series, instance, storage devices and HL7 events cost
// one wait on the database each.
//
// The rows found are the ones the separate look-ups find: a study only with
// at least one series, a series only with at least one instance and its
// status row, an instance only with its storage device. The series' study
// and the instance's series carry only their database IDs.
struct ArchiveLookup
{
    std::unique_ptr<Study> study;
    std::unique_ptr<Series> series;
    std::unique_ptr<DicomObject> object;
    // Every enabled storage device, in the order the database returns them.
    QVector<QSharedPointer<DicomStorageDevice>> enabledDevices;
    // Whether an order of the study waits for its deferred completion event.
    bool deferredHl7Event = false;
    // The row of the series' newest instance, where the series was found.
    qint64 seriesInstanceId = 0;

    // False, after logging, when the database could not be asked. Asks on
    // `connection`; on a connection of its own when that is null.
    static bool read(const QString& studyUid, const QString& seriesUid, const QString& sopInstanceUid,
                     ArchiveLookup& found, QSharedPointer<SqlConnection> connection = {});

    // The UIDs of the series with database ID `seriesId` and of its study;
    // empty when there is no such series. False, after logging, when the
    // database could not be asked.
    static bool seriesAndStudyUids(int seriesId, QString& seriesUid, QString& studyUid);
};
