#pragma once

#include "admin/AdminJson.h"

#include "database/worklist/ScheduledProceduresWorklist.h"

#include <QJsonObject>

QJsonObject serializeScheduledStep(const ScheduledProcedureStep& step);
// With `withSteps` and at least one step, the object carries "steps".
QJsonObject serializeScheduledProceduresWorklist(const ScheduledProceduresWorklist& entry, bool withSteps);

// The modality worklist over the administration API: list, steps, creation,
// deletion, step reset and cleanup.
class MwlRequestProcessor
{
public:
    static Http::ResponseData getScheduledProceduresWorklist(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getMwlStepStatuses(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getScheduledStepsList(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData insertMwl(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData deleteMwl(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData deleteMwlProcedure(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData resetProcedureStepStatus(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData deleteCompleted(const Http::Request& request, const AdminParams& params);
};
