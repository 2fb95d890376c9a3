/*
 * Uploads a list of DICOM instances one after another over a single TCP connection. run()
 * connects, then for each instance sends the file read during the previous round with sendFile(),
 * reads the following file while the peer handles the request, and waits for the answer with
 * readAnswer(). The session moves to Uploading, then to Finished, Failed or Canceled, and each
 * instance answered with 200 is reported to the session by its SOP instance UID. The thread owns
 * the object records and deletes them.
 */
#include "transfer/DicomUploadThread.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "transfer/HttpRequestSender.h"
#include "transfer/HttpResponseReader.h"
#include "transfer/UploadContext.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>

namespace {

constexpr int CONNECT_TIMEOUT_MS = 30000;
// How long the connection may take no byte of a request before it fails, as
// the answer's wait.
constexpr int WRITE_IDLE_MS = 60000;
// Step between checks of the interruption flag and of the connection while a request drains.
constexpr int POLL_MS = 10;

} // namespace

DicomUploadThread::DicomUploadThread(UploadContext* session, QUrl destination, QJsonObject headers,
                                     QVector<DicomObject*> objects)
    : m_session(session)
    , m_destination(std::move(destination))
    , m_headers(HttpRequestSender::headerLines(headers) + "Content-Type: application/octet-stream\r\n")
    , m_objects(std::move(objects))
{
}

DicomUploadThread::~DicomUploadThread()
{
    // The records belong to the thread and are freed with it.
    qDeleteAll(m_objects);
}

bool DicomUploadThread::readFile(const DicomObject* object, QByteArray& content)
{
    const QString path = object->getFullPath();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        Log::info(QStringLiteral("Failed to open DICOM file ") + path + QStringLiteral(": ") + file.errorString(),
                  LogRanks::http);
        return false;
    }
    content = file.readAll();
    // A read that returns fewer bytes than the file's size counts as a failure, so a truncated
    // file is never sent as if it were whole.
    if (content.size() != file.size()) {
        Log::info(QStringLiteral("Failed to read DICOM file ") + path + QStringLiteral(": ") + file.errorString(),
                  LogRanks::http);
        return false;
    }
    return true;
}

void DicomUploadThread::run()
{
    m_session->setState(UploadContext::Uploading);
    const QString name = QStringLiteral("UploadContext #") + QString::number(m_session->getId());
    QTcpSocket socket;
    // The port is 80 when the URL names none, and only IPv4 is tried.
    socket.connectToHost(m_destination.host(QUrl::FullyDecoded), static_cast<quint16>(m_destination.port(80)),
                         QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    if (!socket.waitForConnected(CONNECT_TIMEOUT_MS)) {
        Log::info(name + QStringLiteral(": unable to connect to target node: ") + socket.errorString(), LogRanks::http);
        m_session->setState(UploadContext::Failed);
        return;
    }
    QByteArray content;
    QByteArray next;
    // With no objects the loop is skipped and the upload finishes at once; otherwise the first
    // file is read before the loop, so that every round sends a file already in memory.
    bool readable = m_objects.isEmpty() || readFile(m_objects.first(), next);
    for (int i = 0; i < m_objects.size(); ++i) {
        if (isInterruptionRequested()) {
            m_session->setState(UploadContext::Canceled);
            return;
        }
        if (!readable) {
            m_session->setState(UploadContext::Failed);
            return;
        }
        // Swapping hands over the file read last round without copying it and leaves next free for
        // the following file.
        content.swap(next);
        if (!sendFile(socket, content)) {
            // A failure seen after interruption was requested counts as a cancel, not as a
            // failure.
            m_session->setState(isInterruptionRequested() ? UploadContext::Canceled : UploadContext::Failed);
            return;
        }
        // The peer stores this file meanwhile; a file that cannot be read
        // fails the upload only after this one's answer.
        next.clear();
        if (i + 1 < m_objects.size())
            readable = readFile(m_objects.at(i + 1), next);
        if (!readAnswer(socket)) {
            m_session->setState(isInterruptionRequested() ? UploadContext::Canceled : UploadContext::Failed);
            return;
        }
        // An instance is reported as processed only after its answer was 200.
        m_session->addProcessedImage(m_objects.at(i)->getSopInstanceUid());
    }
    m_session->setState(UploadContext::Finished);
}

bool DicomUploadThread::sendFile(QTcpSocket& socket, const QByteArray& content)
{
    const QString name = QStringLiteral("UploadContext #") + QString::number(m_session->getId());
    if (!HttpRequestSender(&socket).post(m_destination, m_headers, content)) {
        Log::info(name + QStringLiteral(": sending upload request failure: ") + socket.errorString(), LogRanks::http);
        return false;
    }
    // Out of the socket's buffer before the next file is read: the request
    // travels while the thread is busy with that.
    QElapsedTimer idle;
    idle.start();
    // The idle clock restarts whenever the backlog shrinks, so a slow link that keeps moving never
    // times out; 60 seconds without any byte leaving fails the request.
    qint64 left = socket.bytesToWrite();
    while (left > 0) {
        if (isInterruptionRequested() || socket.state() != QAbstractSocket::ConnectedState
            || idle.elapsed() >= WRITE_IDLE_MS) {
            Log::info(name + QStringLiteral(": sending upload request failure: ") + socket.errorString(),
                      LogRanks::http);
            return false;
        }
        socket.waitForBytesWritten(POLL_MS);
        if (socket.bytesToWrite() < left)
            idle.restart();
        left = socket.bytesToWrite();
    }
    return true;
}

bool DicomUploadThread::readAnswer(QTcpSocket& socket)
{
    const QString name = QStringLiteral("UploadContext #") + QString::number(m_session->getId());
    HttpResponseReader reader(&socket);
    if (!reader.readHeaders()) {
        Log::info(name + QStringLiteral(": reading upload request response failure: ") + socket.errorString(),
                  LogRanks::http);
        return false;
    }
    // The answer's body is read too: left in the connection it would stand
    // in front of the next answer.
    QByteArray body;
    if (!reader.readBody(body)) {
        Log::info(name + QStringLiteral(": reading upload request response failure: ") + socket.errorString(),
                  LogRanks::http);
        return false;
    }
    // Only exactly 200 counts as stored; any other code, such as 201 or 204, fails the upload.
    if (reader.getStatus() != 200) {
        Log::info(name + QStringLiteral(": target node responded with code: ") + QString::number(reader.getStatus()),
                  LogRanks::http);
        return false;
    }
    return true;
}
