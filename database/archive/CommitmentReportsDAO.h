#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// Rows of COMMITMENT_REPORTS: storage commitment reports the server owes a
// requester and has not delivered yet. A row is written, claimed by this
// process, before the first attempt and deleted once the report went out or
// was given up; a restart (or another process, once this one's claim expired)
// delivers the rows left behind.
class CommitmentReportsDAO
{
public:
    struct Row
    {
        qint64 id = -1;
        int requesterId = -1;
        QString transactionUid;
        QString sopClassUid;
        QString sopInstanceUid;
        int eventTypeId = 0;
        // The report's data set, Explicit VR Little Endian.
        QByteArray dataSet;
        // Milliseconds left until the delivery deadline (negative once past).
        qint64 msLeft = 0;
    };

    // Inserts the row claimed by this process, due to be given up
    // `intervalMs` from now; sets row.id.
    static bool insert(Row& row, int intervalMs);
    // Claims the rows no live process holds and reads them.
    static bool claimPending(QVector<Row>& rows);
    static bool remove(qint64 id);
    static bool release(qint64 id);
    static bool refreshClaims();
};
