#pragma once

#include <QJsonObject>
#include <QThread>
#include <QUrl>
#include <QVector>

class DicomObject;
class QTcpSocket;
class UploadContext;

// Sends one series to a peer as a JSON description followed by the decoded
// pixel data of each instance's first frame, one POST each, all over one
// connection; an instance counts as delivered only when the peer answers 200.
// Stops after the description or after an instance when interruption is
// requested.
class RawUploadThread : public QThread
{
    Q_OBJECT
public:
    // Takes the records over.
    RawUploadThread(UploadContext* session, QUrl destination, QJsonObject headers, QJsonObject description,
                    QVector<DicomObject*> objects);
    ~RawUploadThread() override;

    // The caller owns the socket, connected or not.
    QTcpSocket* connectToHost(const QUrl& destination);
    bool sendUploadRequest(QTcpSocket* socket, const QUrl& target, const QByteArray& headers, const QByteArray& body);

    // Whether a header name and value from a request may go onto the wire as
    // one header line.
    static bool isValidHeader(const QString& name, const QJsonValue& value);

signals:
    void canceled();

protected:
    void run() override;

private:
    // The destination with `items` appended to the destination's own query.
    QUrl targetWith(const QList<QPair<QString, QString>>& items) const;

    UploadContext* const m_session;
    const QUrl m_destination;
    const QJsonObject m_headers;
    const QJsonObject m_description;
    QVector<DicomObject*> m_objects;
};
