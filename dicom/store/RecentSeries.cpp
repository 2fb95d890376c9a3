/*
 * Keeps, for each thread, its own table of series keyed by Series Instance UID, each entry holding
 * copies of the series with its study, the device its last instance went to, and an instance row
 * ID. remember() stores copies after a commit. recall() hands out fresh copies, so the caller owns
 * them and the table's own entries stay untouched. forget() drops an entry.
 */
#include "dicom/store/RecentSeries.h"

#include "database/archive/DicomObject.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"

#include <QHash>

namespace {

struct Known
{
    std::shared_ptr<const Series> series;
    std::shared_ptr<const DicomStorageDevice> device;
    qint64 instanceId = 0;
};

QHash<QString, Known>& known()
{
    // A thread_local table gives each thread its own copy, so no lock is needed.
    static thread_local QHash<QString, Known> table;
    return table;
}

} // namespace

void RecentSeries::remember(const DicomObject& object, qint64 instanceId)
{
    const Series* series = object.getSeries();
    // recall() reads the kept series' study without a check, so an entry is kept only when it has
    // a series, a study and a device.
    if (!series || !series->getStudy() || !object.getStorageDevice())
        return;
    QHash<QString, Known>& table = known();
    // Kept for the series a thread works on now: when more have come, the
    // old ones go.
    if (table.size() >= capacity && !table.contains(series->getSeriesInstanceUid()))
        table.clear();
    table.insert(series->getSeriesInstanceUid(), Known{std::shared_ptr<const Series>(series->copy()),
                                                       std::shared_ptr<const DicomStorageDevice>(
                                                           object.getStorageDevice()->copy()),
                                                       instanceId});
}

bool RecentSeries::recall(const QString& studyUid, const QString& seriesUid, std::unique_ptr<Series>& series,
                          std::unique_ptr<DicomStorageDevice>& device, qint64& instanceId)
{
    const auto found = known().constFind(seriesUid);
    // A series UID kept under another study is not recalled.
    if (found == known().constEnd() || found->series->getStudy()->getStudyInstanceUid() != studyUid)
        return false;
    series.reset(found->series->copy());
    device.reset(found->device->copy());
    instanceId = found->instanceId;
    return true;
}

void RecentSeries::forget(const QString& seriesUid)
{
    known().remove(seriesUid);
}

bool RecentSeries::knows(const QString& seriesUid)
{
    return known().contains(seriesUid);
}
