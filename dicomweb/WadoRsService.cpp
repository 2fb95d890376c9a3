/*
 * Builds and runs the DICOMweb HTTP server. The constructor adds head checks (the access check,
 * the body size limit and StowBodyMiddleware), then request middlewares: a log, one route per
 * DICOMweb resource, and NotFoundMiddleware last. Each route maps HTTP methods to static handlers
 * of the QIDO, WADO, STOW and UPS processors and tags each with the kind of work it is.
 * startListener applies the proxy, CORS and known-address settings before listening, and
 * stopListener clears the published address and stops.
 */
#include "dicomweb/WadoRsService.h"

#include "dicom/net/AETitlesCache.h"
#include "dicomweb/WadoRightsCheckerMiddleware.h"
#include "dicomweb/qido/InstancesRequestProcessor.h"
#include "dicomweb/qido/SeriesRequestProcessor.h"
#include "dicomweb/qido/StudiesRequestProcessor.h"
#include "dicomweb/stow/StowBodyMiddleware.h"
#include "dicomweb/stow/StudiesRequestProcessor.h"
#include "dicomweb/ups/WorklistRequestProcessor.h"
#include "dicomweb/wado/FramesRequestProcessor.h"
#include "dicomweb/wado/InstanceRequestProcessor.h"
#include "dicomweb/wado/SeriesRequestProcessor.h"
#include "dicomweb/wado/StudiesRequestProcessor.h"
#include "dicomweb/wado/UriRequestProcessor.h"
#include "http-server/ResourceHandler.h"
#include "http-server/Server.h"
#include "http-server/StandardMiddlewares.h"
#include "settings/HttpServiceSettings.h"
#include "settings/ServerState.h"

#include <QHostAddress>

#include <initializer_list>
#include <utility>

namespace {

using Params = QMap<QString, QString>;
using Route = Http::ResourceHandler<Params>;
using Handler = Route::Handler;

// A method of a route, and where its handler runs.
struct Method
{
    QString name;
    Handler handler;
    // Quick unless given: the workitem routes and the OPTIONS route leave it out.
    Http::Work work = Http::Work::Quick;
};

// Retrieves read, transcode and render instances, stores parse and write
// every part: bulk work. Searches may read many rows.
constexpr Http::Work Bulk = Http::Work::Bulk;
constexpr Http::Work Search = Http::Work::Search;

// Every OPTIONS request that reaches the catch-all route gets a plain success, whatever its path.
Http::ResponseData answerOptions(const Http::Request&, const Params&) { return Http::success(); }

void addRoute(Http::Server* server, const QString& pattern, std::initializer_list<Method> methods)
{
    // Ownership of the route passes to the server with the move.
    auto route = std::make_unique<Route>(pattern);
    for (const Method& method : methods)
        route->on(method.name, method.handler, method.work);
    server->addRequestMiddleware(std::move(route));
}

const QString GET = QStringLiteral("GET");
const QString POST = QStringLiteral("POST");
const QString PUT = QStringLiteral("PUT");
const QString OPTIONS = QStringLiteral("OPTIONS");

using QidoStudies = Qido::StudiesRequestProcessor;
using QidoSeries = Qido::SeriesRequestProcessor;
using QidoInstances = Qido::InstancesRequestProcessor;
using StowStudies = Stow::StudiesRequestProcessor;
using Workitems = Wado::WorklistRequestProcessor;
using WadoStudies = Wado::StudiesRequestProcessor;
using WadoSeries = Wado::SeriesRequestProcessor;
using WadoInstances = Wado::InstanceRequestProcessor;
using WadoFrames = Wado::FramesRequestProcessor;

// The route table, one route per line, in the order the server offers a
// request to the routes. A pattern must consume the whole path, so no two
// of these match one path except the last, which only answers OPTIONS.
void addHttpMiddlewares(Http::Server* server)
{
    // Lets the table below be written with plain Latin-1 pattern literals.
    const auto route = [server](const char* pattern, std::initializer_list<Method> methods) {
        addRoute(server, QString::fromLatin1(pattern), methods);
    };
    // A study path takes GET as a retrieve and POST as a store into that study. The rights check
    // asks for the store right for the POST.
    route("/studies/{study}", {{GET, WadoStudies::getStudy, Bulk}, {POST, StowStudies::insertInstancesInStudy, Bulk}});
    route("/studies/{study}/metadata", {{GET, WadoStudies::getStudyMetadata, Bulk}});
    route("/studies/{study}/rendered", {{GET, WadoStudies::getStudyRender, Bulk}});
    route("/studies/{study}/thumbnail", {{GET, WadoStudies::getStudyThumbnail, Bulk}});
    route("/studies/{study}/series/{series}", {{GET, WadoSeries::getSeries, Bulk}});
    route("/studies/{study}/series/{series}/metadata", {{GET, WadoSeries::getSeriesMetadata, Bulk}});
    route("/studies/{study}/series/{series}/rendered", {{GET, WadoSeries::getSeriesRender, Bulk}});
    route("/studies/{study}/series/{series}/thumbnail", {{GET, WadoSeries::getSeriesThumbnail, Bulk}});
    route("/studies/{study}/series/{series}/instances/{instance}", {{GET, WadoInstances::getInstances, Bulk}});
    route("/studies/{study}/series/{series}/instances/{instance}/metadata", {{GET, WadoInstances::getInstancesMetadata, Bulk}});
    route("/studies/{study}/series/{series}/instances/{instance}/rendered", {{GET, WadoInstances::getInstancesRender, Bulk}});
    route("/studies/{study}/series/{series}/instances/{instance}/thumbnail", {{GET, WadoInstances::getInstancesThumbnail, Bulk}});
    route("/studies/{study}/series/{series}/instances/{instance}/bulkdata", {{GET, WadoInstances::getInstancesBulkdata, Bulk}});
    route("/studies/{study}/series/{series}/instances/{instance}/bulk/{tag}", {{GET, WadoInstances::getInstancesBulkdataURI, Bulk}});
    route("/studies/{study}/series/{series}/instances/{instance}/pixeldata", {{GET, WadoInstances::getInstancesPixeldata, Bulk}});
    route("/studies/{study}/series/{series}/instances/{instance}/frames/{frames}/rendered", {{GET, WadoFrames::getFrameRender, Bulk}});
    route("/studies/{study}/series/{series}/instances/{instance}/frames/{frames}/thumbnail", {{GET, WadoFrames::getFrameThumbnail, Bulk}});
    route("/studies/{study}/series/{series}/instances/{instance}/frames/{frames}", {{GET, WadoFrames::getFramePixeldata, Bulk}});
    route("/studies", {{GET, QidoStudies::getAllStudies, Search}, {POST, StowStudies::insertStudy, Bulk}});
    route("/series", {{GET, QidoSeries::getAllSeries, Search}});
    route("/studies/{study}/series", {{GET, QidoSeries::getAllSeriesFromStudy, Search}});
    route("/instances", {{GET, QidoInstances::getAllInstances, Search}});
    route("/studies/{study}/instances", {{GET, QidoInstances::getAllInstancesFromStudy, Search}});
    route("/studies/{study}/series/{series}/instances", {{GET, QidoInstances::getAllInstancesFromSeries, Search}});
    route("/workitems/{workitem}", {{GET, Workitems::getWorklists}, {POST, Workitems::interactionWithWorklist}});
    route("/workitems", {{GET, Workitems::findWorklists}, {POST, Workitems::createWorklist}});
    // The only PUT route; WadoRightsCheckerMiddleware grants it the store right through its
    // "/state" suffix test.
    route("/workitems/{workitem}/state", {{PUT, Workitems::changeWorkitemState}});
    route("/workitems/{workitem}/cancelrequest", {{POST, Workitems::requestCancelWorkitem}});
    // The root path's last piece is empty, so the rights check asks for the retrieve right for
    // this GET.
    route("/", {{GET, Wado::UriRequestProcessor::retriveInstances, Bulk}});
    // OPTIONS needs no right in getRightTypeForResource, so a known client's OPTIONS request on
    // any path is answered here.
    route("/*", {{OPTIONS, answerOptions}});
}

} // namespace

