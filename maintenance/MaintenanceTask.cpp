#include "maintenance/MaintenanceTask.h"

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

} // namespace DataManagement
