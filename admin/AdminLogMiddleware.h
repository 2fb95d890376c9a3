#pragma once

#include "http-server/Middleware.h"

#include <QString>

// The request log of the administration API: one line per request with its
// method and URL, at INFO for the API under "/v2" and at DEBUG for the
// pages. The login carries its password in the query, so the query of the
// login path is never written, and its lines are summed per address (one a
// minute with the number of requests).
class AdminLogMiddleware : public Http::RequestMiddleware
{
public:
    Http::MiddlewareResult processRequest(const Http::Request& request, Http::Response& response) override;
    // The URL as the log shows it.
    static QString loggedUrl(const Http::Request& request);
};
