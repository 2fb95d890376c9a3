#pragma once

#include "admin/AdminJson.h"

// The weekly time windows of the maintenance tasks. Every change makes the
// maintenance scheduler read the schedule again before the answer.
class SchedulesRequestProcessor
{
public:
    static Http::ResponseData getScheduleItemList(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData insertScheduleItem(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getScheduleItemInfo(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateScheduleItem(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData removeScheduleItem(const Http::Request& request, const AdminParams& params);
};
