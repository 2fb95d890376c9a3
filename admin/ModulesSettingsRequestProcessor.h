#pragma once

#include "admin/AdminJson.h"

// Settings of the server modules over the administration API.
class ModulesSettingsRequestProcessor
{
public:
    // GET "/v2/settings": the whole configuration as one flat JSON object.
    static Http::ResponseData getSettings(const Http::Request& request, const AdminParams& params);
    // PUT "/v2/settings": restores a JSON backup or an INI configuration.
    static Http::ResponseData putSettings(const Http::Request& request, const AdminParams& params);
};
