/*
 * Implements the archiver's HTTP handlers on top of the ArchiveContext registry. Creating parses a
 * JSON body for studyUid or seriesUid, registers a new session and starts its writer, removing the
 * session again if it does not start. Status and listing read each session's status JSON. Closing
 * removes the session from the registry and drops the last reference so its destructor cleans up,
 * and the result handler serves the finished archive from the open file, whole or as one byte
 * range.
 */
#include "transfer/ArchiverRequestProcessor.h"

#include "core/Log.h"
#include "http-server/BodyWriter.h"
#include "http-server/Range.h"
#include "transfer/ArchiveContext.h"
#include "transfer/ContextManager.h"

#include <QJsonArray>
#include <QFile>
#include <QJsonDocument>

namespace {

const QString ROUTE = QStringLiteral("/v2/archiver");
const QString STUDY_UID = QStringLiteral("studyUid");
const QString SERIES_UID = QStringLiteral("seriesUid");
const QString ID = QStringLiteral("id");
const QString FILES_COUNT = QStringLiteral("filesCount");
const QString STATUS = QStringLiteral("status");
const QString HOST = QStringLiteral("host");
const QString APPLICATION_ZIP = QStringLiteral("application/zip");

// Logs at info level and answers 400 Bad Request.
Http::ResponseData refuse(const QString& logLine)
{
    Log::info(logLine, LogRanks::http);
    return std::move(Http::ResponseData()).withCode(Http::BadRequest);
}

} // namespace

Http::ResponseData ArchiverRequestProcessor::createArchiverSession(const Http::Request& request, const TransferParams&)
{
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    // A body that is not valid JSON parses to a null document and is refused.
    if (document.isNull())
        return refuse(QStringLiteral("ArchiverRequestProcessor: failed to parse request body"));
    const QJsonObject body = document.object();
    // A JSON array, or an object with no members, gives an empty object here and is refused.
    if (body.isEmpty())
        return refuse(QStringLiteral("ArchiverRequestProcessor: json object expected"));
    const QString studyUid = body.value(STUDY_UID).toString();
    const QString seriesUid = body.value(SERIES_UID).toString();
    if (studyUid.isEmpty() && seriesUid.isEmpty())
        return refuse(QStringLiteral("ArchiverRequestProcessor: no study or series specified"));

    const auto registry = ContextManager<ArchiveContext>::getInstance();
    QSharedPointer<ArchiveContext> session = registry->createContext();
    const ArchiveContext::Start started = session->startProcess(studyUid, seriesUid);
    // NothingFound answers 404 and any other failure 500; in both cases the session is first
    // removed from the registry.
    if (started != ArchiveContext::Start::Started) {
        // A session that never started is nobody's to close.
        registry->removeContext(session->getId());
        session.reset();
        return started == ArchiveContext::Start::NothingFound ? Http::notFound() : Http::internalServerError();
    }

    // A started session answers 201 with its id and file count, for example {"id": 7,
    // "filesCount": 120}, and a Location header built from the Host header, the route and the id.
    Http::ResponseData answer =
        std::move(Http::json(QJsonObject{{ID, session->getId()}, {FILES_COUNT, session->getTotalFilesCount()}}))
            .withCode(Http::Created);
    answer.headers.addHeader(Http::Headers::Location,
                             TransferRoute::location(request.headers.getHeaderValue(HOST), ROUTE, session->getId()));
    return answer;
}

Http::ResponseData ArchiverRequestProcessor::getAllArchiverSessions(const Http::Request&, const TransferParams&)
{
    const QList<QSharedPointer<ArchiveContext>> sessions = ContextManager<ArchiveContext>::getInstance()->allContexts();
    // With no sessions the answer is an empty JSON object, not an empty array.
    if (sessions.isEmpty())
        return Http::json(QJsonObject());
    QJsonArray list;
    for (const QSharedPointer<ArchiveContext>& session : sessions)
        list.append(QJsonObject{{ID, session->getId()}, {STATUS, session->getStatusJson()}});
    return Http::json(list);
}

Http::ResponseData ArchiverRequestProcessor::getArchiverSessionStatus(const Http::Request&,
                                                                      const TransferParams& params)
{
    const QSharedPointer<ArchiveContext> session =
        ContextManager<ArchiveContext>::getInstance()->findContext(TransferRoute::sessionId(params));
    if (!session)
        return Http::notFound();
    return Http::json(session->getStatusJson());
}

Http::ResponseData ArchiverRequestProcessor::closeArchiverSession(const Http::Request&, const TransferParams& params)
{
    const auto registry = ContextManager<ArchiveContext>::getInstance();
    QSharedPointer<ArchiveContext> session = registry->findContext(TransferRoute::sessionId(params));
    if (!session)
        return Http::notFound();
    registry->removeContext(session->getId());
    // The last reference goes here, outside the registry's lock: the
    // destructor waits for the writer and deletes the archive and folder.
    session.reset();
    return Http::noContent();
}

Http::ResponseData ArchiverRequestProcessor::getArchiverResult(const Http::Request& request,
                                                               const TransferParams& params)
{
    const QSharedPointer<ArchiveContext> session =
        ContextManager<ArchiveContext>::getInstance()->findContext(TransferRoute::sessionId(params));
    if (!session)
        return Http::notFound();
    // The archive has no validator: an If-Range can never match it, and a
    // range that cannot be read is ignored, both answered whole.
    const Http::Range range = Http::requestedByteRange(request.headers);
    // A session that is still processing, was canceled or failed answers 204 without the archive.
    if (session->getState() != ArchiveContext::Finished)
        return Http::noContent();

    qint64 totalSize = 0;
    // If the archive cannot be opened, archive is null and totalSize stays 0, so last is -1 and no
    // body is attached below.
    const std::shared_ptr<QFile> archive = session->openResult(totalSize);
    qint64 first = 0;
    qint64 last = totalSize - 1;
    QString contentRange = QStringLiteral("bytes */%1").arg(totalSize);
    Http::Code code = Http::Ok;
    if (range.isRequested()) {
        // Open ends ("N-", "-N") resolve against the archive's size, as HTTP
        // has them; a first position at or past the end cannot be served.
        if (!range.resolve(totalSize, first, last))
            return Http::rangeNotSatisfiable(totalSize);
        // Example: size 1000 and Range bytes=900- resolve to 900..999, giving 206, Content-Range
        // bytes 900-999/1000 and a 100-byte body; without a range all of 0..999 is sent with 200.
        contentRange = QStringLiteral("bytes %1-%2/%3").arg(first).arg(last).arg(totalSize);
        code = Http::PartialContent;
    }
    // The body writer streams last - first + 1 bytes starting at first from the shared open file;
    // an empty archive gets headers only.
    Http::ResponseData answer;
    answer.code = code;
    answer.headers.addHeader(Http::Headers::ContentType, APPLICATION_ZIP);
    answer.headers.addHeader(Http::Headers::ContentDisposition,
                             QStringLiteral("filename=\"%1\"").arg(session->getArchiveFilename()));
    answer.headers.addHeader(Http::Headers::ContentRange, contentRange);
    // Streamed from the open file: archives of whole studies pass 2 GiB.
    if (archive && totalSize > 0)
        answer.body = Http::ResponseBody(std::make_unique<Http::FileBodyWriter>(archive, first, last - first + 1));
    return answer;
}
