#include "dicomweb/WadoRsService.h"

#include "dicomweb/WadoRightsCheckerMiddleware.h"
#include "dicomweb/qido/InstancesRequestProcessor.h"
#include "dicomweb/qido/SeriesRequestProcessor.h"
#include "dicomweb/qido/StudiesRequestProcessor.h"
#include "dicomweb/stow/StudiesRequestProcessor.h"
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

// Retrieval routes whose handlers are not built yet.
Http::ResponseData notImplemented(const Http::Request&, const Params&)
{
    Http::ResponseData answer;
    answer.code = Http::NotImplemented;
    return answer;
}

Http::ResponseData answerOptions(const Http::Request&, const Params&) { return Http::success(); }

void addRoute(Http::Server* server, const QString& pattern,
              std::initializer_list<std::pair<QString, Handler>> handlers)
{
    auto route = std::make_unique<Route>(pattern);
    for (const auto& handler : handlers)
        route->on(handler.first, handler.second);
    server->addRequestMiddleware(std::move(route));
}

const QString GET = QStringLiteral("GET");
const QString POST = QStringLiteral("POST");
const QString PUT = QStringLiteral("PUT");
const QString OPTIONS = QStringLiteral("OPTIONS");

// The route table, in the order the server offers a request to the routes.
// A pattern must consume the whole path, so no two of these match one path
// except the last, which only answers OPTIONS.
void addHttpMiddlewares(Http::Server* server)
{
    addRoute(server, QStringLiteral("/studies/{study}"), {{GET, Wado::StudiesRequestProcessor::getStudy}, {POST, Stow::StudiesRequestProcessor::insertInstancesInStudy}});
    addRoute(server, QStringLiteral("/studies/{study}/metadata"), {{GET, Wado::StudiesRequestProcessor::getStudyMetadata}});
    addRoute(server, QStringLiteral("/studies/{study}/rendered"), {{GET, Wado::StudiesRequestProcessor::getStudyRender}});
    addRoute(server, QStringLiteral("/studies/{study}/thumbnail"), {{GET, Wado::StudiesRequestProcessor::getStudyThumbnail}});
    addRoute(server, QStringLiteral("/studies/{study}/series/{series}"), {{GET, Wado::SeriesRequestProcessor::getSeries}});
    addRoute(server, QStringLiteral("/studies/{study}/series/{series}/metadata"), {{GET, Wado::SeriesRequestProcessor::getSeriesMetadata}});
    addRoute(server, QStringLiteral("/studies/{study}/series/{series}/rendered"), {{GET, Wado::SeriesRequestProcessor::getSeriesRender}});
    addRoute(server, QStringLiteral("/studies/{study}/series/{series}/thumbnail"), {{GET, Wado::SeriesRequestProcessor::getSeriesThumbnail}});
    addRoute(server, QStringLiteral("/studies/{study}/series/{series}/instances/{instance}"), {{GET, Wado::InstanceRequestProcessor::getInstances}});
    addRoute(server, QStringLiteral("/studies/{study}/series/{series}/instances/{instance}/metadata"),
             {{GET, Wado::InstanceRequestProcessor::getInstancesMetadata}});
    addRoute(server, QStringLiteral("/studies/{study}/series/{series}/instances/{instance}/rendered"),
             {{GET, Wado::InstanceRequestProcessor::getInstancesRender}});
    addRoute(server, QStringLiteral("/studies/{study}/series/{series}/instances/{instance}/thumbnail"),
             {{GET, Wado::InstanceRequestProcessor::getInstancesThumbnail}});
    addRoute(server, QStringLiteral("/studies/{study}/series/{series}/instances/{instance}/bulkdata"),
             {{GET, Wado::InstanceRequestProcessor::getInstancesBulkdata}});
    addRoute(server, QStringLiteral("/studies/{study}/series/{series}/instances/{instance}/bulk/{tag}"),
             {{GET, Wado::InstanceRequestProcessor::getInstancesBulkdataURI}});
    addRoute(server, QStringLiteral("/studies/{study}/series/{series}/instances/{instance}/pixeldata"),
             {{GET, Wado::InstanceRequestProcessor::getInstancesPixeldata}});
    addRoute(server, QStringLiteral("/studies/{study}/series/{series}/instances/{instance}/frames/{frames}/rendered"),
             {{GET, Wado::FramesRequestProcessor::getFrameRender}});
    addRoute(server, QStringLiteral("/studies/{study}/series/{series}/instances/{instance}/frames/{frames}/thumbnail"),
             {{GET, Wado::FramesRequestProcessor::getFrameThumbnail}});
    addRoute(server, QStringLiteral("/studies/{study}/series/{series}/instances/{instance}/frames/{frames}"),
             {{GET, Wado::FramesRequestProcessor::getFramePixeldata}});
    addRoute(server, QStringLiteral("/studies"), {{GET, Qido::StudiesRequestProcessor::getAllStudies}, {POST, Stow::StudiesRequestProcessor::insertStudy}});
    addRoute(server, QStringLiteral("/series"), {{GET, Qido::SeriesRequestProcessor::getAllSeries}});
    addRoute(server, QStringLiteral("/studies/{study}/series"), {{GET, Qido::SeriesRequestProcessor::getAllSeriesFromStudy}});
    addRoute(server, QStringLiteral("/instances"), {{GET, Qido::InstancesRequestProcessor::getAllInstances}});
    addRoute(server, QStringLiteral("/studies/{study}/instances"), {{GET, Qido::InstancesRequestProcessor::getAllInstancesFromStudy}});
    addRoute(server, QStringLiteral("/studies/{study}/series/{series}/instances"), {{GET, Qido::InstancesRequestProcessor::getAllInstancesFromSeries}});
    addRoute(server, QStringLiteral("/workitems/{workitem}"), {{GET, notImplemented}, {POST, notImplemented}});
    addRoute(server, QStringLiteral("/workitems"), {{GET, notImplemented}, {POST, notImplemented}});
    addRoute(server, QStringLiteral("/workitems/{workitem}/state"), {{PUT, notImplemented}});
    addRoute(server, QStringLiteral("/workitems/{workitem}/cancelrequest"), {{POST, notImplemented}});
    addRoute(server, QStringLiteral("/"), {{GET, Wado::UriRequestProcessor::retriveInstances}});
    addRoute(server, QStringLiteral("/*"), {{OPTIONS, answerOptions}});
}

} // namespace

const qint64 WadoRsService::maxRequestBodyBytes = qint64(1) << 30;

WadoRsService::WadoRsService()
    : server(new Http::Server)
{
    server->addHeadersMiddleware(std::make_unique<Http::PayloadTooLargeMiddleware>(maxRequestBodyBytes));
    server->addRequestMiddleware(std::make_unique<WadoRightsCheckerMiddleware>());
    server->addRequestMiddleware(std::make_unique<Http::LogMiddleware>(true, false));
    addHttpMiddlewares(server);
    server->addRequestMiddleware(std::make_unique<Http::NotFoundMiddleware>());
}

WadoRsService::~WadoRsService() { delete server; }

bool WadoRsService::startListener(unsigned port)
{
    server->setTrustedProxies(HttpServiceSettings::instance()->trustedProxies());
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
