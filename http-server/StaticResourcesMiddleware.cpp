#include "http-server/StaticResourcesMiddleware.h"

#include "http-server/Range.h"
#include "http-server/Request.h"
#include "http-server/Response.h"

#include <QDateTime>
#include <QDir>

#include <memory>

namespace Http {

namespace {
void sendStatus(Response& response, Code code, const Headers& headers = Headers())
{
    ResponseBody empty;
    response.send(code, headers, empty);
}
} // namespace

StaticResourcesMiddleware::StaticResourcesMiddleware(QString root)
    : root(std::move(root))
    , canonicalRoot(QFileInfo(this->root).canonicalFilePath())
{
}

QString StaticResourcesMiddleware::resolveUnderRoot(const QFileInfo& file) const
{
    if (canonicalRoot.isEmpty())
        return QString();
    const QString canonical = file.canonicalFilePath();
    if (canonical.isEmpty())
        return QString();
    if (canonical == canonicalRoot || canonical.startsWith(canonicalRoot + QLatin1Char('/')))
        return canonical;
    return QString();
}

MiddlewareResult StaticResourcesMiddleware::processRequest(const Request& request, Response& response)
{
    const QString path = QDir::fromNativeSeparators(request.url.path(QUrl::FullyDecoded));
    // A decoded NUL would cut the name short in the file system's calls.
    if (path.contains(QChar(0))) {
        sendStatus(response, Forbidden);
        return MiddlewareResult::Handled;
    }
    int depth = 0;
    for (const QString& segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        depth += segment == QLatin1String("..") ? -1 : 1;
        if (depth < 0) {
            sendStatus(response, Forbidden);
            return MiddlewareResult::Handled;
        }
    }
    const QFileInfo target(QDir::cleanPath(root + QLatin1Char('/') + path));
    if (!target.exists())
        return MiddlewareResult();
    // A link inside the folder may still point out of it.
    const QString canonical = resolveUnderRoot(target);
    if (canonical.isEmpty()) {
        sendStatus(response, Forbidden);
        return MiddlewareResult::Handled;
    }
    if (target.isDir()) {
        const QDir folder(target.absoluteFilePath());
        for (const QString& index : {QStringLiteral("index.html"), QStringLiteral("index.htm")}) {
            const QFileInfo page(folder.filePath(index));
            if (page.isFile() && sendFile(request, response, page, resolveUnderRoot(page)))
                return MiddlewareResult::Handled;
        }
        return MiddlewareResult();
    }
    return sendFile(request, response, target, canonical) ? MiddlewareResult::Handled : MiddlewareResult();
}

bool StaticResourcesMiddleware::sendFile(const Request& request, Response& response, const QFileInfo& file,
                                         const QString& canonical)
{
    const Range range = requestedByteRange(request.headers);
    if (range.isRequested() && !range.isValid()) {
        ResponseData answer = badRequest(QStringLiteral("invalid range"));
        response.send(answer);
        return true;
    }
    if (canonical.isEmpty())
        return false;
    auto handle = std::make_shared<QFile>(canonical);
    if (!handle->open(QIODevice::ReadOnly))
        return false;

    const qint64 size = handle->size();
    ResponseData answer;
    answer.headers.addHeader(Headers::ContentType, mimeDatabase.mimeTypeForFile(file).name());
    // One entry: a text value would be split at the date's comma.
    answer.headers.addHeader(QStringLiteral("Last-Modified"), QStringList{httpDate(file.lastModified())});
    if (!range.isRequested()) {
        answer.body = ResponseBody(std::make_unique<FileBodyWriter>(handle, 0, size));
        response.send(answer);
        return true;
    }
    qint64 first = 0;
    qint64 last = 0;
    if (!range.resolve(size, first, last)) {
        Headers headers;
        headers.addHeader(Headers::ContentRange, QStringLiteral("bytes */%1").arg(size));
        sendStatus(response, RangeNotSatisfiable, headers);
        return true;
    }
    answer.headers.addHeader(Headers::ContentRange, QStringLiteral("bytes %1-%2/%3").arg(first).arg(last).arg(size));
    answer.body = ResponseBody(std::make_unique<FileBodyWriter>(handle, first, last - first + 1));
    answer.code = PartialContent;
    response.send(answer);
    return true;
}

QString getAcceptedType(const QStringList& accepted, const QStringList& offered)
{
    if (offered.isEmpty())
        return QString();
    if (accepted.isEmpty())
        return offered.first();
    QStringList chosen;
    for (const QString& entry : accepted) {
        const QStringList typeAndSubtype = entry.trimmed().split(QLatin1Char('/'));
        if (typeAndSubtype.size() == 1) {
            // "*" alone accepts anything; another bare word names no type.
            if (typeAndSubtype.first().startsWith(QLatin1Char('*')))
                return offered.first();
            continue;
        }
        if (typeAndSubtype.at(1).startsWith(QLatin1Char('*'))) {
            for (const QString& type : offered) {
                if (type.section(QLatin1Char('/'), 0, 0) == typeAndSubtype.at(0))
                    chosen.append(type);
            }
            continue;
        }
        for (const QString& type : offered) {
            if (entry.contains(type, Qt::CaseInsensitive)) {
                chosen.append(type);
                break;
            }
        }
    }
    if (!chosen.isEmpty())
        return chosen.first();
    for (const QString& entry : accepted) {
        if (entry.contains(QLatin1String("*/*")))
            return offered.first();
    }
    return QString();
}

} // namespace Http
