#pragma once

#include "admin/AdminJson.h"

#include <QJsonObject>

// The log settings, the level names and the download of the log: the newest
// 100 KiB of its text, or a zip archive of every log file.
class LogsRequestProcessor
{
public:
    static Http::ResponseData getLoggerSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData setLoggerSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getLogLevels(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getLogs(const Http::Request& request, const AdminParams& params);
};

QJsonObject getLoggerJson();
