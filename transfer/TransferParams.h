#pragma once

#include <QMap>
#include <QString>

// Path parameters of a route, by the names in the braces of its pattern (the
// administration API's parameter map).
using TransferParams = QMap<QString, QString>;

namespace TransferRoute {
// The "session-id" path parameter. Session ids are 64-bit; text that is not
// a number reads as 0, which no session has.
qint64 sessionId(const TransferParams& params);
// The "location" value of a created session: the request's host and the
// session's path below `route`.
QString location(const QString& host, const QString& route, qint64 id);
} // namespace TransferRoute
