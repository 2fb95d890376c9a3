/*
 * Groups the administration handlers that read, remove and reset stored notification events, and
 * that read or change their delivery settings. Every handler is static, takes the incoming request
 * with the admin parameters and returns the response data, so the class holds no state and needs
 * no instance.
 */
#pragma once

#include "admin/AdminJson.h"

// Stored notification events and the delivery settings over the
// administration API.
class EventsRequestProcessor
{
public:
    static Http::ResponseData getEvents(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getEventTypes(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getEventStatuses(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData removeEvent(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData resetEvent(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData resetFailed(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData removeOutdated(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getEventsSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateEventsSettings(const Http::Request& request, const AdminParams& params);
};
