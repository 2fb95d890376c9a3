/*
 * Answers conditional request headers: date conditions are weighed against a last-modified time,
 * and entity-tag conditions against a status already chosen, giving Ok, NotModified or
 * PreconditionFailed.
 */
#include "http-server/Preconditions.h"

#include "http-server/Headers.h"

namespace Http {

Code preconditionAnswer(const Headers& headers, const QString& method, const QDateTime& lastModified)
{
    // Without a valid last-modified time, no date condition can be judged, so the request
    // proceeds.
    if (!lastModified.isValid())
        return Ok;
    // Compared in whole seconds, as HTTP dates carry no finer precision.
    const qint64 modified = lastModified.toSecsSinceEpoch();
    const QDateTime unmodifiedSince = parseHttpDate(headers.getFieldValue(Headers::IfUnmodifiedSince));
    // If-Unmodified-Since counts only without If-Match; e.g. modified at 1000 s against a header
    // of 900 s gives 412.
    if (!headers.hasValue(Headers::IfMatch) && unmodifiedSince.isValid()
        && modified > unmodifiedSince.toSecsSinceEpoch())
        return PreconditionFailed;
    // If-Modified-Since applies only to GET and HEAD, and If-None-Match takes its place.
    if ((method != QLatin1String("GET") && method != QLatin1String("HEAD")) || headers.hasValue(Headers::IfNoneMatch))
        return Ok;
    const QDateTime modifiedSince = parseHttpDate(headers.getFieldValue(Headers::IfModifiedSince));
    if (modifiedSince.isValid() && modified <= modifiedSince.toSecsSinceEpoch())
        return NotModified;
    return Ok;
}

Code entityTagAnswer(const Headers& headers, const QString& method, Code code)
{
    const int value = int(code);
    // Only success codes meet entity-tag checks; e.g. 404 passes through unchanged.
    if (value < 200 || value > 299)
        return code;
    // Any If-Match value other than "*" fails.
    if (headers.hasValue(Headers::IfMatch) && headers.getFieldValue(Headers::IfMatch).trimmed() != QLatin1String("*"))
        return PreconditionFailed;
    // A wildcard If-None-Match gives 304 for reads and 412 otherwise.
    if (headers.getFieldValue(Headers::IfNoneMatch).trimmed() == QLatin1String("*"))
        return method == QLatin1String("GET") || method == QLatin1String("HEAD") ? NotModified : PreconditionFailed;
    return code;
}

} // namespace Http
