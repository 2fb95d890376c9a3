#include "admin/AdminLogMiddleware.h"

#include "admin/LoginThrottle.h"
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
    const QString path = request.url.path(QUrl::FullyDecoded);
    const bool page = !path.startsWith(QLatin1String("/v2"));
    // Anyone may send the login, as often as they like: its lines are
    // summed per address.
    if (path == QLatin1String("/v2/login")) {
        const int requests = LoginThrottle::getInstance()->requestsToLog(request.clientIp);
        if (requests == 1)
            qInfo().noquote() << QStringLiteral("%1 %2 from %3").arg(request.method, loggedUrl(request), request.clientIp);
        else if (requests > 1)
            qInfo().noquote() << QStringLiteral("%1 %2 from %3 (%4 requests since the last line)")
                                     .arg(request.method, loggedUrl(request), request.clientIp)
                                     .arg(requests);
    } else if (!page) {
        qInfo().noquote() << QStringLiteral("%1 %2").arg(request.method, loggedUrl(request));
    } else if (Log::level() <= Log::DEBUG) {
        qDebug().noquote() << QStringLiteral("%1 %2").arg(request.method, loggedUrl(request));
    }
    return Http::MiddlewareResult();
}
