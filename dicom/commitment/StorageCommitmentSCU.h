#pragma once

#include "core/AETitle.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QVector>
#include <QWaitCondition>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmnet/dimse.h>

#include <functional>

class AssociationUser;
class DicomObject;

// Storage commitment requester (push model): asks a peer archive, in
// practice the upstream archive, to take over instances it has received.
// One N-ACTION lists the instances under a new Transaction UID; the peer's
// N-EVENT-REPORT arrives later on the store service, where
// HandlerNEventReport finds this requester by that UID and lets it evaluate
// the report on the association's thread.
//
// One requester serves one verification. Lock: m_mutex guards the pending
// list, the counts and the outcome, which the requesting thread and the
// store service's association thread both touch; the requesting thread
// waits on m_received under it.
class StorageCommitmentSCU : public QObject
{
    Q_OBJECT
public:
    // `peer` must outlive the requester.
    explicit StorageCommitmentSCU(const AETitle* peer);
    ~StorageCommitmentSCU() override;

    // Good only when the peer reported every requested instance committed
    // within "regional_pacs/storage_commitment_interval" milliseconds.
    OFCondition verificate(const QMap<QString, QString>& instances); // SOP Instance UID -> SOP Class UID
    OFCondition verificate(const QVector<DicomObject*>& instances);

    // The peer the request went to: only its reports are evaluated.
    const AETitle* peer() const { return m_peer; }

public slots:
    // Evaluates a report; takes ownership of `dataSet`.
    void receiveNEventReport(unsigned char presentationContextId, T_DIMSE_Message* message, DcmDataset* dataSet);

private:
    using Instances = QVector<QPair<QString, QString>>;

    OFCondition verify(const Instances& instances, long long session);
    OFCondition sendNActionStorageCommitRequestMessage(const AssociationUser& association, const Instances& instances,
                                                       long long session);
    OFCondition receivedNActionStorageCommitResponse(const AssociationUser& association);
    OFCondition waitUntilReceivedResponse();
    OFCondition processStorageCommitInstances(T_DIMSE_Message* message, DcmDataset* dataSet);
    OFCondition parseSequence(DcmSequenceOfItems*& sequence, int& count, QStringList& uids, unsigned short session);

    const AETitle* m_peer;
    QWaitCondition m_received;
    QStringList m_pendingInstances;
    char m_transactionUid[65] = {};
    unsigned char m_presentationContextId = 0;
    int m_requestedCount = 0;
    int m_failedCount = 0;
    int m_committedCount = 0;
    QMutex m_mutex;
    int m_outcome = 0; // 0 no report evaluated, 1 not all committed, 2 all committed
};
