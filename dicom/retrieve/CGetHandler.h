#pragma once

#include "dicom/retrieve/IGetMoveHandler.h"
#include "dicom/retrieve/SubOperation.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

struct T_ASC_Association;

// Sends the selected instances back by C-STORE on the association that
// carried the C-GET, over the storage contexts the requester accepted in the
// SCP role.
class CGetHandler : public IGetMoveHandler
{
public:
    CGetHandler(T_ASC_Association* association, unsigned char presentationContextId, const AETitle* requester);
    ~CGetHandler() override;

    bool initialize(QueryRetrieveLevels level, const QStringList& uids, DcmDataset* identifier) override;
    bool initialize(QueryRetrieveLevels level, int id) override;
    int sendNextImage() override;

private:
    OFCondition sendImage(const DicomObject& object, const QString& path);
    int logErrorAndReturn(const OFCondition& condition);

    T_ASC_Association* m_association;
    unsigned char m_presentationContextId;
    // The requester's contexts in the SCP role and its preferred syntax.
    SubOperation::Destination m_destination;
    T_DIMSE_C_StoreRQ m_storeRequest;
    T_DIMSE_C_StoreRSP m_storeResponse;
    int m_nextMessageId = 0;
};
