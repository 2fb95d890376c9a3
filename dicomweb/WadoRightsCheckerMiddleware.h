#pragma once

#include "http-server/Middleware.h"

#include <QString>

// The DICOMweb access check: the caller is the web-client AE title whose
// address equals the request's client address, and it must hold the right
// the request needs. Unknown callers get 401 unless "dicom/accept_unknown"
// is on; known callers without the right get 406. Decides from the request
// head alone, so a refused caller's body is never read.
class WadoRightsCheckerMiddleware : public Http::HeadersMiddleware
{
public:
    enum class Access { Allowed, UnknownClient, NotAllowed };

    Http::MiddlewareResult processHeaders(const Http::Request& request, Http::Response& response) override;
    // The check alone, without log line or answer.
    static Access access(const Http::Request& request);
};

// The AE-title right a request needs: 4 (store) for POST and for the state
// change PUT, 1 (search) for a GET or HEAD whose last path piece is
// "studies", "series" or "instances", 2 (retrieve) for any other GET or
// HEAD, -1 for OPTIONS (no right needed) and 0 (refused) for anything else.
int getRightTypeForResource(const QString& path, const QString& method);
