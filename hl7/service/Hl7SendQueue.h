#pragma once

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <map>

class SqlConnection;

// HL7_FOR_SEND: outgoing HL7 messages, each addressed to the external
// application it is for. Every operation runs one statement on the given
// connection (a pooled one of its own when null) inside whatever transaction
// the caller holds, and returns whether the statement ran.
//
// A status message keeps its delivery state in its row (attempts, when it
// may go next, what the peer last answered), and a process works on a row
// only while its claim is on it: several processes may serve one database.
namespace hl7::DAO {

// One queued message as read back. Times are milliseconds since the epoch,
// 0 when not set.
struct QueuedMessage
{
    QString msg;
    unsigned long long orderId = 0;
    QString msgType;
    QString destination;
    qint64 queuedAt = 0;
    int attempts = 0;
    qint64 nextAttempt = 0;
    QString lastAnswer;
    bool waitReported = false;
    QString claimOwner;
    qint64 claimTime = 0;
};

// Now, as the queue's times count it.
qint64 queueClock();
// How long a claim holds without its owner renewing it: well beyond the
// time any peer has to answer, so only a process that is gone loses one.
constexpr qint64 claimLifetimeMs = 5 * 60 * 1000;
// The claim owner name of one link of this process: unique per process run.
QString claimOwner(int hostId);

// Sets `id` to the new row's only on success. `claimedBy` queues the row
// already claimed (an answer written at once by the link that made it);
// empty leaves it to whichever process takes it.
bool insertMessageForSend(QString const& msg, QString const& destination, QSharedPointer<SqlConnection> connection,
                          long long& id, unsigned long long orderId = 0, QString const& msgType = QString(),
                          QString const& claimedBy = QString());
bool removeMessageForSend(long long id, QSharedPointer<SqlConnection> connection);
// Adds the messages for any of `destinations` to `messages`, by queue entry
// id (the order they were queued in); an id already in the map keeps its
// entry. An empty list runs nothing.
bool findMessageForSend(QStringList const& destinations, std::map<long long, QueuedMessage>& messages,
                        QSharedPointer<SqlConnection> connection);
// Puts `owner`'s claim on the row (renewing one it already holds) unless
// another owner's unexpired claim is on it; `taken` tells which.
bool claimMessageForSend(long long id, QString const& owner, bool& taken, QSharedPointer<SqlConnection> connection);
// Counts one more attempt that failed, with what the peer answered (or that
// it did not), sets the time of the next one and lifts `owner`'s claim.
bool postponeMessageForSend(long long id, QString const& owner, qint64 nextAttempt, QString const& lastAnswer,
                            QSharedPointer<SqlConnection> connection);
// Lifts the claim of `owner` from that row, or from every row when `id` is -1.
bool releaseMessagesForSend(QString const& owner, QSharedPointer<SqlConnection> connection, long long id = -1);
// Marks the row's long wait as reported; `first` is true only for the one
// caller that marked it, so that only one process logs it.
bool markWaitReported(long long id, bool& first, QSharedPointer<SqlConnection> connection);

} // namespace hl7::DAO
