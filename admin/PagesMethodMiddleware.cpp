/*
 * Lets any "/v2" request, and GET or HEAD on a page, pass to later middleware. Any other method on
 * a page path gets 405 with "Allow: GET, HEAD" and is marked handled.
 */
#include "admin/PagesMethodMiddleware.h"

#include "http-server/Request.h"
#include "http-server/Response.h"

Http::MiddlewareResult PagesMethodMiddleware::processHeaders(const Http::Request& request, Http::Response& response)
{
    if (request.url.path(QUrl::FullyDecoded).startsWith(QLatin1String("/v2")))
        return Http::MiddlewareResult();
    if (request.method == QLatin1String("GET") || request.method == QLatin1String("HEAD"))
        return Http::MiddlewareResult();
    Http::ResponseData refused;
    refused.code = Http::MethodNotAllowed;
    refused.headers.addHeader(QStringLiteral("Allow"), QStringLiteral("GET, HEAD"));
    response.send(refused);
    return Http::MiddlewareResult::Handled;
}
