#pragma once

#include "http-server/BodyWriter.h"
#include "http-server/Code.h"
#include "http-server/Headers.h"
#include "http-server/ObjectsTiming.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>

namespace Http {

struct Request;

// What a handler answers: status, headers and the body's writer.
struct ResponseData
{
    ResponseData() = default;
    ResponseData(ResponseData&&) = default;
    ResponseData& operator=(ResponseData&&) = default;
    ResponseData(const ResponseData&) = delete;
    ResponseData& operator=(const ResponseData&) = delete;

    ResponseData withCode(Code newCode) &&;
    // Adds the Server-Timing header from `timing`.
    void addTiming() { timing.addHeader(*this); }

    Headers headers;
    ResponseBody body;
    ObjectsTiming timing;
    Code code = Ok;
};

ResponseData success();
ResponseData noContent();
// With a text: content-type "text/plain; charset=UTF-8" and the text.
ResponseData badRequest(const QString& text = QString());
ResponseData forbidden();
ResponseData notFound();
ResponseData notAcceptable();
ResponseData conflict();
ResponseData unsupportedMediaType();
ResponseData rangeNotSatisfiable();
// 416 with the "bytes */size" Content-Range that tells the client the size.
ResponseData rangeNotSatisfiable(qint64 size);
ResponseData internalServerError();
ResponseData insufficientStorage();
// 503 with Retry-After: the request found no database connection free
// within the pool's wait limit, and the same request later may well succeed.
ResponseData databaseBusy();
ResponseData json(const QJsonObject& object);
ResponseData json(const QJsonArray& array);
// A JSON document written already (see JsonText).
ResponseData jsonText(QByteArray document);
ResponseData text(const QString& text);

// The request body as a JSON object holding every required key. On failure
// the result is empty and `response`, when given, holds the 400 to answer.
QJsonObject getRequestJson(const Request& request, const QList<QString>& requiredKeys, ResponseData* response);

} // namespace Http
