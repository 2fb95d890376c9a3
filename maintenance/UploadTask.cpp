/*
 * Uploads one series and records the result with retry bookkeeping. perform first snapshots the
 * series' contents, then sends its instances one by one through the upload pipeline on
 * associations shared for the series, stopping at the first failure. When everything was sent and
 * storage commitment is on, it verifies all the sent instances. outcomeToStore then turns the
 * final status into the stored status, attempt count and delay. The status write is conditional on
 * the snapshot, so a series that received instances during the upload stays queued.
 */
#include "maintenance/UploadTask.h"

#include "core/Log.h"
#include "core/Profiler.h"
#include "database/archive/DBIteratorsFactory.h"
#include "database/archive/DicomObjectsIterator.h"
#include "database/archive/SeriesDAO.h"
#include "dicom/commitment/StorageCommitmentSCU.h"
#include "maintenance/MaintenanceTaskContextData.h"
#include "maintenance/UploadAssociations.h"
#include "maintenance/UploadTaskOperationHandler.h"
#include "settings/RegionalPacsSettings.h"

#include <QElapsedTimer>
#include <QGlobalStatic>
#include <QMap>

#include <memory>

namespace {

// The pipeline is built on first use and shared by every UploadTask.
Q_GLOBAL_STATIC(UploadTaskOperationHandler, pipeline)

const char* failureName(Statuses::MaintenanceTaskStatus status)
{
    // Names a failure status for the log messages. Failed, and any other status not listed, reads
    // as "failed".
    switch (status) {
    case Statuses::AssociationRejected:
        return "the association was rejected";
    case Statuses::StorageCommitmentFailed:
        return "the storage commitment failed";
    case Statuses::OutOfResources:
        return "the upstream archive answered a transient failure status";
    case Statuses::FailedTransientNetwork:
        return "network failure";
    case Statuses::NoPresentationContext:
        return "the upstream archive accepted no presentation context for it";
    case Statuses::DataSetError:
        return "the upstream archive refused the data set";
    default:
        return "failed";
    }
}

// These three statuses are capped by the refusal limit. FailedTransientNetwork is not among them,
// so a network failure is never given up.
bool isRefusal(Statuses::MaintenanceTaskStatus status)
{
    return status == Statuses::AssociationRejected || status == Statuses::StorageCommitmentFailed
           || status == Statuses::OutOfResources;
}

} // namespace

