#pragma once

#include "dicom/net/PeerConnection.h"

#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dul.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace Dicom {

// The toolkit writes each PDU's header and its data apart, and with Nagle off
// (the toolkit's default) every write leaves as a segment of its own that
// wakes the peer: two for every PDU. Corked while a run of messages is
// written, the kernel sends whole segments (held at most 200 ms); lifting
// the cork sends what is left.
class CorkedSocket
{
public:
    explicit CorkedSocket(int socket) : m_socket(socket) { set(1); }
    explicit CorkedSocket(T_ASC_Association* association) : CorkedSocket(socketOf(association)) {}
    ~CorkedSocket() { set(0); }
    CorkedSocket(const CorkedSocket&) = delete;
    CorkedSocket& operator=(const CorkedSocket&) = delete;

private:
    // The socket of an association the server accepted (all of them go
    // through PeerConnection), else none.
    static int socketOf(T_ASC_Association* association)
    {
        auto* connection = association ? dynamic_cast<PeerConnection*>(
                                             DUL_getTransportConnection(association->DULassociation))
                                       : nullptr;
        return connection ? connection->socket() : -1;
    }
    void set(int on)
    {
        if (m_socket >= 0)
            ::setsockopt(m_socket, IPPROTO_TCP, TCP_CORK, &on, sizeof(on));
    }
    int m_socket;
};

} // namespace Dicom
