/*
 * Builds a service's server and answers C-ECHO. The server is fully configured, limits and request
 * chain included, before it is returned, so callers get it ready to start.
 */
#include "dicom/net/DicomServiceBuilder.h"

#include "dicom/net/LogMiddleware.h"
#include "dicom/net/NetworkSettings.h"
#include "dicom/net/NotProcessedMiddleware.h"
#include "dicom/net/RightsCheckerMiddleware.h"

namespace Dicom {

OFCondition echoAnswer(T_ASC_Association* association, T_DIMSE_Message* message,
                       unsigned char presentationContextId, int)
{
    // The send's condition is dropped: EC_Normal is returned whatever the send gave.
    DIMSE_sendEchoResponse(association, presentationContextId, &message->msg.CEchoRQ, STATUS_Success, nullptr);
    return EC_Normal;
}

std::unique_ptr<Server> buildServiceServer(const QString& name, bool secure, char** abstractSyntaxes,
                                           int abstractSyntaxesCount, char** transferSyntaxes,
                                           int transferSyntaxesCount, std::unique_ptr<Router> router)
{
    auto server = std::make_unique<Server>(name);
    if (secure)
        server->enableTls(NetworkSettings::serverPrivateKeyPath(), NetworkSettings::serverCertificatePath(),
                          NetworkSettings::trustedCertificates());
    server->setAeTitle(NetworkSettings::serverAeTitle());
    // Only the two unassociated-connection limits come from settings. The time limits keep the
    // ConnectionLimits defaults: 10 s for the request and 60 s each for PDU gaps, PDUs and
    // commands.
    ConnectionLimits limits;
    limits.unassociatedPerAddress = NetworkSettings::unassociatedPerAddress();
    limits.unassociatedTotal = NetworkSettings::unassociatedTotal();
    server->setConnectionLimits(limits);
    server->setAbstractSyntaxes(abstractSyntaxes, abstractSyntaxesCount);
    server->setTransferSyntaxes(transferSyntaxes, transferSyntaxesCount);
    // Added in the chain's order: log, then rights check, then the service's router, with
    // NotProcessedMiddleware last.
    server->addRequestMiddleware(std::make_unique<LogMiddleware>(name));
    server->addRequestMiddleware(std::make_unique<RightsCheckerMiddleware>(name));
    server->addRequestMiddleware(std::move(router));
    server->addRequestMiddleware(std::make_unique<NotProcessedMiddleware>(name));
    return server;
}

} // namespace Dicom
