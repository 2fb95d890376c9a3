/*
 * Reads a route's session id, -1 when the parameter is absent, and builds the http URL of a
 * created session.
 */
#include "transfer/TransferParams.h"

qint64 TransferRoute::sessionId(const TransferParams& params)
{
    return params.value(QStringLiteral("session-id"), QStringLiteral("-1")).toLongLong();
}

QString TransferRoute::location(const QString& host, const QString& route, qint64 id)
{
    return QStringLiteral("http://%1%2/%3").arg(host, route, QString::number(id));
}
