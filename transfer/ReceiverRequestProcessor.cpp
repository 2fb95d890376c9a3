/*
 * Maps the receiver routes onto ReceiverContext sessions kept by the ContextManager registry.
 * Opening a session checks the announced size against free space and registers the session. File
 * requests go to the session's receive and, once a file is complete, to importFile; a commit runs
 * commitFiles, results are paged by an items Range, and closing cancels and unregisters the
 * session. Every route but opening looks its session up through findSession, which hides canceled
 * sessions, so a request that races a close gets 404.
 */
#include "transfer/ReceiverRequestProcessor.h"

#include "core/DiskUtils.h"
#include "http-server/Range.h"
#include "settings/HttpServiceSettings.h"
#include "settings/ServicesSettings.h"
#include "transfer/ContextManager.h"
#include "transfer/FileReceiver.h"
#include "transfer/ReceiverContext.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QUrlQuery>

namespace {

const QString ROUTE = QStringLiteral("/v2/receiver");
const QString EXPECTED_SIZE = QStringLiteral("expectedSize");
const QString ID = QStringLiteral("id");
const QString CHUNK_SIZE = QStringLiteral("chunkSize");
const QString HOST = QStringLiteral("host");
const QString QUERY_TYPE = QStringLiteral("type");
const QString COMMITED = QStringLiteral("committed");
const QString FAILED = QStringLiteral("failed");
const QString PENDING = QStringLiteral("pending");
const QString ACCEPT_RANGES = QStringLiteral("Accept-Ranges");
const QString ITEMS = QStringLiteral("items");
const QString APPLICATION_JSON = QStringLiteral("application/json");

Http::ResponseData status(Http::Code code)
{
    return std::move(Http::ResponseData()).withCode(code);
}

// The session of the path, or null when there is none or it is canceled.
QSharedPointer<ReceiverContext> findSession(const TransferParams& params)
{
    QSharedPointer<ReceiverContext> session =
        ContextManager<ReceiverContext>::getInstance()->findContext(TransferRoute::sessionId(params));
    // A closed session may still be held elsewhere until its last reference goes, but requests
    // already treat it as gone.
    if (session && session->importIsCancel())
        return QSharedPointer<ReceiverContext>();
    return session;
}

} // namespace

Http::ResponseData ReceiverRequestProcessor::createImportSession(const Http::Request& request, const TransferParams&)
{
    // A substring test, so a type with parameters such as a charset still passes.
    if (!request.headers.getHeaderValue(Http::Headers::ContentType).contains(APPLICATION_JSON, Qt::CaseInsensitive))
        return status(Http::UnsupportedMediaType);
    Http::ResponseData parsed;
    const QJsonObject body = Http::getRequestJson(request, {EXPECTED_SIZE}, &parsed);
    // expectedSize is the field the body must hold; a parse failure or an empty object gives 400.
    if (parsed.code != Http::Ok || body.isEmpty())
        return status(Http::BadRequest);
    const QString tmpFolder = ServicesSettings::instance()->workFolder();
    // The work folder must exist before free space can be measured on it.
    if (!QDir().mkpath(tmpFolder))
        return status(Http::InsufficientStorage);
    // 64-bit: a peer may announce more than 2 GiB.
    const double announced = body.value(EXPECTED_SIZE).toDouble(0);
    // A missing, non-positive, non-numeric or huge value counts as 0 and passes the space check.
    // The 9.0e18 bound keeps the cast below the largest qint64, and NaN fails both comparisons.
    const qint64 expectedSize = announced > 0 && announced < 9.0e18 ? static_cast<qint64>(announced) : 0;
    // Free space arrives in megabytes: 500 gives 524288000 bytes, so an announced 600000000 is
    // refused with 507.
    const quint64 freeBytes = DiskUtils::getFreeDiskSpaceInMegaBytes(tmpFolder) * 1048576ULL;
    if (static_cast<quint64>(expectedSize) > freeBytes)
        return status(Http::InsufficientStorage);

    const QSharedPointer<ReceiverContext> session = ContextManager<ReceiverContext>::getInstance()->createContext();
    // The answer carries the new id and the largest payload the server accepts, which the peer
    // uses as its chunk size.
    Http::ResponseData answer =
        std::move(Http::json(QJsonObject{{ID, session->getId()},
                                         {CHUNK_SIZE, HttpServiceSettings::instance()->maxHttpPayloadSize()}}))
            .withCode(Http::Created);
    answer.headers.addHeader(Http::Headers::Location,
                             TransferRoute::location(request.headers.getHeaderValue(HOST), ROUTE, session->getId()));
    return answer;
}

