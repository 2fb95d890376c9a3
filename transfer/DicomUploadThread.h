#pragma once

#include <QThread>
#include <QUrl>
#include <QVector>

class DicomObject;
class QTcpSocket;
class UploadContext;

// Sends the stored file of each instance, unchanged, as the body of one POST
// to the destination, all over one connection; an instance counts as
// delivered only when the peer answers 200. Stops between two files when
// interruption is requested.
class DicomUploadThread : public QThread
{
public:
    // Takes the records over.
    DicomUploadThread(UploadContext* session, QUrl destination, QVector<DicomObject*> objects);
    ~DicomUploadThread() override;

    bool sendFile(QTcpSocket& socket, const QByteArray& content);

protected:
    void run() override;

private:
    UploadContext* const m_session;
    const QUrl m_destination;
    QVector<DicomObject*> m_objects;
};
