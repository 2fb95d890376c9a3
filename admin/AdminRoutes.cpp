/*
 * Registers every route of the administration API with the HTTP server. Each path gets its own
 * ResourceHandler, built with one handler per method and handed to the server as a request
 * middleware, in the order of the add calls. A few handlers carry a work class marking long file
 * reads, wide searches or password checks; the rest pass none. Series and object routes are
 * registered twice, nested and flat. The transfer routes follow, and an OPTIONS catch-all under
 * /v2 comes last.
 */
#include "admin/AdminRoutes.h"

#include "admin/AETitlesRequestProcessor.h"
#include "admin/AuthenticationRequestProcessor.h"
#include "admin/EventsRequestProcessor.h"
#include "admin/HttpAccessRequestProcessor.h"
#include "admin/LogsRequestProcessor.h"
#include "admin/ModulesSettingsRequestProcessor.h"
#include "admin/ModulesDicomTlsRequestProcessor.h"
#include "admin/ModulesSettingsRequestProcessor.h"
#include "admin/MwlRequestProcessor.h"
#include "admin/ObjectsRequestProcessor.h"
#include "admin/RegionalPacsTaskRequestProcessor.h"
#include "admin/SchedulesRequestProcessor.h"
#include "admin/SeriesRequestProcessor.h"
#include "admin/StoragesRequestProcessor.h"
#include "admin/StudiesRequestProcessor.h"
#include "admin/SubscriptionsRequestProcessor.h"
#include "admin/TaskRequestProcessors.h"
#include "admin/SystemRequestProcessor.h"
#include "http-server/ResourceHandler.h"
#include "http-server/Server.h"
#include "transfer/TransferRoutes.h"

namespace {

using Router = Http::ResourceHandler<AdminParams>;

// Archives, thumbnails and object payloads read and pack files at length;
// the study list may search many rows; the login and the change of the
// password check one.
constexpr Http::Work Bulk = Http::Work::Bulk;
constexpr Http::Work Search = Http::Work::Search;
// Check is given only to the login and the password change.
constexpr Http::Work Check = Http::Work::Check;

// The router is moved into a unique_ptr handed to the server, which keeps it from then on; the
// caller's object is left moved-from.
void add(Http::Server* server, Router&& router)
{
    server->addRequestMiddleware(std::make_unique<Router>(std::move(router)));
}

// Answers any OPTIONS request under /v2 with the success response, whatever the path or
// parameters.
Http::ResponseData preflight(const Http::Request&, const AdminParams&)
{
    return Http::success();
}

} // namespace

