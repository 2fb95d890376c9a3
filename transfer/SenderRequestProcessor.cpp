/*
 * Maps the sender routes onto UploadContext sessions kept by the ContextManager registry. Creating
 * a session checks the data type, registers the session and lets it start its upload from the
 * request body. Status reads the session's JSON, and removal unregisters and destroys the session.
 * A session that fails to start is taken out of the registry before the answer is sent.
 */
#include "transfer/SenderRequestProcessor.h"

#include "core/Log.h"
#include "transfer/ContextManager.h"
#include "transfer/UploadContext.h"

#include <QUrlQuery>

namespace {

const QString ROUTE = QStringLiteral("/v2/sender");
const QString DATA_TYPE = QStringLiteral("data-type");
const QString LAST_IMAGE = QStringLiteral("last-image");

} // namespace

Http::ResponseData SenderRequestProcessor::createSenderSession(const Http::Request& request, const TransferParams&)
{
    const QUrlQuery query(request.url);
    // Without data-type the session is dicom. The word dicom matches in any case, but raw only
    // exactly as written.
    const QString dataType = query.hasQueryItem(DATA_TYPE) ? query.queryItemValue(DATA_TYPE) : QStringLiteral("dicom");
    const bool dicom = dataType.compare(QLatin1String("dicom"), Qt::CaseInsensitive) == 0;
    // A request that is refused leaves no session behind.
    if (!dicom && dataType != QLatin1String("raw"))
        return Http::badRequest(QStringLiteral("Incorrect \"data-type\" parameter value: %1").arg(dataType));
    const auto registry = ContextManager<UploadContext>::getInstance();
    QSharedPointer<UploadContext> session = registry->createContext();
    // Only a dicom session sets its data type; a raw one keeps whatever UploadContext starts with.
    if (dicom)
        session->setDataType(UploadContext::Dicom);

    QString error;
    int objectsCount = 0;
    // startProcess reads the request body and reports the object count and any error text through
    // its arguments.
    if (!session->startProcess(request.body, error, objectsCount)) {
        Log::warning(QStringLiteral("SenderRequestProcessor: failed to start upload process: ") + error, LogRanks::http);
        registry->removeContext(session->getId());
        // Destroyed outside the registry's lock.
        session.reset();
        return Http::internalServerError();
    }
    Http::ResponseData answer =
        std::move(Http::json(QJsonObject{{QStringLiteral("id"), session->getId()},
                                         {QStringLiteral("objectsCount"), objectsCount}}))
            .withCode(Http::Created);
    // The Location is built from the request's Host header, so it names the server as the client
    // reached it.
    answer.headers.addHeader(Http::Headers::Location,
                             TransferRoute::location(request.headers.getHeaderValue(QStringLiteral("host")), ROUTE,
                                                     session->getId()));
    return answer;
}

Http::ResponseData SenderRequestProcessor::getSenderSessionStatus(const Http::Request& request,
                                                                  const TransferParams& params)
{
    const QSharedPointer<UploadContext> session =
        ContextManager<UploadContext>::getInstance()->findContext(TransferRoute::sessionId(params));
    if (!session)
        return Http::notFound();
    // last-image is passed as read, and is empty when the query does not have it.
    return Http::json(session->getStatusJson(QUrlQuery(request.url).queryItemValue(LAST_IMAGE)));
}

Http::ResponseData SenderRequestProcessor::removeSenderSessionStatus(const Http::Request&, const TransferParams& params)
{
    const auto registry = ContextManager<UploadContext>::getInstance();
    QSharedPointer<UploadContext> session = registry->findContext(TransferRoute::sessionId(params));
    if (!session)
        return Http::notFound();
    // After this, a second removal or status request for the id gets 404.
    registry->removeContext(session->getId());
    // Destroyed here, outside the registry's lock: waits for the upload
    // thread, which stops at its next request or wait.
    session.reset();
    return Http::noContent();
}
