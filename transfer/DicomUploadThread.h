#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QThread>
#include <QUrl>
#include <QVector>

class DicomObject;
class QTcpSocket;
class UploadContext;

// Sends the stored file of each instance, unchanged, as the body of one POST
// to the destination, all over one connection; an instance counts as
// delivered only when the peer answers 200. The next file is read while the
// peer stores the one just sent. Stops between two files when interruption
// is requested.
class DicomUploadThread : public QThread
{
public:
    // Takes the records over.
    DicomUploadThread(UploadContext* session, QUrl destination, QJsonObject headers, QVector<DicomObject*> objects);
    ~DicomUploadThread() override;

    // Writes one request and waits until the connection has taken all of it.
    bool sendFile(QTcpSocket& socket, const QByteArray& content);
    // Reads the answer to the request sent last: true when it is 200.
    bool readAnswer(QTcpSocket& socket);

protected:
    void run() override;

private:
    // The whole stored file of the object; logs a file that cannot be read.
    static bool readFile(const DicomObject* object, QByteArray& content);

    UploadContext* const m_session;
    const QUrl m_destination;
    const QByteArray m_headers;
    QVector<DicomObject*> m_objects;
};
