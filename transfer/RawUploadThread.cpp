/*
 * Drives one raw upload on its own thread. run connects once and posts the series description as
 * JSON. It then loads each instance in turn and posts its pixel data as an octet stream, with the
 * caller's header lines and a query built by targetWith on every request. sendUploadRequest pairs
 * each POST with a fresh HttpResponseReader and drains any response body, so the one connection
 * stays lined up with the next response. Progress and the end state go to the UploadContext:
 * Uploading at the start, each delivered SOP instance UID, then Finished, Failed or Canceled.
 */
#include "transfer/RawUploadThread.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "dicomweb/render/DicomRenderUtils.h"
#include "transfer/HttpRequestSender.h"
#include "transfer/HttpResponseReader.h"
#include "transfer/UploadContext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrlQuery>

#include <memory>

namespace {

// Bounds the connect wait at 30 seconds; when it runs out the socket is left unconnected, and run
// reports that as a failed connection.
constexpr int CONNECT_TIMEOUT_MS = 30000;

} // namespace

RawUploadThread::RawUploadThread(UploadContext* session, QUrl destination, QJsonObject headers,
                                 QJsonObject description, QVector<DicomObject*> objects)
    : m_session(session)
    , m_destination(std::move(destination))
    , m_headers(std::move(headers))
    , m_description(std::move(description))
    , m_objects(std::move(objects))
{
}

RawUploadThread::~RawUploadThread()
{
    // The records were handed over in the constructor, so every object still in the vector is
    // deleted here, whether it was loaded, sent or never reached.
    qDeleteAll(m_objects);
}

bool RawUploadThread::isValidHeader(const QString& name, const QJsonValue& value)
{
    // A name is an HTTP token; a value may not end the line or the header
    // block it is written into.
    static const QRegularExpression token(QStringLiteral("^[!#$%&'*+.^_`|~0-9A-Za-z-]+$"));
    // An empty name fails the match, since the pattern needs at least one character.
    if (!token.match(name).hasMatch())
        return false;
    const QString text = value.toString();
    // value.toString() gives an empty string for a JSON value that is not a string, so such a
    // value passes this test.
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')) && !text.contains(QChar(0));
}

