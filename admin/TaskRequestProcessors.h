#pragma once

#include "admin/AdminJson.h"

#include <QJsonObject>

// Compression of stored series (task type 1): level and age, summary of the
// compression statuses, failed ones queued again, every series queued again.
class ArchivingTaskRequestProcessor
{
public:
    static Http::ResponseData getSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getArchivingSummary(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData resetFailedArchivingStatus(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData restartArchiving(const Http::Request& request, const AdminParams& params);
};

// Removal of the series imported more than a number of days ago (task type 2).
class RemovingOldestTaskRequestProcess
{
public:
    static Http::ResponseData getSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getRemovingOldestSummary(const Http::Request& request, const AdminParams& params);
};

// Removal of series from a storage whose free space runs low.
class RemovingByStorageTaskRequestProcess
{
public:
    static Http::ResponseData getSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateSettings(const Http::Request& request, const AdminParams& params);
};

// The maintenance worker's thread count, the scheduler's interval and the
// number of series one collection of tasks takes.
class WorkersSettingsRequestProcessor
{
public:
    static Http::ResponseData getTasksWorkersSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateTasksWorkersSettings(const Http::Request& request, const AdminParams& params);
    static QJsonObject buildTasksWorkersSettingsResponse();
};

QJsonObject getJsonArchivingSettings();
