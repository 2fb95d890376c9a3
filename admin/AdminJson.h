#pragma once

#include "dicomweb/ContentTypes.h"
#include "http-server/Request.h"
#include "http-server/ResponseData.h"

#include <QMap>
#include <QStringList>
#include <QVariantHash>

#include <limits>

class BaseSettings;
#include <QString>

// Member names shared by several answers of the administration API.
const QString NEED_RESTART = QStringLiteral("needRestart");
const QString CAN_CHANGE = QStringLiteral("canChange");
const QString SUCCESS = QStringLiteral("success");
const QString MESSAGE = QStringLiteral("message");
const QString ADDRESS = QStringLiteral("address");
const QString PORT = QStringLiteral("port");

// The signature every administration handler has.
using AdminParams = QMap<QString, QString>;

namespace AdminRequest {
// True when the request's content type names `mediaType`, in any letter case
// and with any parameters after it.
bool hasContentType(const Http::Request& request, const QString& mediaType);
// A query item of the request URL, fully decoded; `present` tells whether it
// was given at all.
QString queryItem(const Http::Request& request, const QString& name, bool* present = nullptr);
// A JSON answer with another status (201 for a created row).
Http::ResponseData jsonWithCode(const QJsonObject& object, Http::Code code);
// A list answer with its "content-range" of "items */<count>".
Http::ResponseData jsonList(const QJsonArray& array);
// The same for a list of `size` entries answered already.
Http::ResponseData jsonList(Http::ResponseData answer, int size);
// The window of a paged list that the "range" header asks for in items
// (first index and count); the whole list without a header.
struct ItemWindow
{
    int offset = 0;
    int count = std::numeric_limits<int>::max();
    // A last index was given: a window even when it runs past the end.
    bool bounded = false;
    bool whole() const { return offset == 0 && !bounded; }
};
// Reads the window; false with the 416 answer when the range is in bytes
// (with "Accept-Ranges: items") or cannot be used.
bool itemWindow(const Http::Request& request, ItemWindow& window, Http::ResponseData& refused);
// A page of a list of `total` entries: 200 with "items 0/<total>" when it is
// empty, 200 with "items */<total>" for the whole list, else 206 with
// "items <first>-<last>/<total>".
Http::ResponseData pagedList(const QJsonArray& page, const ItemWindow& window, int total);
// The same for a page answered already with its `size` entries.
Http::ResponseData pagedList(Http::ResponseData answer, int size, const ItemWindow& window, int total);
// 406 naming the offered media types, one per line.
Http::ResponseData notAcceptable(const QStringList& offered);
// A new random identifier handed to clients: a UUID without braces.
QString newRandomId();
// Writes the values of one settings group in a transaction of their own
// (raising the restart flag for a changed value); false when nothing was
// written.
bool writeSettings(BaseSettings* group, const QVariantHash& values);
} // namespace AdminRequest