namespace DataManagement {

UploadTask::Outcome UploadTask::outcomeToStore(Statuses::MaintenanceTaskStatus status, int previousAttempts,
                                               const QVector<int>& delays, int limit)
{
    const bool refusal = isRefusal(status);
    // Success and the final failures such as DataSetError or NoPresentationContext are stored as
    // they are, with attempt 0, which resets the count.
    if (!refusal && status != Statuses::FailedTransientNetwork)
        return {status, 0, 0};
    const int attempt = previousAttempts + 1;
    // With limit 5 and previousAttempts 4, attempt 5 reaches the limit, so the refusal keeps its
    // own status with delay 0. With an empty delay list, a refusal is given up on its first
    // attempt.
    if (refusal && (attempt >= limit || delays.isEmpty()))
        return {status, attempt, 0};
    // With delays {10, 60, 300}, attempt 2 waits delays[1] = 60. Attempt 8 waits delays[min(8, 3)
    // - 1] = 300. A network failure with no delays retries with delay 0.
    const int delay = delays.isEmpty() ? 0 : delays.at(qMin(attempt, delays.size()) - 1);
    return {Statuses::FailedTransientNetwork, attempt, delay};
}

UploadTask::UploadTask(int seriesId) : MaintenanceTask(seriesId) {}

void UploadTask::perform()
{
    LOG_DEBUG(LogRanks::serverCore, m_taskId) << "UploadTask: Uploading Series with ID " << m_seriesId
                                              << " to the regional DICOM Server";
    QElapsedTimer timer;
    timer.start();

    // Read before the instances themselves: an instance that arrives from
    // here on makes the status write below leave the series queued.
    SeriesDAO::Contents began;
    // When the snapshot cannot be read, no status is written and the series is left as it was.
    if (!SeriesDAO::readContents(m_seriesId, began)) {
        LOG_WARN(LogRanks::serverCore, m_taskId) << "UploadTask: The instances of the Series with ID " << m_seriesId
                                                 << " cannot be read; the Series stays queued";
        Profiler::getInstance()->addTime(Profiler::UploadTime, timer.elapsed());
        return;
    }

    // init and first must run before isReady and isAtEnd are meaningful.
    std::unique_ptr<DicomObjectsIterator> iterator(DBIteratorsFactory::createDicomObjectIterator(m_seriesId));
    iterator->init();
    iterator->first();
    // A series with no readable rows is marked Failed through the same conditional write. This
    // write passes no attempt count or delay.
    if (!iterator->isReady() || iterator->isAtEnd()) {
        LOG_WARN(LogRanks::serverCore, m_taskId) << "UploadTask: The Series with ID " << m_seriesId
                                                 << " has no objects to upload";
        bool written = false;
        SeriesDAO::updateUploadedStatusUnlessChanged(m_seriesId, Statuses::Failed, began, written);
        Profiler::getInstance()->addTime(Profiler::UploadTime, timer.elapsed());
        return;
    }

    QMap<QString, QString> commitmentList;
    // Always overwritten, because the loop below runs at least once.
    Statuses::MaintenanceTaskStatus status = Statuses::Failed;
    QString failure;
    // Given back before the storage commitment, which has an association
    // of its own.
    auto associations = std::make_unique<UploadAssociations>();
    while (!iterator->isAtEnd()) {
        // Each row becomes an owned object that is freed at the end of its iteration.
        std::unique_ptr<DicomObject> object(iterator->next());
        if (!object) {
            // The row could not be read (the connection went away).
            status = Statuses::Failed;
            break;
        }
        const QString sopInstanceUid = object->getSopInstanceUid();
        // Keyed by SOP Instance UID, so a duplicate UID keeps one entry with the last class seen.
        commitmentList.insert(sopInstanceUid, object->getSopClassUid());

        MaintenanceTaskContextData record;
        // The upload command then borrows from this per-series set instead of opening its own
        // association for each instance.
        record.associations = associations.get();
        const bool processed = runPipeline(*pipeline(), object.get(), record);
        // Overwritten for each instance, so after the loop they describe either the last success
        // or the first failure.
        status = record.status;
        failure = record.failure;
        if (status == Statuses::Success)
            continue;
        // Unknown means no command set a status. It is turned into Failed, which is final.
        if (status == Statuses::Unknown) {
            if (!processed)
                LOG_WARN(LogRanks::serverCore, m_taskId) << "UploadTask: Upload pipeline failed without status for Series with ID "
                                                         << m_seriesId << ". SOPInstanceUID: " << sopInstanceUid;
            else
                LOG_WARN(LogRanks::serverCore, m_taskId) << "UploadTask: The Series with ID " << m_seriesId
                                                         << " upload pipeline failed without status";
            status = Statuses::Failed;
        }
        break;
    }

    // Gives back every association of the series before the storage commitment opens its own.
    associations.reset();

    if (status == Statuses::Success) {
        // Read once per process: a change takes effect after a restart.
        static const bool needToStorageCommitment = RegionalPacsSettings::instance()->regionalStorCom();
        if (needToStorageCommitment) {
            const AETitle upstream = RegionalPacsSettings::instance()->regionalAeTitle();
            // commitmentList now holds every instance sent, because this branch runs only when all
            // of them succeeded.
            StorageCommitmentSCU requester(&upstream);
            const OFCondition verified = requester.verificate(commitmentList);
            if (verified.bad()) {
                failure = QString::fromLatin1(verified.text());
                LOG_WARN(LogRanks::serverCore, m_taskId)
                    << "UploadTask: Storage Commitment verification failed for Series with ID " << m_seriesId
                    << ". Objects count: " << commitmentList.size();
                status = Statuses::StorageCommitmentFailed;
            } else {
                LOG_TRACE(LogRanks::serverCore, m_taskId)
                    << "UploadTask: Storage Commitment verification passed for Series with ID " << m_seriesId
                    << ". Objects count: " << commitmentList.size();
            }
        }
    }

    // A network failure or a refusal may pass (the upstream archive busy or
    // restarting): it is tried again after a wait that grows with each
    // attempt, kept in the database so that a restart keeps it. Refusals are
    // given up once their attempts are spent; the network is waited for.
    int previousAttempts = 0;
    SeriesDAO::readUploadAttempts(m_seriesId, previousAttempts);
    const RegionalPacsSettings* settings = RegionalPacsSettings::instance();
    const int limit = settings->refusalAttempts();
    // Refusals and network failures become FailedTransientNetwork with a growing delay, within the
    // limits described at outcomeToStore.
    const Outcome outcome = outcomeToStore(status, previousAttempts, settings->refusalRetryDelays(), limit);
    // For a storage commitment failure only the status name is used, even though failure holds the
    // toolkit's text.
    const QString detail = failure.isEmpty() || status == Statuses::StorageCommitmentFailed
                               ? QString::fromLatin1(failureName(status))
                               : QString::fromLatin1(failureName(status)) + QStringLiteral(": ") + failure;
    // The branches, in order, cover a retried refusal, a retried network failure, a refusal whose
    // attempts are spent (attempt > 0 but not retried), and a final failure (attempt 0).
    if (outcome.status == Statuses::FailedTransientNetwork && isRefusal(status))
        LOG_WARN(LogRanks::serverCore, m_taskId) << "UploadTask: Upload of the Series with ID " << m_seriesId << " failed ("
                                                 << failureName(status) << "), attempt " << outcome.attempt << " of "
                                                 << limit << "; it is tried again in " << outcome.delaySeconds
                                                 << " seconds";
    else if (outcome.status == Statuses::FailedTransientNetwork)
        LOG_WARN(LogRanks::serverCore, m_taskId) << "UploadTask: Upload of the Series with ID " << m_seriesId << " failed ("
                                                 << detail << "), attempt " << outcome.attempt
                                                 << "; it is tried again in " << outcome.delaySeconds << " seconds";
    else if (outcome.attempt > 0)
        LOG_ERROR(LogRanks::serverCore, m_taskId) << "UploadTask: Upload of the Series with ID " << m_seriesId << " failed ("
                                                  << failureName(status) << ") " << outcome.attempt
                                                  << " times; it is given up until an administrator resets it";
    else if (status != Statuses::Success)
        // A refusal that trying again cannot change: the series keeps this
        // status, which the administration shows, until it is reset.
        LOG_WARN(LogRanks::serverCore, m_taskId) << "UploadTask: Upload of the Series with ID " << m_seriesId
                                                 << " failed for good (" << detail << "), status "
                                                 << static_cast<int>(status)
                                                 << "; it is not tried again until an administrator resets it";
    // From here on status is the stored status; for example, a retried refusal becomes
    // FailedTransientNetwork.
    status = outcome.status;
    LOG_TRACE(LogRanks::serverCore, m_taskId) << "UploadTask: Updating upload status for Series with ID " << m_seriesId
                                              << ". Status: " << static_cast<int>(status);
    bool written = false;
    // changed is true only when the call succeeded and reported nothing written, which means the
    // series' contents differed from the snapshot.
    const bool changed =
        SeriesDAO::updateUploadedStatusUnlessChanged(m_seriesId, status, began, written,
                                                     SeriesDAO::UploadRetry{outcome.attempt, outcome.delaySeconds})
        && !written;
    // The log follows the stored status, so a retried refusal is reported as a failure here.
    if (status == Statuses::Success)
        LOG_DEBUG(LogRanks::serverCore, m_taskId) << "UploadTask: The Series with ID " << m_seriesId
                                                  << " uploaded to the regional PACS successfully. Uploading Series time: "
                                                  << timer.elapsed() << " msec";
    else
        LOG_TRACE(LogRanks::serverCore, m_taskId) << "UploadTask: The Series with ID " << m_seriesId
                                                  << " uploading to the regional PACS FAILED. Status: "
                                                  << static_cast<int>(status);
    if (changed)
        // The next run sends the Series again, with the instances that
        // arrived meanwhile.
        LOG_DEBUG(LogRanks::serverCore, m_taskId) << "UploadTask: The Series with ID " << m_seriesId
                                                  << " received instances during the upload and stays queued";
    // Every return path of perform adds its elapsed time to the same profiler counter.
    Profiler::getInstance()->addTime(Profiler::UploadTime, timer.elapsed());
}

} // namespace DataManagement
