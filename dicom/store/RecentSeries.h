#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class DicomObject;
class DicomStorageDevice;
class Series;

// The series this thread has filed instances into lately, as the archive's
// look-up found them: the series record with its study and their IDs, and the
// storage device that their last instance went to. A modality sends a series
// instance after instance, and each one would ask the archive for the same
// rows again; a later instance of a series known here is filed without that
// look-up, and the insert of its row checks in the same statement that the
// archive still holds everything the look-up would have found
// (DicomObjectsDAO::insertIntoKnownSeries). When it does not, the run is
// filed again after a look-up.
//
// Per thread: each association, HTTP worker and transfer receiver has its
// own, so nothing is shared or locked. At most `capacity` series are kept.
class RecentSeries
{
public:
    static constexpr int capacity = 64;

    // Keeps the series of `object`, whose row has just been committed, the
    // row of an instance of the series that the look-up found
    // (`instanceId`), and the device the object went to.
    static void remember(const DicomObject& object, qint64 instanceId);
    // Copies of what is kept of the series `seriesUid` of study `studyUid`:
    // the series with its study (owned by the caller from then on), the
    // device and the instance's ID. False when this thread knows no such
    // series.
    static bool recall(const QString& studyUid, const QString& seriesUid, std::unique_ptr<Series>& series,
                       std::unique_ptr<DicomStorageDevice>& device, qint64& instanceId);
    static void forget(const QString& seriesUid);
    static bool knows(const QString& seriesUid);
};
