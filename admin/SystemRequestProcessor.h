#pragma once

#include "admin/AdminJson.h"

// Whether a restart is pending and the database reachable and current, and
// the reset of the tuning settings to their defaults.
class SystemRequestProcessor
{
public:
    static Http::ResponseData getStatus(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData resetSystemSettings(const Http::Request& request, const AdminParams& params);
};

// The server's version.
class AboutRequestProcessor
{
public:
    static Http::ResponseData getAbout(const Http::Request& request, const AdminParams& params);
};