// A "{name}" segment hands the matched text to the handler in its AdminParams under that name,
// just as the AE-title handlers read "aetitle-id".
void addHttpMiddlewares(Http::Server* server)
{
    // The login is a POST marked Check. The log middleware keeps its query out of the request log.
    add(server, std::move(Router(QStringLiteral("/v2/login")).post(AuthenticationRequestProcessor::checkLoginData, Check)));
    // The password change is a PUT on its own subpath, also marked Check.
    add(server,
        std::move(Router(QStringLiteral("/v2/login/settings")).put(AuthenticationRequestProcessor::changeLoginData, Check)));
    add(server, std::move(Router(QStringLiteral("/v2/about")).get(AboutRequestProcessor::getAbout)));
    // GET lists the records, filtered by an optional "type" of "dicom" or "wado". POST creates one
    // from a JSON body and answers 201 with its location.
    add(server, std::move(Router(QStringLiteral("/v2/aetitles"))
                              .get(AETitlesRequestProcessor::getAETitlesList)
                              .post(AETitlesRequestProcessor::insertAETitle)));
    // This literal path is registered before the "{aetitle-id}" pattern that shares its first
    // segments.
    add(server, std::move(Router(QStringLiteral("/v2/aetitles/transfer-syntaxes"))
                              .get(AETitlesRequestProcessor::getAETitlesTransferSyntaxes)));
    // PUT, GET and DELETE act on one record, whose id the handlers parse as base 10.
    add(server, std::move(Router(QStringLiteral("/v2/aetitles/{aetitle-id}"))
                              .put(AETitlesRequestProcessor::updateAETitle)
                              .get(AETitlesRequestProcessor::getAETitleInfo)
                              .del(AETitlesRequestProcessor::deleteAETitle)));
    // The echo is a POST that needs a "timeout" query item.
    add(server, std::move(Router(QStringLiteral("/v2/aetitles/{aetitle-id}/echo")).post(AETitlesRequestProcessor::echoAETitle)));
    // GET returns the certificate's name or bytes depending on Accept, PUT stores an octet-stream
    // body as the file, and DELETE clears it.
    add(server, std::move(Router(QStringLiteral("/v2/aetitles/{aetitle-id}/certificate"))
                              .get(AETitlesRequestProcessor::getAETitleCertificate)
                              .put(AETitlesRequestProcessor::updateAETitleCertificate)
                              .del(AETitlesRequestProcessor::deleteAETitleCertificate)));
    // Storages follow the same collection and item pattern as AE titles.
    add(server, std::move(Router(QStringLiteral("/v2/storages"))
                              .get(StoragesRequestProcessor::getStoragesList)
                              .post(StoragesRequestProcessor::insertStorage)));
    add(server, std::move(Router(QStringLiteral("/v2/storages/{storage-id}"))
                              .get(StoragesRequestProcessor::getStorageInfo)
                              .put(StoragesRequestProcessor::updateStorageInfo)
                              .del(StoragesRequestProcessor::deleteStorage)));
    using Tls = ModulesDicomTlsRequestProcessor;
    // Each TLS file has a GET and PUT pair on its own path: the root CA, the server's and the
    // client's public certificate and private key, and the certificate folder.
    add(server, std::move(Router(QStringLiteral("/v2/modules/dicom/tls/root"))
                              .get(Tls::getRootCACertificate)
                              .put(Tls::updateRootCACertificate)));
    add(server, std::move(Router(QStringLiteral("/v2/modules/dicom/tls/scp-public"))
                              .get(Tls::getServerPublicCertificate)
                              .put(Tls::updateServerPublicCertificate)));
    add(server, std::move(Router(QStringLiteral("/v2/modules/dicom/tls/scp-private"))
                              .get(Tls::getServerPrivateKey)
                              .put(Tls::updateServerPrivateKey)));
    add(server, std::move(Router(QStringLiteral("/v2/modules/dicom/tls/scu-public"))
                              .get(Tls::getClientPublicCertificate)
                              .put(Tls::updateClientPublicCertificate)));
    add(server, std::move(Router(QStringLiteral("/v2/modules/dicom/tls/scu-private"))
                              .get(Tls::getClientPrivateKey)
                              .put(Tls::updateClientPrivateKey)));
    add(server, std::move(Router(QStringLiteral("/v2/modules/dicom/tls/certs"))
                              .get(Tls::getCertDirectoryPath)
                              .put(Tls::updateCertDirectoryPath)));
    // HTTP import settings are read with GET and written with PUT.
    add(server, std::move(Router(QStringLiteral("/v2/modules/http/import-settings"))
                              .get(HttpAccessRequestProcessor::getHttpImportSettings)
                              .put(HttpAccessRequestProcessor::updateHttpImportSettings)));
    // GET reads the master cookie and DELETE clears it; setting a new one is a POST on the
    // "update" path below.
    add(server, std::move(Router(QStringLiteral("/v2/http-access/master-cookie"))
                              .get(HttpAccessRequestProcessor::getMasterCookie)
                              .del(HttpAccessRequestProcessor::clearMasterCookie)));
    add(server, std::move(Router(QStringLiteral("/v2/http-access/master-cookie/update"))
                              .post(HttpAccessRequestProcessor::updateMasterCookie)));
    // The acceptable address can be read, set or cleared.
    add(server, std::move(Router(QStringLiteral("/v2/http-access/acceptable-address"))
                              .get(HttpAccessRequestProcessor::getAcceptableAddress)
                              .put(HttpAccessRequestProcessor::updateAcceptableAddress)
                              .del(HttpAccessRequestProcessor::clearAcceptableAddress)));
    // Schedule items form a collection with GET and POST, and single items are reached by
    // "schedule-id".
    add(server, std::move(Router(QStringLiteral("/v2/tasks/schedule"))
                              .get(SchedulesRequestProcessor::getScheduleItemList)
                              .post(SchedulesRequestProcessor::insertScheduleItem)));
    add(server, std::move(Router(QStringLiteral("/v2/tasks/schedule/{schedule-id}"))
                              .get(SchedulesRequestProcessor::getScheduleItemInfo)
                              .put(SchedulesRequestProcessor::updateScheduleItem)
                              .del(SchedulesRequestProcessor::removeScheduleItem)));
    using Regional = RegionalPacsTaskRequestProcessor;
    // The regional PACS task keeps its settings at the base path; its actions (echo, restart,
    // failed-status reset) are POST subpaths.
    add(server, std::move(Router(QStringLiteral("/v2/tasks/regional-pacs")).get(Regional::getSettings).put(Regional::updateSettings)));
    add(server, std::move(Router(QStringLiteral("/v2/tasks/regional-pacs/echo")).post(Regional::sendEcho)));
    add(server, std::move(Router(QStringLiteral("/v2/tasks/regional-pacs/restart")).post(Regional::restartUploading)));
    // The same certificate trio as for AE titles, here for the single regional PACS.
    add(server, std::move(Router(QStringLiteral("/v2/tasks/regional-pacs/certificate"))
                              .get(Regional::getRegionalPacsCertificate)
                              .put(Regional::updateRegionalPacsCertificate)
                              .del(Regional::deleteRegionalPacsCertificate)));
    add(server, std::move(Router(QStringLiteral("/v2/tasks/regional-pacs/summary")).get(Regional::getRegionalPacsSummary)));
    add(server, std::move(Router(QStringLiteral("/v2/tasks/regional-pacs/reset-failed-status"))
                              .post(Regional::resetFailedUploadingStatusToExternalArchive)));
    // The archiving task has settings under GET and PUT, a summary, and two POST actions.
    add(server, std::move(Router(QStringLiteral("/v2/tasks/archiving"))
                              .get(ArchivingTaskRequestProcessor::getSettings)
                              .put(ArchivingTaskRequestProcessor::updateSettings)));
    add(server, std::move(Router(QStringLiteral("/v2/tasks/archiving/summary"))
                              .get(ArchivingTaskRequestProcessor::getArchivingSummary)));
    add(server, std::move(Router(QStringLiteral("/v2/tasks/archiving/reset-failed-status"))
                              .post(ArchivingTaskRequestProcessor::resetFailedArchivingStatus)));
    add(server, std::move(Router(QStringLiteral("/v2/tasks/archiving/restart"))
                              .post(ArchivingTaskRequestProcessor::restartArchiving)));
    // Both removal tasks expose settings; only the oldest-first one has a summary.
    add(server, std::move(Router(QStringLiteral("/v2/tasks/removing-oldest"))
                              .get(RemovingOldestTaskRequestProcess::getSettings)
                              .put(RemovingOldestTaskRequestProcess::updateSettings)));
    add(server, std::move(Router(QStringLiteral("/v2/tasks/removing-oldest/summary"))
                              .get(RemovingOldestTaskRequestProcess::getRemovingOldestSummary)));
    add(server, std::move(Router(QStringLiteral("/v2/tasks/removing-by-storage"))
                              .get(RemovingByStorageTaskRequestProcess::getSettings)
                              .put(RemovingByStorageTaskRequestProcess::updateSettings)));
    add(server, std::move(Router(QStringLiteral("/v2/tasks/workers/settings"))
                              .get(WorkersSettingsRequestProcessor::getTasksWorkersSettings)
                              .put(WorkersSettingsRequestProcessor::updateTasksWorkersSettings)));
    // The log read is marked Bulk, unlike the settings and levels routes below.
    add(server, std::move(Router(QStringLiteral("/v2/logs")).get(LogsRequestProcessor::getLogs, Bulk)));
    add(server, std::move(Router(QStringLiteral("/v2/logs/settings"))
                              .get(LogsRequestProcessor::getLoggerSettings)
                              .put(LogsRequestProcessor::setLoggerSettings)));
    add(server, std::move(Router(QStringLiteral("/v2/logs/settings/levels")).get(LogsRequestProcessor::getLogLevels)));
    // System status is read-only, and the settings reset is a POST.
    add(server, std::move(Router(QStringLiteral("/v2/system/status")).get(SystemRequestProcessor::getStatus)));
    add(server, std::move(Router(QStringLiteral("/v2/system/settings/reset"))
                              .post(SystemRequestProcessor::resetSystemSettings)));
    // All module settings at once, read with GET and written with PUT.
    add(server, std::move(Router(QStringLiteral("/v2/settings"))
                              .get(ModulesSettingsRequestProcessor::getSettings)
                              .put(ModulesSettingsRequestProcessor::putSettings)));
    // Only the study list is marked Search. Reading the study itself is Bulk, while deleting it,
    // its series list and its move carry no class.
    add(server, std::move(Router(QStringLiteral("/v2/studies")).get(StudiesRequestProcessor::getStudyList, Search)));
    add(server, std::move(Router(QStringLiteral("/v2/studies/{study-uid}"))
                              .get(StudiesRequestProcessor::getStudyInfo, Bulk)
                              .del(StudiesRequestProcessor::deleteStudy)));
    add(server, std::move(Router(QStringLiteral("/v2/studies/{study-uid}/series"))
                              .get(StudiesRequestProcessor::getStudySeriesList)));
    add(server, std::move(Router(QStringLiteral("/v2/studies/{study-uid}/move")).post(StudiesRequestProcessor::moveStudy)));
    // Each series route is registered under both prefixes, so the same handler answers with or
    // without the study in the path. The flat form carries no "study-uid" parameter.
    for (const QString& prefix : {QStringLiteral("/v2/studies/{study-uid}/series/{series-uid}"),
                                  QStringLiteral("/v2/series/{series-uid}")}) {
        // Reading a series and its thumbnail is Bulk; deleting, listing objects and moving carry
        // no class.
        add(server, std::move(Router(prefix).get(SeriesRequestProcessor::getSeries, Bulk).del(SeriesRequestProcessor::deleteSeries)));
        add(server, std::move(Router(prefix + QStringLiteral("/objects")).get(SeriesRequestProcessor::getSeriesObjectsList)));
        add(server, std::move(Router(prefix + QStringLiteral("/move")).post(SeriesRequestProcessor::moveSeries)));
        add(server, std::move(Router(prefix + QStringLiteral("/thumbnail")).get(SeriesRequestProcessor::getSeriesThumbnail, Bulk)));
    }
    // Objects get the same two forms: the nested one carries study, series and object ids, the
    // flat one only the object id.
    for (const QString& object : {QStringLiteral("/v2/studies/{study-uid}/series/{series-uid}/objects/{object-uid}"),
                                  QStringLiteral("/v2/objects/{object-uid}")}) {
        add(server, std::move(Router(object).get(ObjectsRequestProcessor::getDicomObject, Bulk)));
        add(server, std::move(Router(object + QStringLiteral("/tags")).get(ObjectsRequestProcessor::getDicomTags)));
        // The object itself and its payload are Bulk; the tag list is not.
        add(server, std::move(Router(object + QStringLiteral("/payload")).get(ObjectsRequestProcessor::getObjectPayload, Bulk)));
    }
    // The worklist collection comes first, then the fixed paths "cleanup" and "statuses", both
    // registered before the "{procedure-uid}" pattern.
    add(server, std::move(Router(QStringLiteral("/v2/mwl"))
                              .get(MwlRequestProcessor::getScheduledProceduresWorklist)
                              .post(MwlRequestProcessor::insertMwl)));
    add(server, std::move(Router(QStringLiteral("/v2/mwl/cleanup")).post(MwlRequestProcessor::deleteCompleted)));
    add(server, std::move(Router(QStringLiteral("/v2/mwl/statuses")).get(MwlRequestProcessor::getMwlStepStatuses)));
    // GET on a procedure and on its steps path reach the same handler, getScheduledStepsList.
    add(server, std::move(Router(QStringLiteral("/v2/mwl/{procedure-uid}"))
                              .get(MwlRequestProcessor::getScheduledStepsList)
                              .del(MwlRequestProcessor::deleteMwl)));
    add(server, std::move(Router(QStringLiteral("/v2/mwl/{procedure-uid}/steps"))
                              .get(MwlRequestProcessor::getScheduledStepsList)));
    // A single step is deleted through deleteMwlProcedure and reset by a POST below it.
    add(server, std::move(Router(QStringLiteral("/v2/mwl/{procedure-uid}/steps/{step-id}"))
                              .del(MwlRequestProcessor::deleteMwlProcedure)));
    add(server, std::move(Router(QStringLiteral("/v2/mwl/{procedure-uid}/steps/{step-id}/reset"))
                              .post(MwlRequestProcessor::resetProcedureStepStatus)));
    // Events have a list, type and status lists, bulk actions as POSTs, settings, and one event by
    // id that is deleted with DELETE and restarted with POST.
    add(server, std::move(Router(QStringLiteral("/v2/events")).get(EventsRequestProcessor::getEvents)));
    add(server, std::move(Router(QStringLiteral("/v2/events/types")).get(EventsRequestProcessor::getEventTypes)));
    add(server, std::move(Router(QStringLiteral("/v2/events/statuses")).get(EventsRequestProcessor::getEventStatuses)));
    add(server, std::move(Router(QStringLiteral("/v2/events/restart-failed")).post(EventsRequestProcessor::resetFailed)));
    add(server, std::move(Router(QStringLiteral("/v2/events/cleanup")).post(EventsRequestProcessor::removeOutdated)));
    add(server, std::move(Router(QStringLiteral("/v2/events/settings"))
                              .get(EventsRequestProcessor::getEventsSettings)
                              .put(EventsRequestProcessor::updateEventsSettings)));
    add(server, std::move(Router(QStringLiteral("/v2/events/{event-id}")).del(EventsRequestProcessor::removeEvent)));
    add(server, std::move(Router(QStringLiteral("/v2/events/{event-id}/restart")).post(EventsRequestProcessor::resetEvent)));
    // Subscriptions take GET, DELETE and POST on one path; DELETE has no id segment.
    add(server, std::move(Router(QStringLiteral("/v2/subscriptions"))
                              .get(SubscriptionsRequestProcessor::getSubscriptionsList)
                              .del(SubscriptionsRequestProcessor::removeSubscriptions)
                              .post(SubscriptionsRequestProcessor::addSubscription)));
    using Modules = ModulesSettingsRequestProcessor;
    // The database module is read-only here, while the other module settings pair GET with PUT or,
    // for maintenance, with POST.
    add(server, std::move(Router(QStringLiteral("/v2/modules/database")).get(Modules::getDatabaseModuleSettings)));
    add(server, std::move(Router(QStringLiteral("/v2/modules/dicom"))
                              .get(Modules::getDicomModuleSettings)
                              .put(Modules::setDicomModuleSettings)));
    add(server, std::move(Router(QStringLiteral("/v2/modules/http"))
                              .get(Modules::getHttpModuleSettings)
                              .put(Modules::setHttpModuleSettings)));
    add(server, std::move(Router(QStringLiteral("/v2/modules/wado"))
                              .get(Modules::getWadoModuleSettings)
                              .put(Modules::updateWadoModuleSettings)));
    add(server, std::move(Router(QStringLiteral("/v2/modules/maintenance"))
                              .get(Modules::getServerState)
                              .post(Modules::updateServerState)));
    add(server, std::move(Router(QStringLiteral("/v2/modules/notifications/email"))
                              .get(Modules::getNotificationsSettings)
                              .put(Modules::setNotificationsSettings)));
    add(server, std::move(Router(QStringLiteral("/v2/modules/smtp"))
                              .get(Modules::getSmtpServerSettings)
                              .put(Modules::updateSmtpServerSettings)));
    // Test actions for SMTP and for the exchange connection are POSTs on a "test" subpath.
    add(server, std::move(Router(QStringLiteral("/v2/modules/smtp/test")).post(Modules::sendTestNotify)));
    add(server, std::move(Router(QStringLiteral("/v2/modules/exchange"))
                              .get(Modules::getRabbitMQConnectionSettings)
                              .put(Modules::updateRabbitMQConnectionSettings)));
    add(server, std::move(Router(QStringLiteral("/v2/modules/exchange/test")).post(Modules::checkRabbitMQConnection)));
    // In the HL7 settings, a POST on the collection adds a host, the "{host-id}" path reads,
    // changes or deletes one, and its queue is read-only.
    add(server, std::move(Router(QStringLiteral("/v2/hl7/settings"))
                              .get(Modules::getHl7Settings)
                              .post(Modules::addHl7Host)));
    add(server, std::move(Router(QStringLiteral("/v2/hl7/settings/{host-id}"))
                              .get(Modules::getHl7HostSettings)
                              .put(Modules::changeHl7HostSettingsById)
                              .del(Modules::deleteHl7Host)));
    add(server, std::move(Router(QStringLiteral("/v2/hl7/settings/{host-id}/queue")).get(Modules::getHl7HostQueue)));
    // The transfer routes are added by their own module here, after every administration route
    // above and before the OPTIONS catch-all.
    addTransferMiddlewares(server);
    // Added last, after the transfer routes; its "*" covers OPTIONS for any path under /v2.
    add(server, std::move(Router(QStringLiteral("/v2/*")).on(QStringLiteral("OPTIONS"), preflight)));
}
