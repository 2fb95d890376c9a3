#pragma once

#include "core/AETitle.h"
#include "dicom/net/AssociationUser.h"
#include "dicom/retrieve/IGetMoveHandler.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/dimse.h>

// Sends the selected instances by C-STORE on an association of its own to
// the move destination, each converted to the destination's preferred
// transfer syntax when one is configured. The association proposes one
// transfer syntax and is rebuilt whenever the next instance is in another.
class CMoveHandler : public IGetMoveHandler
{
public:
    // Both records are copied; a null destination leaves the handler unable
    // to initialise, a null source sends no move originator.
    CMoveHandler(const AETitle* destination, const AETitle* source, int moveOriginatorMessageId);
    ~CMoveHandler() override;

    bool initialize(QueryRetrieveLevels level, const QStringList& uids, DcmDataset* identifier) override;
    bool initialize(QueryRetrieveLevels level, int id) override;
    int sendNextImage() override;

private:
    bool finishInitialization(bool loaded, bool byUids, qint64 startedAt);
    OFCondition sendImage(DicomObject* object, const QString& path);
    bool rebuildAssociation(const char* transferSyntaxUid);

    AssociationUser m_association;
    unsigned char m_presentationContextId = 0;
    const char* m_associationTransferSyntax = nullptr;
    T_DIMSE_C_StoreRQ m_storeRequest;
    T_DIMSE_C_StoreRSP m_storeResponse;
    int m_moveOriginatorMessageId;
    int m_nextMessageId = 0;
    AETitle m_source;
    AETitle m_destination;
};

// Converts the data set to the target syntax with the representation
// parameters this server uses for it; EC_IllegalParameter for a syntax it
// does not convert to.
OFCondition changeRepresentation(E_TransferSyntax target, DcmDataset* dataset);
