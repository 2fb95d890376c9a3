#include "admin/PacsStaticResourcesMiddleware.h"

#include "http-server/Request.h"

namespace {
const QString Index = QStringLiteral("index.html");
}

PacsStaticResourcesMiddleware::PacsStaticResourcesMiddleware(QString root)
    : Http::StaticResourcesMiddleware(std::move(root))
{
}

Http::MiddlewareResult PacsStaticResourcesMiddleware::processRequest(const Http::Request& request,
                                                                      Http::Response& response)
{
    const QString path = request.url.path(QUrl::FullyDecoded);
    if (path.startsWith(QLatin1String("/v2")))
        return Http::MiddlewareResult();
    if ((path.isEmpty() || path == QLatin1String("/")) && sendFile(request, response, Index))
        return Http::MiddlewareResult::Handled;
    // The base refuses a NUL or a climb above the folder, and keeps every
    // file it serves under the folder.
    const Served served = serve(request, response, path);
    if (served == Served::Sent || (served == Served::Missing && sendFile(request, response, Index)))
        return Http::MiddlewareResult::Handled;
    return Http::MiddlewareResult();
}
