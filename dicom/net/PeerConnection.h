#pragma once

#include "dicom/net/ConnectionWatch.h"

#include <QByteArray>
#include <QString>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dcmtrans.h>

#include <memory>

namespace Dicom {

// The first PDU of a connection, the A-ASSOCIATE-RQ, as it is read before
// the toolkit builds the association: by the listener on a plain port, on
// the association's thread over TLS.
namespace AssociationRequest {
constexpr int headerLength = 6;
quint64 bodyLength(const unsigned char* header);
// False, with the reason, when the length is more than a request may have.
bool lengthAllowed(quint64 length, QString& error);
QString peerClosed();
QString readFailed(int errorNumber);
} // namespace AssociationRequest

// The transport connection of one accepted association: the toolkit's own
// TCP or TLS connection underneath, with every wait on the peer put under a
// deadline of its connection watch.
//
// The TLS handshake and the association request are read here, on the
// association's own thread, before the toolkit sees the connection; the
// toolkit then reads the request from memory while it builds the association
// (hand-over mode), so that step never waits on the peer.
//
// Used by one thread at a time (the thread of its association); the watch
// reads only the watched socket's atomics.
class PeerConnection : public DcmTransportConnection
{
public:
    PeerConnection(std::unique_ptr<DcmTransportConnection> inner, int socket, std::shared_ptr<WatchedSocket> watched,
                   std::shared_ptr<ConnectionWatch> watch, const ConnectionLimits& limits);
    ~PeerConnection() override;

    // The server side of the TLS handshake (when secure) and the first PDU,
    // within the request time limit. False with the reason in error.
    bool receiveAssociationRequest(bool secure, QString& error);
    // The first PDU as the listener has read it already.
    void setReceivedRequest(const QByteArray& request);
    void setHandOver(bool on) { m_handOver = on; }
    int socket() { return getSocket(); }

    // Around the receipt of a command set: once its first byte is in, the
    // whole command must follow within the command limit.
    void expectCommand();
    void commandReceived();
    // While a received command is handled: a stop lets it answer first.
    void setServing(bool serving) { m_watched->serving = serving; }
    // Whether part of the awaited command has arrived.
    bool commandBegun() const { return m_commandStart > 0; }
    // Whether the peer has sent an A-RELEASE-RQ.
    bool releaseRequested() const { return m_releaseRequested; }

    OFCondition serverSideHandshake() override;
    OFCondition clientSideHandshake() override;
    OFCondition renegotiate(const char* newSuite) override;
    ssize_t read(void* buf, size_t nbyte) override;
    ssize_t write(void* buf, size_t nbyte) override;
    void close() override;
    void closeTransportConnection() override;
    unsigned long getPeerCertificateLength() override;
    unsigned long getPeerCertificate(void* buf, unsigned long bufLen) override;
    OFBool networkDataAvailable(int timeout) override;
    OFBool isTransparentConnection() override;
    OFString& dumpConnectionParameters(OFString& str) override;

private:
    bool readFully(char* buffer, size_t length, QString& error);
    void armRead();
    void track(const unsigned char* data, ssize_t length);
    void forget();

    std::unique_ptr<DcmTransportConnection> m_inner;
    std::shared_ptr<WatchedSocket> m_watched;
    std::shared_ptr<ConnectionWatch> m_watch;
    const ConnectionLimits m_limits;
    bool m_forgotten = false;

    QByteArray m_request;
    int m_requestRead = 0;
    bool m_handOver = false;

    // Framing of the incoming PDU stream: a PDU is 6 header bytes, the last
    // four of them its body length.
    unsigned char m_header[6] = {};
    int m_headerBytes = 0;
    quint64 m_bodyLeft = 0;
    qint64 m_pduStart = 0;
    bool m_commandExpected = false;
    qint64 m_commandStart = 0;
    bool m_releaseRequested = false;

    // Texts of the cut-off log line; they live as long as the connection is
    // watched.
    QByteArray m_lateRequest, m_lateGap, m_latePdu, m_lateCommand, m_lateWrite;
};

} // namespace Dicom
