/*
 * Decides from the headers alone, before any body byte is read, whether a STOW-RS request streams
 * its multipart body into files. Only a POST to a study route that the rights check allows and
 * whose Accept list is taken gets a file receiver as its body sink. An unacceptable Accept list is
 * answered 406 at once. Any other request passes on untouched and its body is read as usual.
 */
#include "dicomweb/stow/StowBodyMiddleware.h"

#include "dicomweb/PathUid.h"
#include "dicomweb/WadoRightsCheckerMiddleware.h"
#include "dicomweb/stow/StowParts.h"
#include "dicomweb/stow/StudiesRequestProcessor.h"
#include "http-server/MultipartFileReceiver.h"
#include "http-server/MultipartRequest.h"
#include "http-server/Request.h"
#include "http-server/Response.h"

#include <QStringList>

namespace {

// POST /studies and POST /studies/{study}, the STOW-RS routes.
bool isStowRoute(const Http::Request& request)
{
    if (request.method.compare(QLatin1String("POST"), Qt::CaseInsensitive) != 0)
        return false;
    const QStringList segments = request.url.path().split(QLatin1Char('/'));
    // Splitting "/studies" gives ["", "studies"] and "/studies/{uid}" gives three segments. The
    // empty first segment requires an absolute path.
    if (segments.size() < 2 || !segments.at(0).isEmpty() || segments.at(1) != QLatin1String("studies"))
        return false;
    return segments.size() == 2 || (segments.size() == 3 && isUid(segments.at(2)));
}

} // namespace

Http::MiddlewareResult StowBodyMiddleware::processHeaders(const Http::Request& request, Http::Response& response)
{
    if (!isStowRoute(request) || WadoRightsCheckerMiddleware::access(request) != WadoRightsCheckerMiddleware::Access::Allowed)
        return Http::MiddlewareResult();
    // An answer the client cannot take is refused before anything is read
    // or stored, as every other resource refuses it.
    if (!Stow::StudiesRequestProcessor::acceptsAnswer(request)) {
        Http::ResponseData refusal = Http::notAcceptable();
        response.send(refusal);
        return Http::MiddlewareResult::Aborted;
    }
    const QString boundary =
        Http::multipartRelatedBoundary(request.headers.getHeaderValue(Http::Headers::ContentType));
    if (boundary.isEmpty())
        return Http::MiddlewareResult();
    const QString folder = Stow::temporaryFolder();
    // Without a usable temporary folder no sink is set, and the body is read into memory instead.
    if (!folder.isEmpty())
        request.bodySink = std::make_shared<Http::MultipartFileReceiver>(boundary, folder);
    return Http::MiddlewareResult();
}
