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

    // Connected and not closed; a connection still being opened is not open.
    bool isOpen() const;
    bool isConnecting() const { return m_connecting; }
    qintptr descriptor() const { return m_descriptor; }

    // How long a started frame may take, from its start byte to its end
    // sequence, before the peer is cut off.
    static void setFrameTimeout(int milliseconds);
    static int frameTimeout();
    // The largest frame a peer may send; a longer one closes the connection.
    static void setMaxFrameSize(qint64 bytes);
    static qint64 maxFrameSize();
    // How long an accepted connection may stay without reading or writing a
    // byte before it is closed.
    static void setIdleTimeout(int milliseconds);
    static int idleTimeout();
    // How many written bytes a peer may leave unread before it is closed.
    static void setMaxUnreadBytes(qint64 bytes);
    static qint64 maxUnreadBytes();

signals:
    void closed();
    // An accepted connection's first whole frame has arrived.
    void firstFrame();
    // Idle: no frame under way and nothing written is still unsent; an
    // accepted connection only.
    void idleChanged(bool idle);
    void receivedMessage(QByteArray msg);
    // A connection opened with connectTo() is open now; had it failed, it
    // would have emitted closed() instead.
    void connected();
    void sended(qint64 id);

public slots:
    void open();
    void open(QString host, ushort port, int selfId);
    // Client connection opened without waiting for the peer, so that the
    // link's other connections are served meanwhile.
    void connectTo(QString host, ushort port, int selfId);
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
    void connectFailed(const QString& reason);
    void connectWrites();
    void cutOffSilentPeer();
    void cutOff(const char* reason);
    void noteActivity();
    void setIdle(bool idle);

    QByteArray m_startByte;
    QByteArray m_endBytes;
    QTcpSocket* m_socket = nullptr;
    qintptr m_descriptor = 0;
    bool m_accepted = false;
    QByteArray m_buffer;
    // m_buffer starts with a frame's start byte; the bytes up to m_searched
    // hold no end sequence.
    bool m_inFrame = false;
    int m_searched = 0;
    std::deque<PendingWrite> m_pendingWrites;
    QTimer* m_frameTimer = nullptr;
    QTimer* m_idleTimer = nullptr;
    // Runs from open() until the first whole frame of an accepted connection.
    QTimer* m_firstFrameTimer = nullptr;
    // Runs while connectTo() waits for the peer.
    QTimer* m_connectTimer = nullptr;
    bool m_connecting = false;
    QString m_peer;
    int m_selfId = -1;
    bool m_framed = false;
    bool m_idle = false;
    QMetaObject::Connection m_writesConnection;
};

using Hl7ConnectionPtr = std::shared_ptr<Hl7Connection>;
Q_DECLARE_METATYPE(Hl7ConnectionPtr)

// Tunes TCP keep-alive so that a vanished peer is noticed within about 25 s.
void setKeepAlive(qintptr socketDescriptor);
