#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

class StorageCommitmentSCU;

// Storage commitment reports (N-EVENT-REPORT) on the store service: each is
// handed to the requester that waits for its Transaction UID, when it comes
// from the peer that requester asked.
//
// Lock: m_lock guards the registry. It is also held while a requester
// evaluates a report, so a requester cannot go away in the middle of it.
class HandlerNEventReport
{
public:
    static OFCondition handle(T_ASC_Association* association, T_DIMSE_Message* message,
                              unsigned char presentationContextId, int connectionNumber);
    static OFCondition sendNEventResponseMessage(T_ASC_Association* association, unsigned char presentationContextId,
                                                 unsigned short messageId, unsigned short status);

    static void addTransactionUid(const char (&transactionUid)[65], StorageCommitmentSCU* requester);
    static void removeTransactionUid(const char (&transactionUid)[65]);

private:
    static QHash<QString, StorageCommitmentSCU*> m_transactionsUids;
    static QMutex m_lock;
};
