/*
 * Builds the worklist service's server from a fixed list of accepted abstract and transfer
 * syntaxes and a router that maps each supported request to its handler. buildServer runs inside
 * the constructor's initializer, so the whole server exists before the DicomService base takes it.
 * The router carries the same name as the server, which keeps its log lines matched to the
 * server's.
 */
#include "dicom/net/MWLService.h"

#include "dicom/net/DicomServiceBuilder.h"
#include "dicom/worklist/HandlerCFindMWL.h"
#include "dicom/worklist/HandlerNCreateMWL.h"
#include "dicom/worklist/HandlerNSetMWL.h"

namespace {

char* abstractSyntaxes[] = {
    const_cast<char*>("1.2.840.10008.1.1"),       // Verification
    const_cast<char*>("1.2.840.10008.5.1.4.31"),  // Modality Worklist Information Model - FIND
    const_cast<char*>("1.2.840.10008.3.1.2.3.3"), // Modality Performed Procedure Step
};

char* transferSyntaxes[] = {
    const_cast<char*>("1.2.840.10008.1.2"),
    const_cast<char*>("1.2.840.10008.1.2.1"),
    const_cast<char*>("1.2.840.10008.1.2.2"),
};

std::unique_ptr<Dicom::Server> buildServer(bool secure)
{
    const QString name = secure ? QStringLiteral("Secured MWL Service") : QStringLiteral("MWL Service");
    // The two 3s are the lengths of the arrays above, and each must be changed together with its
    // array.
    return Dicom::buildServiceServer(name, secure, abstractSyntaxes, 3, transferSyntaxes, 3,
                                     MWLService::createRouter(name));
}

} // namespace

MWLService::MWLService(bool secure)
    : DicomService(buildServer(secure))
{
}

std::unique_ptr<Dicom::Router> MWLService::createRouter(const QString& serverName)
{
    auto router = std::make_unique<Dicom::Router>(serverName);
    // Each addHandler pairs a request command field with the function that answers it; C-ECHO uses
    // the shared echo answer.
    router->addHandler(DIMSE_C_ECHO_RQ, &Dicom::echoAnswer);
    router->addHandler(DIMSE_C_FIND_RQ, &HandlerCFindMWL::handle);
    router->addHandler(DIMSE_N_CREATE_RQ, &HandlerNCreateMWL::handle);
    router->addHandler(DIMSE_N_SET_RQ, &HandlerNSetMWL::handle);
    return router;
}
