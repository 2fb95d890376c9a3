#include "admin/AdminJson.h"

#include "settings/BaseSettings.h"

#include <QJsonArray>
#include <QUrlQuery>
#include <QUuid>

namespace AdminRequest {

bool hasContentType(const Http::Request& request, const QString& mediaType)
{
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

Http::ResponseData jsonList(const QJsonArray& array)
{
    Http::ResponseData answer = Http::json(array);
    answer.headers.addHeader(Http::Headers::ContentRange, QStringLiteral("items */%1").arg(array.size()));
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
    QSharedPointer<SqlConnection> connection(new SqlConnection);
    if (!connection->isOpen() || !connection->startTransaction())
        return false;
    if (!group->updateListOfSettings(values, connection, true) || !connection->commitTransaction()) {
        connection->rollbackTransaction();
        return false;
    }
    return true;
}

} // namespace AdminRequest
