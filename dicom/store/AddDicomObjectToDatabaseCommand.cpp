#include "dicom/store/AddDicomObjectToDatabaseCommand.h"

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/archive/DicomObjectsDAO.h"
#include "database/archive/Series.h"
#include "database/archive/SeriesDAO.h"
#include "database/archive/Study.h"
#include "database/archive/StudyDAO.h"
#include "database/sql/SqlDialect.h"
#include "dicom/store/LoadIncomingDicomObjectCommand.h"
#include "dicom/store/RecentSeries.h"
#include "dicom/store/SaveFileToStorageCommand.h"
#include "dicom/store/StorageUtils.h"
#include "dicom/store/StoreCommandSupport.h"
#include "events/EventSource.h"
#include "events/NewSeriesReceivedEvent.h"
#include "events/NewStudyReceivedEvent.h"
#include "hl7/service/Hl7Hooks.h"
#include "settings/ArchivingAndStorageSettings.h"

#include <QVector>

#include <functional>

namespace {
// The store pipeline as the source of an order's status event.
constexpr hl7::EventSource hl7StoreSource = 1;
// How many times one instance is filed when its rows keep losing to other
// stores' transactions.
constexpr int kAttempts = 4;
} // namespace

CommandResult AddDicomObjectToDatabaseCommand::execute(PipelineContext* context) const
{
    return attempt(context, 1);
}

CommandResult AddDicomObjectToDatabaseCommand::attempt(PipelineContext* context, int number) const
{
    auto connection = QSharedPointer<SqlConnection>::create();
    const CommandResult result = insertRows(context, connection, number);
    if (!result.isFailed() || !connection->lostToAnotherTransaction() || number >= kAttempts)
        return result;
    // Stores that bring the first instances of one study at once can
    // deadlock on its new rows; the database then undid this run's work
    // (on MariaDB its whole transaction), so what was found or written
    // before counts for nothing. The run is rolled back and begins again
    // from the look-up, which now finds what the other store committed.
    connection.reset();
    StoreDicomFileContextData record;
    if (!readStoreRecord(context, record))
        return result;
    Log::info(QStringLiteral("the rows of the instance ")
                  + (record.dicomObject ? record.dicomObject->getSopInstanceUid() : QString())
                  + QStringLiteral(" lost to another transaction; it is filed again"),
              LogRanks::storeService);
    return fileAfterLookUp(context, record, number + 1);
}

