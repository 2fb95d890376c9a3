/*
 * Rebuilds the database rows of one series from its DICOM files. perform loads the series'
 * instance records and reads the first instance's file up to a given tag. From the parsed values
 * it rewrites the study row and the series row. Then every instance runs through a shared pipeline
 * in parallel, and each result is folded into one status. Only when all of these succeed is the
 * series' version raised to the current one.
 */
#include "maintenance/UpdateDatabaseEntitiesTask.h"

#include "core/Log.h"
#include "core/Profiler.h"
#include "database/archive/DicomObject.h"
#include "database/archive/DicomObjectsDAO.h"
#include "database/archive/Series.h"
#include "database/archive/SeriesDAO.h"
#include "database/archive/Study.h"
#include "database/archive/StudyDAO.h"
#include "dicom/dataset/DcmDatasetParser.h"
#include "maintenance/LoadDicomObjectCommand.h"
#include "maintenance/MaintenanceTaskContextData.h"
#include "maintenance/UpdateDatabaseEntitiesTaskOperationHandler.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSharedPointer>
#include <QVector>
#include <QtConcurrent>

#include <memory>

namespace {

// Built on first use, which C++11 makes thread-safe for a function-local static. The one object is
// then reused by every instance update, including those on worker threads.
UpdateDatabaseEntitiesTaskOperationHandler& handler()
{
    static UpdateDatabaseEntitiesTaskOperationHandler pipeline;
    return pipeline;
}

// Each call gets a fresh record. Only a record object different from the one passed in is deleted,
// so the caller's object, still owned by perform's list, is never freed here.
Statuses::MaintenanceTaskStatus updateObject(DicomObject* object)
{
    MaintenanceTaskContextData record;
    const bool updated = DataManagement::MaintenanceTask::runPipeline(handler(), object, record);
    // The record the file filled in, when the run got that far.
    if (record.dicomObject != object)
        delete record.dicomObject;
    return updated ? Statuses::Success : Statuses::Failed;
}

Statuses::MaintenanceTaskStatus statusOf(bool succeeded)
{
    return succeeded ? Statuses::Success : Statuses::Failed;
}

} // namespace

namespace DataManagement {

UpdateDatabaseEntitiesTask::UpdateDatabaseEntitiesTask(int seriesId) : MaintenanceTask(seriesId) {}

void UpdateDatabaseEntitiesTask::perform()
{
    LOG_DEBUG(LogRanks::serverCore, m_taskId) << "UpdateDatabaseEntitiesTask: Updating Series with ID " << m_seriesId;
    QElapsedTimer timer;
    timer.start();

    QVector<DicomObject*> objects;
    // Frees every loaded record on each return path, the early failure returns included.
    const auto deleteObjects = qScopeGuard([&objects] { qDeleteAll(objects); });
    if (!DicomObjectsDAO::findByID(SeriesLevel, m_seriesId, objects)) {
        LOG_WARN(LogRanks::serverCore, m_taskId) << "UpdateDatabaseEntitiesTask: Failed to load objectst for series "
                                                 << m_seriesId;
        return;
    }
    // An empty series has nothing to update, and the method returns without logging or adding
    // profiler time.
    if (objects.isEmpty())
        return;

    const DicomObject* first = objects.first();
    const QString path = first->getFullPath();
    QSharedPointer<QIODevice> file(new QFile(path));
    // An empty path is reported with the same message as a file that cannot be opened.
    if (path.isEmpty() || !file->open(QIODevice::ReadOnly)) {
        LOG_WARN(LogRanks::serverCore, m_taskId) << "UpdateDatabaseEntitiesTask: Can not open the file " << path << ": "
                                                 << file->errorString() << ". Failed to update database entities";
        return;
    }
    DcmFileFormat fileFormat;
    // The study and series attributes all come before (0040,1002): the pixel
    // data is never read.
    const OFCondition condition = LoadDicomObjectCommand::readFile(file, fileFormat, DCM_ReasonForTheRequestedProcedure);
    if (condition.bad()) {
        LOG_WARN(LogRanks::serverCore, m_taskId) << "UpdateDatabaseEntitiesTask: Can not load the file " << path << ": "
                                                 << condition.text() << ". Failed to update database entities";
        return;
    }
    const DicomValuesHolder values = DcmDatasetParser::parse(fileFormat.getDataset());
    Statuses::MaintenanceTaskStatus status = Statuses::Unknown;

    {
        // The study row to overwrite is the one linked to the first record's stored series. When
        // that series or its study is absent, the id stays -1.
        std::unique_ptr<Study> study(Study::createFromDicomTags(values));
        const Series* storedSeries = first->getSeries();
        study->setDatabaseId(storedSeries && storedSeries->getStudy() ? storedSeries->getStudy()->getDatabaseId() : -1);
        // The study result, the series result and the instances' combined result all go through
        // the same reduce function, so any one failure decides the final status.
        reduceFunction(status, statusOf(StudyDAO::update(*study)));
    }
    {
        // The series is built without a study, and its id is forced to the task's series, so the
        // row written is the one being maintained.
        std::unique_ptr<Series> series(Series::createFromDicomValues(values, nullptr));
        series->setDatabaseId(m_seriesId);
        reduceFunction(status, statusOf(SeriesDAO::update(*series)));
    }
    // Runs updateObject for every object on the global thread pool and blocks until all finish.
    // Statuses are folded one at a time (SequentialReduce) in completion order (UnorderedReduce),
    // so the reduce function needs no locking.
    reduceFunction(status, QtConcurrent::blockingMappedReduced(objects, updateObject, MaintenanceTask::reduceFunction,
                                                               QtConcurrent::UnorderedReduce
                                                                   | QtConcurrent::SequentialReduce));

    // A failure at any step leaves the stored series version as it was. A failed version write
    // also turns the whole run into a failure.
    if (status == Statuses::Success) {
        if (SeriesDAO::updateSeriesVersion(m_seriesId, SeriesDAO::currentVersion))
            LOG_DEBUG(LogRanks::serverCore, m_taskId) << "UpdateDatabaseEntitiesTask: The Series with ID " << m_seriesId
                                                      << " updated successfully";
        else
            status = Statuses::Failed;
    }
    if (status != Statuses::Success)
        LOG_DEBUG(LogRanks::serverCore, m_taskId) << "UpdateDatabaseEntitiesTask: The Series with ID " << m_seriesId
                                                  << " update is failed";
    // Time is only recorded when the run gets this far; the early returns above skip it.
    Profiler::getInstance()->addTime(Profiler::UpdateDatabaseTime, timer.elapsed());
}

} // namespace DataManagement
