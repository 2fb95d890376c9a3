/*
 * Builds the ResponseData values handlers return: a bare status, a status with a plain-text or
 * JSON body and its content type, or a 503 whose Retry-After follows the database pool's wait
 * limit. getRequestJson reads a request body as JSON and, when that fails, fills in the 400 to
 * answer.
 */
#include "http-server/ResponseData.h"

#include "core/DatabaseConnectionPool.h"
#include "http-server/Request.h"

#include <QJsonDocument>
#include <QtDebug>

namespace Http {

namespace {
const QString plainText = QStringLiteral("text/plain; charset=UTF-8");
const QString jsonType = QStringLiteral("application/json; charset=UTF-8");

ResponseData withStatus(Code code)
{
    ResponseData data;
    data.code = code;
    return data;
}

// Objects and arrays alike are written indented and go through jsonText, so they carry the JSON
// content type.
ResponseData jsonDocument(const QJsonDocument& document) { return jsonText(document.toJson(QJsonDocument::Indented)); }

} // namespace

ResponseData jsonText(QByteArray document)
{
    ResponseData data;
    data.headers.addHeader(Headers::ContentType, jsonType);
    data.body = std::move(document);
    return data;
}

// Moves headers, body and timing into a fresh value with the new code; since it is called on an
// rvalue, the source is left moved from.
ResponseData ResponseData::withCode(Code newCode) &&
{
    ResponseData data;
    data.headers = std::move(headers);
    data.body = std::move(body);
    data.timing = std::move(timing);
    data.code = newCode;
    return data;
}

ResponseData success() { return withStatus(Ok); }
ResponseData noContent() { return withStatus(NoContent); }
ResponseData forbidden() { return withStatus(Forbidden); }
ResponseData notFound() { return withStatus(NotFound); }
ResponseData notAcceptable() { return withStatus(NotAcceptable); }
ResponseData conflict() { return withStatus(Conflict); }
ResponseData unsupportedMediaType() { return withStatus(UnsupportedMediaType); }
ResponseData rangeNotSatisfiable() { return withStatus(RangeNotSatisfiable); }
ResponseData rangeNotSatisfiable(qint64 size)
{
    ResponseData data = withStatus(RangeNotSatisfiable);
    data.headers.addHeader(Headers::ContentRange, QStringLiteral("bytes */%1").arg(size));
    return data;
}
ResponseData internalServerError() { return withStatus(InternalServerError); }
ResponseData insufficientStorage() { return withStatus(InsufficientStorage); }

ResponseData databaseBusy()
{
    ResponseData data = withStatus(ServiceUnavailable);
    const int waitMs = DatabaseConnectionPool::getInstance()->waitLimitMs();
    // Rounds the wait limit up to whole seconds, at least one: 2500 ms gives 3, and 0 ms gives 1.
    data.headers.addHeader(QStringLiteral("Retry-After"), QString::number(qMax(1, (waitMs + 999) / 1000)));
    return data;
}

ResponseData badRequest(const QString& message)
{
    ResponseData data = withStatus(BadRequest);
    // An empty message leaves the 400 with neither body nor content type.
    if (!message.isEmpty()) {
        data.headers.addHeader(Headers::ContentType, plainText);
        data.body = message.toUtf8();
    }
    return data;
}

ResponseData json(const QJsonObject& object) { return jsonDocument(QJsonDocument(object)); }
ResponseData json(const QJsonArray& array) { return jsonDocument(QJsonDocument(array)); }

ResponseData text(const QString& message)
{
    ResponseData data;
    data.headers.addHeader(Headers::ContentType, plainText);
    data.body = message.toUtf8();
    return data;
}

QJsonObject getRequestJson(const Request& request, const QList<QString>& requiredKeys, ResponseData* response)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError) {
        qCritical("failed to parse request JSON: %s", qUtf8Printable(error.errorString()));
        // A parse failure only sets the code; the response's headers and body stay as the caller
        // left them.
        if (response)
            response->code = BadRequest;
        return QJsonObject();
    }
    // A document holding an array gives an empty object, so any required key is then reported
    // missing.
    const QJsonObject object = document.object();
    for (const QString& key : requiredKeys) {
        if (!object.contains(key)) {
            // Replaces the whole response with a plain-text 400 naming the first missing key.
            if (response)
                *response = std::move(text(QStringLiteral("request json has no %1").arg(key))).withCode(BadRequest);
            return QJsonObject();
        }
    }
    return object;
}

} // namespace Http
