#pragma once

#include "dicom/net/PeerConnection.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dcmlayer.h>

#include <memory>

namespace Dicom {

// The transport layer of an acceptor network whose connections are accepted
// and prepared by the server itself: when the toolkit asks for the
// connection of a socket, it gets the one offered for that socket. Offer,
// receive and withdraw happen under the server's hand-over lock.
class HandOverLayer : public DcmTransportLayer
{
public:
    void offer(std::unique_ptr<PeerConnection> connection) { m_offered = std::move(connection); }
    // What the toolkit did not take; null once it did.
    std::unique_ptr<PeerConnection> withdraw() { return std::move(m_offered); }

    DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override;

private:
    std::unique_ptr<PeerConnection> m_offered;
};

} // namespace Dicom
