/*
 * Supplies the helpers the administration handlers share for reading requests and shaping answers.
 * These cover content-type and query checks, JSON answers with a status or an item count, the item
 * window a range header asks for, and a transactional write of one settings group. itemWindow and
 * pagedList work as a pair. The window read from the request decides both which rows a handler
 * returns and which content-range and status the page gets.
 */
#include "admin/AdminJson.h"

#include "http-server/Range.h"
#include "settings/BaseSettings.h"

#include <QJsonArray>
#include <QUrlQuery>
#include <QUuid>

namespace AdminRequest {

bool hasContentType(const Http::Request& request, const QString& mediaType)
{
    // This is a substring match, so "application/json; charset=utf-8" passes for
    // "application/json".
    return request.headers.getHeaderValue(Http::Headers::ContentType).contains(mediaType, Qt::CaseInsensitive);
}

QString queryItem(const Http::Request& request, const QString& name, bool* present)
{
    // The items are split before their escapes are resolved, so that an
    // escaped "&" or "=" (a password may hold either) stays inside its value.
    const QUrlQuery query(request.url);
    if (present)
        *present = query.hasQueryItem(name);
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

Http::ResponseData jsonWithCode(const QJsonObject& object, Http::Code code)
{
    Http::ResponseData answer = Http::json(object);
    answer.code = code;
    return answer;
}

Http::ResponseData jsonList(const QJsonArray& array) { return jsonList(Http::json(array), array.size()); }

Http::ResponseData jsonList(Http::ResponseData answer, int size)
{
    answer.headers.addHeader(Http::Headers::ContentRange, QStringLiteral("items */%1").arg(size));
    return answer;
}

bool itemWindow(const Http::Request& request, ItemWindow& window, Http::ResponseData& refused)
{
    const Http::Range range(request.headers.getHeaderValue(Http::Headers::Range));
    if (range.isRequested() && range.isBytes()) {
        refused = Http::rangeNotSatisfiable();
        refused.headers.addHeader(QStringLiteral("Accept-Ranges"), QStringLiteral("items"));
        return false;
    }
    if (!range.isValid()) {
        refused = Http::rangeNotSatisfiable();
        return false;
    }
    window = ItemWindow();
    if (range.isRequested()) {
        // Bounds from the header are 64-bit and are clamped to the int range before they go into
        // the window.
        const qint64 most = std::numeric_limits<int>::max();
        if (!range.isLeftOpen())
            window.offset = static_cast<int>(qMin<qint64>(range.getLeft(), most));
        if (!range.isRightOpen()) {
            // The count includes both bounds: "items=10-19" gives offset 10 and count 10. Without
            // a first bound the offset stays 0.
            window.count = static_cast<int>(qMin<qint64>(range.getRight() - window.offset + 1, most));
            window.bounded = true;
        }
    }
    return true;
}

Http::ResponseData pagedList(const QJsonArray& page, const ItemWindow& window, int total)
{
    return pagedList(Http::json(page), page.size(), window, total);
}

Http::ResponseData pagedList(Http::ResponseData answer, int size, const ItemWindow& window, int total)
{
    // An empty page reports "items 0/<total>", whatever window was asked for.
    if (size == 0) {
        answer.headers.addHeader(Http::Headers::ContentRange, QStringLiteral("items 0/%1").arg(total));
    } else if (window.whole()) {
        answer.headers.addHeader(Http::Headers::ContentRange, QStringLiteral("items */%1").arg(total));
    } else {
        answer.code = Http::PartialContent;
        // The last index comes from the rows actually answered: offset 10 with 5 rows out of 40
        // gives "items 10-14/40" and status 206.
        answer.headers.addHeader(Http::Headers::ContentRange, QStringLiteral("items %1-%2/%3")
                                                                  .arg(window.offset)
                                                                  .arg(window.offset + size - 1)
                                                                  .arg(total));
    }
    return answer;
}

Http::ResponseData notAcceptable(const QStringList& offered)
{
    Http::ResponseData refused;
    refused.code = Http::NotAcceptable;
    refused.body = offered.join(QLatin1Char('\n')).toUtf8();
    return refused;
}

QString newRandomId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool writeSettings(BaseSettings* group, const QVariantHash& values)
{
    // Each call opens a new connection. If it is closed or the transaction fails to start, nothing
    // is written.
    QSharedPointer<SqlConnection> connection(new SqlConnection);
    if (!connection->isOpen() || !connection->startTransaction())
        return false;
    // The third argument is passed as true. A failed update or commit rolls the whole group back.
    if (!group->updateListOfSettings(values, connection, true) || !connection->commitTransaction()) {
        connection->rollbackTransaction();
        return false;
    }
    return true;
}

} // namespace AdminRequest
