#include "admin/PacsStaticResourcesMiddleware.h"

#include "http-server/Request.h"

PacsStaticResourcesMiddleware::PacsStaticResourcesMiddleware(QString root)
    : Http::StaticResourcesMiddleware(root)
    , m_root(std::move(root))
{
}

bool PacsStaticResourcesMiddleware::sendIndex(const Http::Request& request, Http::Response& response)
{
    const QFileInfo index(m_root + QStringLiteral("/index.html"));
    return sendFile(request, response, index, resolveUnderRoot(index));
}

Http::MiddlewareResult PacsStaticResourcesMiddleware::processRequest(const Http::Request& request,
                                                                      Http::Response& response)
{
    const QString path = request.url.path(QUrl::FullyDecoded);
    if (path.startsWith(QLatin1String("/v2")))
        return Http::MiddlewareResult();
    if (path.isEmpty() || path == QLatin1String("/")) {
        if (sendIndex(request, response))
            return Http::MiddlewareResult::Handled;
    }
    // The base refuses a NUL or a climb above the folder, and keeps every
    // file it serves under the folder.
    if (path.contains(QChar(0)) || QFileInfo::exists(m_root + QLatin1Char('/') + path))
        return Http::StaticResourcesMiddleware::processRequest(request, response);
    if (sendIndex(request, response))
        return Http::MiddlewareResult::Handled;
    return Http::StaticResourcesMiddleware::processRequest(request, response);
}
