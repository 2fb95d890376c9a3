/*
 * Declares the HTTP handlers for the upstream archive as static members, each taking the request
 * and its path parameters and returning a response, so they can be bound to routes without an
 * instance. getRegionalPacsSettings stands outside the class and takes no request, returning the
 * settings as a JSON object.
 */
#pragma once

#include "admin/AdminJson.h"

#include <QJsonObject>

// The upstream archive: its connection and upload settings, a C-ECHO test,
// uploads queued again, the upload summary and its certificate file.
class RegionalPacsTaskRequestProcessor
{
public:
    static Http::ResponseData getSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData sendEcho(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData restartUploading(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getRegionalPacsCertificate(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateRegionalPacsCertificate(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData deleteRegionalPacsCertificate(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getRegionalPacsSummary(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData resetFailedUploadingStatusToExternalArchive(const Http::Request& request,
                                                                         const AdminParams& params);
};

QJsonObject getRegionalPacsSettings();
