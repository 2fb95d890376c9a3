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
namespace hl7::DAO {

// Sets `id` to the new row's only on success.
bool insertMessageForSend(QString const& msg, QString const& destination, QSharedPointer<SqlConnection> connection,
                          long long& id);
bool removeMessageForSend(long long id, QSharedPointer<SqlConnection> connection);
// Adds the messages for any of `destinations` to `messages`, by queue entry
// id (the order they were queued in); an id already in the map keeps its
// text. An empty list runs nothing.
bool findMessageForSend(QStringList const& destinations, std::map<long long, QString>& messages,
                        QSharedPointer<SqlConnection> connection);

} // namespace hl7::DAO
