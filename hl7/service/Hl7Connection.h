#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>

class QTcpSocket;
class QTimer;

// One TCP stream to an HL7 peer: cuts the received bytes into messages by
// the link's frame delimiters and writes frames that arrive already built.
// Lives on the thread of the host worker that owns it; knows nothing of HL7
// content. Not thread-safe: every call comes from that thread.
class Hl7Connection : public QObject
{
    Q_OBJECT
public:
    // Client connection: opened later with open(host, port, selfId).
    Hl7Connection(const QByteArray& startByte, const QByteArray& endBytes, QObject* parent);
    // Accepted connection: open() adopts the descriptor.
    Hl7Connection(qintptr descriptor, const QByteArray& startByte, const QByteArray& endBytes, QObject* parent);
    ~Hl7Connection() override;

    bool isOpen() const;
    qintptr descriptor() const { return m_descriptor; }

    // How long a started frame may wait for its remaining bytes before the
    // peer is cut off; applies to connections opened afterwards.
    static void setFrameTimeout(int milliseconds);
    static int frameTimeout();

signals:
    void closed();
    void receivedMessage(QByteArray msg);
    void sended(qint64 id);

public slots:
    void open();
    void open(QString host, ushort port, int selfId);
    void close();
    void readData();
    void sendData(qint64 id, QByteArray data);
    void handleWritedBytes(qint64 count);

private:
    struct PendingWrite
    {
        qint64 id;
        qint64 remaining;
    };

    void closeAndWait(QTcpSocket* socket);
    void connectWrites();
    void cutOffSilentPeer();

    QByteArray m_startByte;
    QByteArray m_endBytes;
    QTcpSocket* m_socket = nullptr;
    qintptr m_descriptor = 0;
    QByteArray m_buffer;
    std::deque<PendingWrite> m_pendingWrites;
    QTimer* m_frameTimer = nullptr;
    QMetaObject::Connection m_writesConnection;
};

using Hl7ConnectionPtr = std::shared_ptr<Hl7Connection>;
Q_DECLARE_METATYPE(Hl7ConnectionPtr)

// Tunes TCP keep-alive so that a vanished peer is noticed within about 25 s.
void setKeepAlive(qintptr socketDescriptor);
