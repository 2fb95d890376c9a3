#pragma once

#include "dicom/net/CallingAeTitles.h"
#include "dicom/net/RequestMiddleware.h"

// Second step of every chain: checks each command against the rights of the
// calling AE title as configured now. A refused command has its data set
// read and is answered with 0x0124 (refused: not authorized); the
// association goes on.
class RightsCheckerMiddleware : public Dicom::RequestMiddleware
{
public:
    explicit RightsCheckerMiddleware(const QString& serverName) : Dicom::RequestMiddleware(serverName) {}

    Dicom::MiddlewareResult processRequest(T_ASC_Association* association, T_DIMSE_Message* message,
                                           unsigned char presentationContextId, int connectionId) override;

    // The rights bits that open a command, any one of them enough; 0 for
    // commands no configured AE title may use.
    static int getRightType(T_DIMSE_Command command);
    // Whether a caller of the given kind and record may use the command.
    static bool isAllowed(T_DIMSE_Command command, const Dicom::KnownCaller& caller);
};