Http::ResponseData ReceiverRequestProcessor::receiveDicomFiles(const Http::Request& request,
                                                               const TransferParams& params)
{
    const QSharedPointer<ReceiverContext> session = findSession(params);
    if (!session)
        return Http::notFound();
    std::unique_ptr<QFile> file;
    switch (session->receive(request, file)) {
    case FileReceiver::Complete:
        // For a complete file, its path is queued for the next commit.
        session->importFile(file->fileName());
        return status(Http::Ok);
    case FileReceiver::Partial:
        // A chunk that leaves the file unfinished is also answered 200.
        return status(Http::Ok);
    case FileReceiver::BadLength:
        return status(Http::LengthRequired);
    case FileReceiver::BadRange:
        return status(Http::BadRequest);
    case FileReceiver::RangeMismatch:
        return status(Http::RangeNotSatisfiable);
    case FileReceiver::AlreadyReceived:
        return status(Http::Conflict);
    default:
        return status(Http::InternalServerError);
    }
}

Http::ResponseData ReceiverRequestProcessor::getImportSessionResults(const Http::Request& request,
                                                                     const TransferParams& params)
{
    const Http::Range range(request.headers.getHeaderValue(Http::Headers::Range));
    // Results are paged in items, not bytes. A bytes range gets 416, and Accept-Ranges: items
    // tells the peer which unit to use.
    if (range.isRequested() && range.isBytes()) {
        Http::ResponseData answer = status(Http::RangeNotSatisfiable);
        answer.headers.addHeader(ACCEPT_RANGES, ITEMS);
        return answer;
    }
    if (!range.isValid())
        return status(Http::RangeNotSatisfiable);
    const QSharedPointer<ReceiverContext> session = findSession(params);
    if (!session)
        return Http::notFound();

    QString type = request.url.hasQuery() ? QUrlQuery(request.url).queryItemValue(QUERY_TYPE) : QString();
    // With no type, the files queued for the next commit are listed.
    if (type.isEmpty())
        type = PENDING;
    if (type != COMMITED && type != FAILED && type != PENDING)
        return Http::badRequest(QStringLiteral("Incorrect type parameter specified."));

    // items=2-4 gives first 2 and count 3; items=5- gives first 5 and count -1, which runs to the
    // end. Without a Range, first 0 and count -1 ask for the whole list.
    const bool hasLeft = range.isRequested() && !range.isLeftOpen();
    const bool hasRight = range.isRequested() && !range.isRightOpen();
    const qint64 first = hasLeft ? range.getLeft() : 0;
    const qint64 count = hasRight ? range.getRight() - first + 1 : -1;
    int total = 0;
    QJsonArray items;
    if (type == COMMITED) {
        items = session->getOkList(first, count, &total);
    } else if (type == FAILED) {
        items = session->getFails(first, count, &total);
    } else {
        for (const QString& name : session->getImportingFilesNames(first, count, &total))
            items.append(name);
    }

    Http::ResponseData answer = Http::json(items);
    if (items.isEmpty()) {
        answer.headers.addHeader(Http::Headers::ContentRange, QStringLiteral("items 0/%1").arg(total));
    } else if (first == 0 && count < 0) {
        answer.headers.addHeader(Http::Headers::ContentRange, QStringLiteral("items */%1").arg(items.size()));
    } else {
        answer.code = Http::PartialContent;
        answer.headers.addHeader(Http::Headers::ContentRange,
                                 QStringLiteral("items %1-%2/%3").arg(first).arg(first + items.size() - 1).arg(total));
    }
    return answer;
}

Http::ResponseData ReceiverRequestProcessor::closeImportSession(const Http::Request&, const TransferParams& params)
{
    QSharedPointer<ReceiverContext> session = findSession(params);
    if (!session)
        return Http::notFound();
    // Starts the folder removal on the pool before the session leaves the registry.
    session->stopImport();
    ContextManager<ReceiverContext>::getInstance()->removeContext(session->getId());
    // The last reference goes outside the registry's lock.
    session.reset();
    return Http::noContent();
}

Http::ResponseData ReceiverRequestProcessor::commitDicomFiles(const Http::Request&, const TransferParams& params)
{
    const QSharedPointer<ReceiverContext> session = findSession(params);
    if (!session)
        return Http::notFound();
    // Only a commit that stored every queued file gets 204. Nothing queued, some failures or a
    // cancel all give 500, and the failed files can then be read through type=failed.
    return session->commitFiles() == ReceiverContext::Committed ? Http::noContent() : Http::internalServerError();
}
