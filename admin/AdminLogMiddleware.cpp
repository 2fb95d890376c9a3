#include "admin/AdminLogMiddleware.h"

#include "http-server/Request.h"

#include <QtDebug>

QString AdminLogMiddleware::loggedUrl(const Http::Request& request)
{
    const bool login = request.url.path(QUrl::FullyDecoded).startsWith(QLatin1String("/v2/login"));
    return (login ? request.url.adjusted(QUrl::RemoveQuery) : request.url).toString();
}

Http::MiddlewareResult AdminLogMiddleware::processRequest(const Http::Request& request, Http::Response&)
{
    qInfo().noquote() << QStringLiteral("%1 %2").arg(request.method, loggedUrl(request));
    return Http::MiddlewareResult();
}