QTcpSocket* RawUploadThread::connectToHost(const QUrl& destination)
{
    // The wait is bounded here rather than by the system's connection
    // time-out, which can take minutes on a silent network.
    auto* socket = new QTcpSocket;
    // port(80) supplies 80 when the URL names no port, and only IPv4 is tried. The result of
    // waitForConnected is not kept: run reads the socket's state instead.
    socket->connectToHost(destination.host(QUrl::FullyDecoded), static_cast<quint16>(destination.port(80)),
                          QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    socket->waitForConnected(CONNECT_TIMEOUT_MS);
    return socket;
}

QUrl RawUploadThread::targetWith(const QList<QPair<QString, QString>>& items) const
{
    // The query starts from the destination's own items, and addQueryItem appends. An item with
    // the same name as one already there is added beside it, not in its place.
    QUrlQuery query(m_destination);
    for (const auto& item : items) {
        // A literal "+" would read as a blank to the peer's form decoding.
        query.addQueryItem(item.first, QString(item.second).replace(QLatin1Char('+'), QStringLiteral("%2B")));
    }
    QUrl target = m_destination;
    target.setQuery(query);
    return target;
}

void RawUploadThread::run()
{
    m_session->setState(UploadContext::Uploading);
    const QString name = QStringLiteral("UploadContext #") + QString::number(m_session->getId());
    const std::unique_ptr<QTcpSocket> socket(connectToHost(m_destination));

    // Built once and reused for every request; each request appends its own Content-Type line
    // after these lines.
    const QByteArray headerBytes = HttpRequestSender::headerLines(m_headers);

    if (socket->state() != QAbstractSocket::ConnectedState) {
        Log::info(name + QStringLiteral(": unable to connect to target node: ") + socket->errorString(), LogRanks::http);
        m_session->setState(UploadContext::Failed);
        return;
    }
    // The forward item is the destination wrapped in a one-element JSON array, and the same text
    // goes with every request of the run.
    const QString forward =
        QString::fromUtf8(QJsonDocument(QJsonArray{m_destination.toString()}).toJson(QJsonDocument::Indented));

    // A failed request is a cancellation when the session asked the thread
    // to stop while it waited for the peer.
    const auto stopAfterFailure = [&] {
        if (isInterruptionRequested()) {
            m_session->setState(UploadContext::Canceled);
            emit canceled();
        } else {
            m_session->setState(UploadContext::Failed);
        }
    };
    const auto stopIfAsked = [&] {
        if (!isInterruptionRequested())
            return false;
        m_session->setState(UploadContext::Canceled);
        emit canceled();
        return true;
    };

    // The description goes first. A peer that refuses it ends the run before any object is loaded.
    if (!sendUploadRequest(socket.get(), targetWith({{QStringLiteral("forward"), forward}}),
                           headerBytes + "Content-Type: application/json\r\n",
                           QJsonDocument(m_description).toJson(QJsonDocument::Indented))) {
        stopAfterFailure();
        return;
    }
    if (stopIfAsked())
        return;

    for (DicomObject* object : qAsConst(m_objects)) {
        // A load failure ends the run as Failed without sending that object. Objects delivered
        // before it stay counted in the session.
        if (!DicomRenderUtils::loadObject(object, true, nullptr, false)) {
            Log::warning(name + QStringLiteral(": failed to load object with SOP instance UID ") +
                             object->getSopInstanceUid(),
                         LogRanks::http);
            m_session->setState(UploadContext::Failed);
            return;
        }
        // Every instance is sent as frame 0, named by its SOP instance UID.
        const QUrl target = targetWith({{QStringLiteral("uid"), object->getSopInstanceUid()},
                                        {QStringLiteral("frame"), QStringLiteral("0")},
                                        {QStringLiteral("forward"), forward}});
        const bool sent = sendUploadRequest(socket.get(), target,
                                            headerBytes + "Content-Type: application/octet-stream\r\n",
                                            object->pixelData());
        // A series holds hundreds of frames: keep only the one being sent.
        object->pixelData().clear();
        object->frames().clear();
        // The buffers are cleared before the result is checked, so a failed send frees them too.
        if (!sent) {
            stopAfterFailure();
            return;
        }
        // Recorded only after a 200 answer and before the interruption check. The last delivered
        // instance is therefore counted even when the run then stops as Canceled.
        m_session->addProcessedImage(object->getSopInstanceUid());
        if (stopIfAsked())
            return;
    }
    // Reached only when every object was loaded and answered 200.
    m_session->setState(UploadContext::Finished);
}

bool RawUploadThread::sendUploadRequest(QTcpSocket* socket, const QUrl& target, const QByteArray& headers,
                                        const QByteArray& body)
{
    const QString name = QStringLiteral("UploadContext #") + QString::number(m_session->getId());
    if (!HttpRequestSender(socket).post(target, headers, body)) {
        Log::info(name + QStringLiteral(": sending upload request failure: ") + socket->errorString(), LogRanks::http);
        return false;
    }
    // A fresh reader for each request, with the default limits of 60 seconds of silence and 120
    // seconds for the whole response.
    HttpResponseReader reader(socket);
    if (!reader.readHeaders()) {
        Log::info(name + QStringLiteral(": reading upload request response failure: ") + socket->errorString(),
                  LogRanks::http);
        return false;
    }
    // The status is taken before the body is read. A non-200 answer still has its body drained, so
    // the next response starts where the reader expects it, and the call still returns false.
    const bool delivered = reader.getStatus() == 200;
    if (!reader.isBodyRead()) {
        QByteArray scratch;
        if (!reader.readBody(scratch)) {
            Log::info(name + QStringLiteral(": reading upload request response body failure: ") +
                          socket->errorString(),
                      LogRanks::http);
            return false;
        }
    }
    return delivered;
}
