/*
 * Declares the static handlers behind the administration endpoints for the master cookie, its
 * accepted address and the request-size limit, plus the shared builder of the request-size reply.
 * The handlers keep no state; each takes the request and admin parameters and works on the
 * HttpServiceSettings singleton.
 */
#pragma once

#include "admin/AdminJson.h"

#include <QJsonObject>

// The master cookie, the address it is accepted from, and the largest
// request body of the administration service.
class HttpAccessRequestProcessor
{
public:
    static Http::ResponseData getMasterCookie(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateMasterCookie(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData clearMasterCookie(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getAcceptableAddress(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateAcceptableAddress(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData clearAcceptableAddress(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getHttpImportSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateHttpImportSettings(const Http::Request& request, const AdminParams& params);
};

// Used by both request-size handlers, so that reading and updating answer with one shape.
QJsonObject buildImportSettingsJson();
