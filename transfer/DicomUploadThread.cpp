#include "transfer/DicomUploadThread.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "transfer/HttpRequestSender.h"
#include "transfer/HttpResponseReader.h"
#include "transfer/UploadContext.h"

#include <QFile>
#include <QTcpSocket>

namespace {

constexpr int CONNECT_TIMEOUT_MS = 30000;

} // namespace

DicomUploadThread::DicomUploadThread(UploadContext* session, QUrl destination, QVector<DicomObject*> objects)
    : m_session(session)
    , m_destination(std::move(destination))
    , m_objects(std::move(objects))
{
}

DicomUploadThread::~DicomUploadThread()
{
    qDeleteAll(m_objects);
}

void DicomUploadThread::run()
{
    m_session->setState(UploadContext::Uploading);
    const QString name = QStringLiteral("UploadContext #") + QString::number(m_session->getId());
    QTcpSocket socket;
    socket.connectToHost(m_destination.host(QUrl::FullyDecoded), static_cast<quint16>(m_destination.port(80)),
                         QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    if (!socket.waitForConnected(CONNECT_TIMEOUT_MS)) {
        Log::info(name + QStringLiteral(": unable to connect to target node: ") + socket.errorString(), LogRanks::http);
        m_session->setState(UploadContext::Failed);
        return;
    }
    for (const DicomObject* object : qAsConst(m_objects)) {
        if (isInterruptionRequested()) {
            m_session->setState(UploadContext::Canceled);
            return;
        }
        const QString path = object->getFullPath();
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            Log::info(QStringLiteral("Failed to open DICOM file ") + path + QStringLiteral(": ") + file.errorString(),
                      LogRanks::http);
            m_session->setState(UploadContext::Failed);
            return;
        }
        if (!sendFile(socket, file.readAll())) {
            m_session->setState(isInterruptionRequested() ? UploadContext::Canceled : UploadContext::Failed);
            return;
        }
        m_session->addProcessedImage(object->getSopInstanceUid());
    }
    m_session->setState(UploadContext::Finished);
}

bool DicomUploadThread::sendFile(QTcpSocket& socket, const QByteArray& content)
{
    const QString name = QStringLiteral("UploadContext #") + QString::number(m_session->getId());
    if (!HttpRequestSender(&socket).post(m_destination, "Content-Type: application/octet-stream\r\n", content)) {
        Log::info(name + QStringLiteral(": sending upload request failure: ") + socket.errorString(), LogRanks::http);
        return false;
    }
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
    if (reader.getStatus() != 200) {
        Log::info(name + QStringLiteral(": target node responded with code: ") + QString::number(reader.getStatus()),
                  LogRanks::http);
        return false;
    }
    return true;
}
