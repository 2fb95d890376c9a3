#pragma once

#include "core/AETitle.h"
#include "dicom/net/AssociationUser.h"
#include "dicom/retrieve/IGetMoveHandler.h"
#include "dicom/retrieve/InstancesAhead.h"

#include <QElapsedTimer>

#include <memory>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/dimse.h>

// Sends the selected instances by C-STORE on one association of its own to
// the move destination. The association proposes, for each SOP class of the
// instances, the stored transfer syntaxes, the uncompressed ones and the
// destination's preferred syntax; each instance goes in the best syntax the
// destination accepted for its class, converted when needed. Reading and
// converting run ahead of the sending on worker threads (InstancesAhead);
// the instances still go one by one, in order.
//
// One C-STORE is outstanding at a time. While its answer is awaited,
// sendNextImage() returns every few seconds so that the requester hears of
// the move; an answer that does not come within the upload time-out aborts
// the association, and the instances not sent count as failed. So do they
// when the server stops, those already read ahead among them.
class CMoveHandler : public IGetMoveHandler
{
public:
    // Both records are copied; a null destination leaves the handler unable
    // to initialise, a null source sends no move originator.
    CMoveHandler(const AETitle* destination, const AETitle* source, int moveOriginatorMessageId);
    ~CMoveHandler() override;

    bool initialize(QueryRetrieveLevels level, const QStringList& uids, DcmDataset* identifier) override;
    bool initialize(QueryRetrieveLevels level, int id) override;
    // 0 also when a C-STORE is still awaited after a few seconds.
    int sendNextImage() override;
    // Waits for the answer to the C-STORE in flight (within the upload
    // time-out): the destination may hold that instance already, and the
    // cancel response must count it as it went. The instances not sent stay
    // remaining.
    void cancel() override;

    // The longest a pending answer of the destination is awaited before the
    // requester is told how the move stands.
    static constexpr int heartbeatSeconds = 2;

private:
    bool finishInitialization(bool loaded, bool byUids, qint64 startedAt);
    OFCondition sendImage(DicomObject* object, InstancesAhead::Instance& instance);
    int awaitResponse();
    // Counts the C-STORE in flight (if any) and every instance not sent as
    // failed and aborts the association; returns 1.
    int abandon(const QString& why);

    AssociationUser m_association;
    std::unique_ptr<InstancesAhead> m_ahead;
    T_DIMSE_C_StoreRQ m_storeRequest;
    T_DIMSE_C_StoreRSP m_storeResponse;
    int m_moveOriginatorMessageId;
    int m_nextMessageId = 0;
    AETitle m_source;
    AETitle m_destination;
    // A C-STORE request has gone out and its answer has not come yet.
    bool m_awaiting = false;
    bool m_cancelled = false;
    QElapsedTimer m_awaitingSince;
};
