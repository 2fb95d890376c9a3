#pragma once

#include "core/ConnectionAdmission.h"
#include "core/PeerBursts.h"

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
    // peer address and from all together, whatever the address; a connection
    // above either is closed as soon as it is accepted, unless its address is
    // a configured peer's (see ConnectionAdmission).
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
    // The connection's place in the port's admission; set before the socket
    // joins its watch.
    ConnectionAdmission::Id admissionId = 0;
    std::atomic<qint64> deadlineMs{0}; // 0: nobody waits on the peer now
    std::atomic<const char*> lateWith{nullptr};
    std::atomic<bool> cut{false};
    // Its association request has been read (or came with the accept).
    std::atomic<bool> requestRead{false};
    // A command of the peer is being served: its handler has not answered
    // it in full yet.
    std::atomic<bool> serving{false};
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

    void setLimits(const ConnectionAdmission::Limits& limits) { m_admission.setLimits(limits); }

    // Gives the socket its place (see ConnectionAdmission) and watches it;
    // the connections that give way for it are cut. Returns why it may not
    // be kept, or null. After a stop the socket is cut at once.
    const char* admit(const std::shared_ptr<WatchedSocket>& socket, bool knownAddress, bool requestComplete,
                      bool descriptorsShort = false);
    // So much of the association request (or TLS handshake) has arrived.
    void received(const WatchedSocket& socket, quint64 bytes);
    // The association request has been read.
    void requestComplete(WatchedSocket& socket);
    void remove(const WatchedSocket* socket);
    // Cuts the connections whose deadline has passed.
    void cutExpired();
    // Cuts every connection and every one added later. A connection whose
    // command is being served is given up to `graceMs` to answer it first
    // (a retrieve's final response with its counts), then cut.
    void cutAll(qint64 graceMs = 0);
    int count() const;
    // Logs the count of each burst of connections that gave way and has
    // ended (or of all of them).
    void endBursts(bool all);

    // A monotonic clock in milliseconds.
    static qint64 now();

private:
    void cut(WatchedSocket& socket);
    void logCut(const WatchedSocket& socket, const char* why) const;

    const QString m_serverName;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<WatchedSocket>> m_sockets;
    bool m_stopped = false;
    // Each has its own lock; taken inside m_mutex, never the other way round.
    ConnectionAdmission m_admission;
    PeerBursts m_gaveWay;
};

} // namespace Dicom
