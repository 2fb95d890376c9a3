#pragma once

#include "dicom/net/Router.h"
#include "dicom/net/Server.h"

#include <memory>

namespace Dicom {

// Answers C-ECHO with success. A failed send does not end the association by
// itself; the next receive finds out.
OFCondition echoAnswer(T_ASC_Association* association, T_DIMSE_Message* message,
                       unsigned char presentationContextId, int connectionId);

// Builds a service's server: name, TLS material when secure, the AE title,
// the SOP class and transfer syntax tables, and the chain (log, rights
// check, the service's router, not processed). Settings are read once, here.
std::unique_ptr<Server> buildServiceServer(const QString& name, bool secure, char** abstractSyntaxes,
                                           int abstractSyntaxesCount, char** transferSyntaxes,
                                           int transferSyntaxesCount, std::unique_ptr<Router> router);

} // namespace Dicom
