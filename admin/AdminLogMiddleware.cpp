#include "admin/AdminLogMiddleware.h"

#include "core/Log.h"
#include "http-server/Request.h"

#include <QtDebug>

QString AdminLogMiddleware::loggedUrl(const Http::Request& request)
{
    const bool login = request.url.path(QUrl::FullyDecoded).startsWith(QLatin1String("/v2/login"));
    return (login ? request.url.adjusted(QUrl::RemoveQuery) : request.url).toString();
}

Http::MiddlewareResult AdminLogMiddleware::processRequest(const Http::Request& request, Http::Response&)
{
    // The pages are fetched by every browser that opens them, several files
    // at a time: their lines are debugging detail, and a written line per
    // file would cost more than serving it.
    const bool page = !request.url.path(QUrl::FullyDecoded).startsWith(QLatin1String("/v2"));
    if (!page)
        qInfo().noquote() << QStringLiteral("%1 %2").arg(request.method, loggedUrl(request));
    else if (Log::level() <= Log::DEBUG)
        qDebug().noquote() << QStringLiteral("%1 %2").arg(request.method, loggedUrl(request));
    return Http::MiddlewareResult();
}