CommandResult AddDicomObjectToDatabaseCommand::insertRows(PipelineContext* context,
                                                          const QSharedPointer<SqlConnection>& connection,
                                                          int number) const
{
    StoreDicomFileContextData record;
    if (!readStoreRecord(context, record) || !record.dicomObject || !record.dicomObject->getSeries()
        || !record.dicomObject->getSeries()->getStudy())
        return CommandResult::Failed;
    DicomObject& object = *record.dicomObject;
    Series& series = *object.getSeries();
    Study& study = *series.getStudy();
    const QString studyUid = study.getStudyInstanceUid();

    // The deferred HL7 event of a study is made in the transaction that adds
    // the study: a study that the look-up found committed showed its events
    // to the look-up too, and the insert into a known series checks for them.
    const bool hl7EventPossible = study.getDatabaseId() == -1 || record.deferredHl7Event
                                  || !(record.archiveLookedUp || record.recentSeries);
    // A new instance of a series that the look-up found, without an order
    // waiting: the next instances of the series on this thread can skip the
    // look-up, and go to the same device while it is the one that the
    // look-up would choose.
    const bool seriesToRemember = record.archiveLookedUp && study.getDatabaseId() != -1
                                  && series.getDatabaseId() != -1 && object.getDatabaseId() == -1
                                  && !record.deferredHl7Event;
    // Raised only once the rows are committed: a subscriber must never hear
    // of a study that a rollback took away again.
    QVector<std::function<void()>> announcements;
    auto afterCommit = [&] {
        // A run that went by the series' entry leaves it as it was.
        if (seriesToRemember)
            RecentSeries::remember(object, record.knownInstanceId);
        // The new file is recorded: the one it replaced is no longer needed.
        if (!record.replacedFileBackup.isEmpty())
            removeOrLeaveForCollector(record.replacedFileBackup);
        for (const auto& announce : announcements)
            announce();
        if (hl7EventPossible)
            hl7::updateDeferredEvent(studyUid, connection);
        return CommandResult();
    };

    if (record.recentSeries) {
        bool inserted = false;
        if (!DicomObjectsDAO::insertIntoKnownSeries(object, StorageUtils::spaceNeeded(record.fileSizeMb()),
                                                    record.knownInstanceId, connection, inserted))
            return CommandResult::Failed;
        if (inserted)
            return afterCommit();
        return fileAfterConcurrentStore(context, record, number);
    }

    // Most instances join a series that is recorded already. On PostgreSQL
    // their row and the series' status reset are one statement, which
    // commits by itself: no transaction to open and close around it.
    if (SqlDialect::isPostgres() && study.getDatabaseId() != -1 && series.getDatabaseId() != -1
        && object.getDatabaseId() == -1) {
        bool inserted = false;
        if (!DicomObjectsDAO::insertResettingSeriesStatuses(object, connection, inserted))
            return CommandResult::Failed;
        if (inserted)
            return afterCommit();
        return fileAfterConcurrentStore(context, record, number);
    }

    // On MariaDB one statement cannot change two tables. The look-up read the
    // series' statuses: when both were clear there is nothing to reset, and
    // the row goes in by itself, on the condition that they still are.
    // Otherwise (or when one was set since) the reset and the insert share
    // the transaction below.
    if (SqlDialect::isMysql() && record.archiveLookedUp && study.getDatabaseId() != -1
        && series.getDatabaseId() != -1 && object.getDatabaseId() == -1 && series.getUploadStatus() == 0
        && series.getCompressionStatus() == 0) {
        bool inserted = false;
        if (!DicomObjectsDAO::insertIfSeriesStatusesClear(object, connection, inserted))
            return CommandResult::Failed;
        if (inserted)
            return afterCommit();
    }

    // Without a transaction a failure half-way would leave rows that point to
    // no file: the instance is refused instead.
    if (!connection->startTransaction()) {
        Log::warning(QStringLiteral("Cannot start transaction for store DICOM object."), LogRanks::root);
        return CommandResult::Failed;
    }

    // A study or series counts as new only for the run that wrote its row:
    // runs that bring the first instances of one study at once announce it
    // once between them.
    if (study.getDatabaseId() == -1) {
        bool inserted = false;
        if (!StudyDAO::insert(study, connection, &inserted))
            return CommandResult::Failed;
        if (inserted) {
            hl7::createEventPartialComplete(studyUid, hl7StoreSource, connection);
            announcements
                << [studyUid] { emit EventSource::getInstance()->sendEvent(NewStudyReceivedEvent(studyUid)); };
        }
    }

    if (series.getDatabaseId() == -1) {
        bool inserted = false;
        if (!SeriesDAO::insert(series, connection, &inserted))
            return CommandResult::Failed;
        const QString seriesUid = series.getSeriesInstanceUid();
        if (inserted)
            announcements
                << [seriesUid] { emit EventSource::getInstance()->sendEvent(NewSeriesReceivedEvent(seriesUid)); };
    } else if (!SeriesDAO::resetSeriesStatuses(series.getDatabaseId(), connection)) {
        return CommandResult::Failed;
    }

    if (object.getDatabaseId() == -1) {
        bool inserted = false;
        if (!DicomObjectsDAO::insert(object, connection, &inserted))
            return CommandResult::Failed;
        if (!inserted) {
            // Another process committed a row of this instance since the
            // look-up: nothing of this run's rows is kept.
            connection->rollbackTransaction();
            return fileAfterConcurrentStore(context, record, number);
        }
    } else if (ArchivingAndStorageSettings::instance()->overwriteImg()) {
        if (!DicomObjectsDAO::updateObject(object, connection))
            return CommandResult::Failed;
    }

    if (!connection->commitTransaction()) {
        Log::error(QStringLiteral("Cannot save object info in DB"), LogRanks::root);
        return CommandResult::Failed;
    }

    return afterCommit();
}

CommandResult AddDicomObjectToDatabaseCommand::fileAfterLookUp(PipelineContext* context,
                                                                StoreDicomFileContextData& record, int number) const
{
    const bool takenBack = SaveFileToStorageCommand::takeBack(record);
    context->setContextData(record);
    if (!takenBack)
        return CommandResult::Failed;
    CommandResult result = LoadIncomingDicomObjectCommand().lookUpAgain(context);
    if (!result.isFailed() && !result.isHandled())
        result = SaveFileToStorageCommand().execute(context);
    if (!result.isFailed() && !result.isHandled())
        result = attempt(context, number);
    return result;
}

CommandResult AddDicomObjectToDatabaseCommand::fileAfterConcurrentStore(PipelineContext* context,
                                                                         StoreDicomFileContextData& record,
                                                                         int number) const
{
    if (SaveFileToStorageCommand::storedFileIsOurs(record))
        return fileAfterLookUp(context, record, number);
    // The other process set our file aside when it put its own at the
    // stored path, and removes it after its commit, which came before our
    // insert: the instance is archived with that process's file. What we
    // set aside in turn is an older file of the same path.
    const QString uid = record.dicomObject ? record.dicomObject->getSopInstanceUid() : QString();
    if (!record.replacedFileBackup.isEmpty())
        removeOrLeaveForCollector(record.replacedFileBackup);
    record.storedPath.clear();
    record.replacedFileBackup.clear();
    context->setContextData(record);
    if (ArchivingAndStorageSettings::instance()->overwriteImg()) {
        // Its file cannot replace the other's any more: the peer sends it
        // again, and it then overwrites as the rule says.
        Log::warning(QStringLiteral("the instance ") + uid
                         + QStringLiteral(" was filed by another process at the same moment; it is not overwritten"),
                     LogRanks::storeService);
        return CommandResult::Failed;
    }
    Log::debug(QStringLiteral("the instance ") + uid
                   + QStringLiteral(" was filed by another process at the same moment; it is archived already"),
               LogRanks::storeService);
    return CommandResult::Handled;
}