// 1 << 30 is 1,073,741,824 bytes.
const qint64 WadoRsService::maxRequestBodyBytes = qint64(1) << 30;

WadoRsService::WadoRsService()
    : server(new Http::Server)
{
    server->addHeadersMiddleware(std::make_unique<WadoRightsCheckerMiddleware>());
    // PayloadTooLargeMiddleware takes the same limit as setMaxBodySize below, so bodies with and
    // without a declared length are held to one bound.
    server->addHeadersMiddleware(std::make_unique<Http::PayloadTooLargeMiddleware>(maxRequestBodyBytes));
    server->addHeadersMiddleware(std::make_unique<StowBodyMiddleware>());
    // A body that declares no length (chunked) meets the same limit as it
    // arrives.
    server->setMaxBodySize(maxRequestBodyBytes);
    // The log middleware is added before the routes and NotFoundMiddleware after them, so the
    // not-found answer is the last one offered a request.
    server->addRequestMiddleware(std::make_unique<Http::LogMiddleware>(true, false));
    addHttpMiddlewares(server);
    server->addRequestMiddleware(std::make_unique<Http::NotFoundMiddleware>());
}

// The server was created in the constructor and is owned by this object.
WadoRsService::~WadoRsService() { delete server; }

bool WadoRsService::startListener(unsigned port)
{
    // Settings are read on each start, so a restart applies changed proxy and CORS lists.
    server->setTrustedProxies(HttpServiceSettings::instance()->trustedProxies());
    server->setCorsOrigins(HttpServiceSettings::instance()->corsOrigins());
    server->setKnownAddresses(
        [](const QString& address) { return AETitlesCache::getInstance()->isKnownAddress(address, WEB_CLIENT); });
    // Listens on every IPv4 interface; the port is narrowed to 16 bits.
    const bool listening = server->start(QHostAddress(QHostAddress::AnyIPv4), static_cast<quint16>(port));
    if (listening)
        ServerState::getInstance()->setWadoAddress(server->serverAddress().toString());
    return listening;
}

void WadoRsService::stopListener()
{
    ServerState::getInstance()->setWadoAddress(QString());
    server->stop();
}
