#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace Dicom {

// How long a DICOM port waits on a peer before it cuts the connection off.
struct ConnectionLimits
{
    // From accept() to the last byte of the association request, TLS
    // handshake included; time spent waiting for a thread counts too.
    int requestSeconds = 10;
    // Waiting for the next PDU to begin: an idle association ends after this.
    int pduGapSeconds = 60;
    // From the first byte of a PDU to its last, and for each PDU we send.
    int pduSeconds = 60;
    // From the first byte of a DIMSE command to the last of its command set,
    // however the peer splits it into PDUs.
    int commandSeconds = 60;
    // Connections whose association request has not been read yet, from one
    // peer address and from all together; a connection above either is
    // closed as soon as it is accepted.
    int unassociatedPerAddress = 16;
    int unassociatedTotal = 128;
};

// One accepted TCP connection of a DICOM port, as its watch sees it. Whoever
// is waiting on the peer (the connection's own thread) arms a deadline and
// clears it when the wait is over; the watch cuts the connection off once an
// armed deadline has passed. The socket is not owned here.
struct WatchedSocket
{
    WatchedSocket(int socket, QString peerAddress);

    // Milliseconds of ConnectionWatch::now(); `reason` says what the peer is
    // late with, for the log line of the cut.
    void arm(qint64 deadline, const char* reason);
    void disarm();

    const int fd;
    const QString peer;
    // ConnectionWatch::now() when the connection was accepted.
    const qint64 acceptedMs;
    // Until the association request has been read.
    std::atomic<bool> unassociated{true};
    std::atomic<qint64> deadlineMs{0}; // 0: nobody waits on the peer now
    std::atomic<const char*> lateWith{nullptr};
    std::atomic<bool> cut{false};
};

// The open connections of one server and their deadlines. Cutting a
// connection shuts its socket down in both directions, so a thread blocked
// reading from or writing to that peer returns at once; the thread then
// ends the association and closes the socket as usual.
//
// m_mutex guards the list and the stopped flag. A socket leaves the list
// (remove) before it is closed, and every shutdown happens under the same
// mutex, so the watch never touches a descriptor number that the system has
// handed out again.
class ConnectionWatch
{
public:
    explicit ConnectionWatch(QString serverName);

    // After a stop the socket is cut at once.
    void add(const std::shared_ptr<WatchedSocket>& socket);
    void remove(const WatchedSocket* socket);
    // Cuts the connections whose deadline has passed.
    void cutExpired();
    // Cuts every connection and every one added later.
    void cutAll();
    int count() const;

    struct Unassociated
    {
        int fromPeer = 0;
        int total = 0;
    };
    // Connections not cut whose association request is still to come.
    Unassociated unassociated(const QString& peer) const;

    // A monotonic clock in milliseconds.
    static qint64 now();

private:
    void cut(WatchedSocket& socket);

    const QString m_serverName;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<WatchedSocket>> m_sockets;
    bool m_stopped = false;
};

} // namespace Dicom
