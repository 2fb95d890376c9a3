/*
 * Builds the unified procedure step server from four SOP classes (verification and three procedure
 * step ones), three transfer syntaxes and a router. The router sends C-ECHO, C-FIND, N-ACTION,
 * N-CREATE, N-GET and N-SET requests to their handlers.
 */
#include "dicom/net/UPSService.h"

#include "dicom/net/DicomServiceBuilder.h"
#include "dicom/worklist/HandlerCFindUPS.h"
#include "dicom/worklist/HandlerNActionUPS.h"
#include "dicom/worklist/HandlerNCreateUPS.h"
#include "dicom/worklist/HandlerNGetUPS.h"
#include "dicom/worklist/HandlerNSetUPS.h"

namespace {

char* abstractSyntaxes[] = {
    const_cast<char*>("1.2.840.10008.1.1"),       // Verification
    const_cast<char*>("1.2.840.10008.5.1.4.34.6"),   // Unified Worklist and Procedure Step Service Class
    const_cast<char*>("1.2.840.10008.5.1.4.34.6.1"), // Unified Procedure Step - Push
    const_cast<char*>("1.2.840.10008.5.1.4.34.6.3"), // Unified Procedure Step - Pull
};

char* transferSyntaxes[] = {
    const_cast<char*>("1.2.840.10008.1.2"),
    const_cast<char*>("1.2.840.10008.1.2.1"),
    const_cast<char*>("1.2.840.10008.1.2.2"),
};

std::unique_ptr<Dicom::Server> buildServer(bool secure)
{
    // The secure flag picks the name, which also names the router, and is passed on to the
    // builder.
    const QString name = secure ? QStringLiteral("Secured UPS Service") : QStringLiteral("UPS Service");
    // The counts 4 and 3 are the lengths of the two arrays and must change with them.
    return Dicom::buildServiceServer(name, secure, abstractSyntaxes, 4, transferSyntaxes, 3,
                                     UPSService::createRouter(name));
}

} // namespace

UPSService::UPSService(bool secure)
    : DicomService(buildServer(secure))
{
}

std::unique_ptr<Dicom::Router> UPSService::createRouter(const QString& serverName)
{
    // The router carries the server's name, so both report under the same one.
    auto router = std::make_unique<Dicom::Router>(serverName);
    router->addHandler(DIMSE_C_ECHO_RQ, &Dicom::echoAnswer);
    router->addHandler(DIMSE_C_FIND_RQ, &HandlerCFindUPS::handle);
    router->addHandler(DIMSE_N_ACTION_RQ, &HandlerNActionUPS::handle);
    router->addHandler(DIMSE_N_CREATE_RQ, &HandlerNCreateUPS::handle);
    router->addHandler(DIMSE_N_GET_RQ, &HandlerNGetUPS::handle);
    router->addHandler(DIMSE_N_SET_RQ, &HandlerNSetUPS::handle);
    return router;
}
