/*
 * Three middlewares: a logger that writes the same line at both stages, a headers-stage check that
 * answers 413 from the declared Content-Length alone, and a request-stage handler that always
 * answers, with the parked default response or else 404.
 */
#include "http-server/StandardMiddlewares.h"

#include "http-server/Request.h"
#include "http-server/Response.h"

#include <QtDebug>

namespace Http {

LogMiddleware::LogMiddleware(bool logQuery, bool logBody)
    : logQuery(logQuery)
    , logBody(logBody)
{
}

MiddlewareResult LogMiddleware::processHeaders(const Request& request, Response&)
{
    log(request);
    return MiddlewareResult();
}

MiddlewareResult LogMiddleware::processRequest(const Request& request, Response&)
{
    log(request);
    return MiddlewareResult();
}

void LogMiddleware::log(const Request& request) const
{
    // Without logQuery the query is dropped, so "/a?b=1" is logged as "GET /a".
    const QUrl url = logQuery ? request.url : request.url.adjusted(QUrl::RemoveQuery);
    QString line = QStringLiteral("%1 %2").arg(request.method, url.toString());
    // Exact comparison: a type with parameters, such as "text/plain; charset=utf-8", logs no body.
    if (logBody && request.headers.getHeaderValue(Headers::ContentType) == QLatin1String("text/plain")
        && !request.body.isEmpty()) {
        line += QLatin1Char('\n') + QString::fromUtf8(request.body);
    }
    qInfo() << line;
}

PayloadTooLargeMiddleware::PayloadTooLargeMiddleware(qint64 limit)
    : limit(limit)
{
}

MiddlewareResult PayloadTooLargeMiddleware::processHeaders(const Request& request, Response& response)
{
    bool ok = false;
    const qint64 length = request.headers.getHeaderValue(Headers::ContentLength).toLongLong(&ok);
    // A missing or non-numeric length passes, as does one equal to the limit; with limit 1000, a
    // length of 1001 gets 413.
    if (!ok || length <= limit)
        return MiddlewareResult();
    ResponseBody empty;
    response.send(PayloadTooLarge, Headers(), empty);
    return MiddlewareResult::Aborted;
}

MiddlewareResult NotFoundMiddleware::processRequest(const Request&, Response& response)
{
    // Either branch sends an answer, so Handled is returned in both.
    if (response.hasDefaultResponse()) {
        response.sendDefaultResponse();
    } else {
        ResponseData answer = notFound();
        response.send(answer);
    }
    return MiddlewareResult::Handled;
}

} // namespace Http
