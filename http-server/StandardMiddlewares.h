#pragma once

#include "http-server/Middleware.h"

#include <QtGlobal>

namespace Http {

// One log line per request: the method and the URL, optionally without the
// query, optionally followed by a plain-text body.
class LogMiddleware : public Middleware
{
public:
    LogMiddleware(bool logQuery, bool logBody);
    MiddlewareResult processHeaders(const Request& request, Response& response) override;
    MiddlewareResult processRequest(const Request& request, Response& response) override;

private:
    void log(const Request& request) const;
    const bool logQuery;
    const bool logBody;
};

// Answers 413 to a request that declares a body above the limit.
class PayloadTooLargeMiddleware : public HeadersMiddleware
{
public:
    explicit PayloadTooLargeMiddleware(qint64 limit);
    MiddlewareResult processHeaders(const Request& request, Response& response) override;

private:
    const qint64 limit;
};

// Ends every request chain: the answer parked by a router whose path
// matched (405 with its allowed methods), else 404.
class NotFoundMiddleware : public RequestMiddleware
{
public:
    MiddlewareResult processRequest(const Request& request, Response& response) override;
};

} // namespace Http
