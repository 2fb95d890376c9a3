#include "http-server/Preconditions.h"

#include "http-server/Headers.h"

namespace Http {

Code preconditionAnswer(const Headers& headers, const QString& method, const QDateTime& lastModified)
{
    if (!lastModified.isValid())
        return Ok;
    const qint64 modified = lastModified.toSecsSinceEpoch();
    const QDateTime unmodifiedSince = parseHttpDate(headers.getFieldValue(Headers::IfUnmodifiedSince));
    if (unmodifiedSince.isValid() && modified > unmodifiedSince.toSecsSinceEpoch())
        return PreconditionFailed;
    if (method != QLatin1String("GET") && method != QLatin1String("HEAD"))
        return Ok;
    const QDateTime modifiedSince = parseHttpDate(headers.getFieldValue(Headers::IfModifiedSince));
    if (modifiedSince.isValid() && modified <= modifiedSince.toSecsSinceEpoch())
        return NotModified;
    return Ok;
}

} // namespace Http
