#include "maintenance/MaintenanceTask.h"

#include "core/pipeline/OperationHandler.h"
#include "database/archive/SeriesDAO.h"

namespace DataManagement {

std::atomic<qint64> MaintenanceTask::m_lastTaskId{0};

MaintenanceTask::MaintenanceTask(int seriesId) : m_seriesId(seriesId), m_taskId(getNextId())
{
    setAutoDelete(true);
}

MaintenanceTask::~MaintenanceTask() = default;

void MaintenanceTask::run()
{
    perform();
    // The worker claimed the series for this task; the status the task
    // stored decides whether it is due again.
    SeriesDAO::releaseClaim(m_seriesId);
}

qint64 MaintenanceTask::getNextId()
{
    return ++m_lastTaskId;
}

void MaintenanceTask::reduceFunction(Statuses::MaintenanceTaskStatus& result, Statuses::MaintenanceTaskStatus value)
{
    if (static_cast<qint8>(value) > static_cast<qint8>(result))
        result = value;
}

bool MaintenanceTask::runPipeline(const OperationHandler& handler, DicomObject* object,
                                  MaintenanceTaskContextData& result)
{
    MaintenanceTaskContextData record;
    record.dicomObject = object;
    // What the task set up for its runs goes in with the object.
    record.associations = result.associations;
    PipelineContext context;
    context.setContextData(record);
    const bool processed = handler.process(&context);
    result = MaintenanceTaskContextData::from(&context);
    return processed;
}

} // namespace DataManagement
