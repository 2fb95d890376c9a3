/*
 * Decides from a request's method, path and client address whether it may go on.
 * getRightTypeForResource maps method and path to an AE-title right bit, and access matches the
 * client address to a web-client AE title and tests that bit. processHeaders turns the verdict
 * into a log line and a 401 or 403 answer with an empty body.
 */
#include "dicomweb/WadoRightsCheckerMiddleware.h"

#include "core/AETitle.h"
#include "core/Log.h"
#include "dicom/net/AETitlesCache.h"
#include "http-server/Request.h"
#include "http-server/Response.h"
#include "settings/ServicesSettings.h"

#include <QStringList>

namespace {

const QStringList& qidoResources()
{
    static const QStringList resources{QStringLiteral("studies"), QStringLiteral("series"),
                                       QStringLiteral("instances")};
    return resources;
}

// OPTIONS carries no data and needs no right.
const int noRightNeeded = -1;

void refuse(Http::Response& response, Http::Code code)
{
    Http::ResponseBody empty;
    response.send(code, Http::Headers(), empty);
}

} // namespace

int getRightTypeForResource(const QString& path, const QString& method)
{
    // The method is upper-cased first, so "get" and "GET" need the same right.
    const QString verb = method.toUpper();
    if (verb == QLatin1String("POST"))
        return AETitle::RightStore;
    // The state change of a workitem acts like an N-ACTION, which needs
    // the store right; other PUTs have no route on this port.
    if (verb == QLatin1String("PUT") && path.endsWith(QLatin1String("/state")))
        return AETitle::RightStore;
    if (verb == QLatin1String("OPTIONS"))
        return noRightNeeded;
    // HEAD answers what GET answers, so it needs the same right.
    if (verb == QLatin1String("GET") || verb == QLatin1String("HEAD")) {
        // Example: "/studies/1.2/series" ends in "series" and needs the search right, while
        // "/studies/1.2" needs retrieve. A trailing slash leaves an empty last piece, which also
        // needs retrieve.
        const QString last = path.split(QLatin1Char('/')).last();
        return qidoResources().contains(last) ? AETitle::RightFind : AETitle::RightGetMove;
    }
    return 0;
}

WadoRightsCheckerMiddleware::Access WadoRightsCheckerMiddleware::access(const Http::Request& request)
{
    const QString client = request.clientIp;
    const QSharedPointer<AETitle> aeTitle = AETitlesCache::getInstance()->findAETitle(
        [&client](const QSharedPointer<AETitle>& candidate) { return candidate->address == client; }, WEB_CLIENT);
    // An address that matches no web-client title is judged by the accept-any setting alone,
    // before any right is looked at.
    if (aeTitle.isNull())
        return ServicesSettings::instance()->associationFromAnyEnable() ? Access::Allowed : Access::UnknownClient;
    const int needed = getRightTypeForResource(request.url.path(QUrl::FullyDecoded), request.method);
    // OPTIONS is checked apart from the bit test, so a title holding no rights still passes it. A
    // needed value of 0 never passes the bit test.
    if (needed == noRightNeeded || (aeTitle->rights & needed) != 0)
        return Access::Allowed;
    return Access::NotAllowed;
}

Http::MiddlewareResult WadoRightsCheckerMiddleware::processHeaders(const Http::Request& request,
                                                                    Http::Response& response)
{
    switch (access(request)) {
    case Access::Allowed:
        return Http::MiddlewareResult();
    case Access::UnknownClient:
        LOG_INFO(LogRanks::wado, -1) << " WADO Connection from " << request.clientIp
                                     << " can not find in accepted AETitle. Association will be rejected";
        refuse(response, Http::Unauthorized);
        return Http::MiddlewareResult();
    case Access::NotAllowed:
        break;
    }
    LOG_INFO(LogRanks::dicomCore, -1) << " WADO Connection from " << request.clientIp
                                      << " command is not allowed for calling AETitle";
    refuse(response, Http::Forbidden);
    return Http::MiddlewareResult::Aborted;
}
