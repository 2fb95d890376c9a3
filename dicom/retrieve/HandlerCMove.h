#pragma once

#include "core/AETitle.h"

#include <QSharedPointer>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

// The store service's C-MOVE provider: resolves the move destination and the
// requester among the configured DICOM peers and sends the selected
// instances to the destination; an unknown destination is answered 0xA801.
// Holds no state.
class HandlerCMove
{
public:
    static OFCondition handle(T_ASC_Association* association, T_DIMSE_Message* message,
                              unsigned char presentationContextId, int connectionNumber);

    static QSharedPointer<AETitle> getDstAETitle(T_DIMSE_Message* message);
    static QSharedPointer<AETitle> getSrcAETitle(T_ASC_Association* association);

    static void moveSCPCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_MoveRQ* request,
                                DcmDataset* requestIdentifiers, int responseCount, T_DIMSE_C_MoveRSP* response,
                                DcmDataset** statusDetail, DcmDataset** responseIdentifiers);
};
