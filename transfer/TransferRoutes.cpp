/*
 * Registers the transfer routes on the HTTP server, one router per path pattern, each sending its
 * HTTP methods to the archiver, receiver or sender request processor. Each router is moved into
 * the server's request middlewares in the order the calls here add them.
 */
#include "transfer/TransferRoutes.h"

#include "http-server/ResourceHandler.h"
#include "http-server/Server.h"
#include "transfer/ArchiverRequestProcessor.h"
#include "transfer/ReceiverRequestProcessor.h"
#include "transfer/SenderRequestProcessor.h"

namespace {

using Router = Http::ResourceHandler<TransferParams>;

void add(Http::Server* server, Router& router)
{
    // The router's contents move into a heap object whose unique_ptr is handed to the server,
    // which leaves the argument moved-from.
    server->addRequestMiddleware(std::make_unique<Router>(std::move(router)));
}

} // namespace

void addTransferMiddlewares(Http::Server* server)
{
    using Archiver = ArchiverRequestProcessor;
    using Receiver = ReceiverRequestProcessor;
    add(server, Router(QStringLiteral("/v2/archiver")).post(Archiver::createArchiverSession).get(Archiver::getAllArchiverSessions));
    // The "{session-id}" brace becomes the "session-id" key of TransferParams, the key that
    // TransferRoute::sessionId reads.
    add(server, Router(QStringLiteral("/v2/archiver/{session-id}"))
                    .get(Archiver::getArchiverSessionStatus)
                    .del(Archiver::closeArchiverSession));
    add(server, Router(QStringLiteral("/v2/archiver/{session-id}/result")).get(Archiver::getArchiverResult));
    add(server, Router(QStringLiteral("/v2/receiver")).post(Receiver::createImportSession));
    // POST, GET and DELETE on the same session path go to three different receiver handlers.
    add(server, Router(QStringLiteral("/v2/receiver/{session-id}"))
                    .post(Receiver::receiveDicomFiles)
                    .get(Receiver::getImportSessionResults)
                    .del(Receiver::closeImportSession));
    add(server, Router(QStringLiteral("/v2/receiver/{session-id}/commit")).post(Receiver::commitDicomFiles));
    add(server, Router(QStringLiteral("/v2/sender")).post(SenderRequestProcessor::createSenderSession));
    add(server, Router(QStringLiteral("/v2/sender/{session-id}"))
                    .get(SenderRequestProcessor::getSenderSessionStatus)
                    .del(SenderRequestProcessor::removeSenderSessionStatus));
}
