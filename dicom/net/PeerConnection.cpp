/*
 * Wraps the toolkit's transport connection of one accepted peer so that each socket read and write
 * runs under a deadline held by a shared connection watch. The association request is read ahead,
 * before the toolkit takes over, and then replayed from a buffer to the toolkit's first reads.
 * Later reads follow the PDU headers, which tells an idle gap between PDUs from a slow PDU or a
 * slow command. The watch entry is dropped once, on close, transport close or destruction.
 */
#include "dicom/net/PeerConnection.h"

#include <dcmtk/dcmnet/dul.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Dicom {

namespace {

constexpr int pduHeaderLength = AssociationRequest::headerLength;
// These are the PDU type values in the header's first byte that track() looks for.
constexpr unsigned char pduData = 0x04;
constexpr unsigned char pduReleaseRequest = 0x05;
// The toolkit refuses association requests over its own limit; one without
// a limit set still gets this one, so a peer cannot make us buffer gigabytes.
constexpr size_t defaultRequestLimit = 1024 * 1024;

using AssociationRequest::bodyLength;

} // namespace

namespace AssociationRequest {

// Reads the body length as a big-endian 32-bit value from header bytes 2 to 5; bytes 00 00 01 00
// give 256.
quint64 bodyLength(const unsigned char* header)
{
    return (quint64(header[2]) << 24) | (quint64(header[3]) << 16) | (quint64(header[4]) << 8) | quint64(header[5]);
}

bool lengthAllowed(quint64 length, QString& error)
{
    // A toolkit limit of 0 counts as no limit set, and the 1 MiB default applies.
    const size_t limit = dcmAssociatePDUSizeLimit.get() ? dcmAssociatePDUSizeLimit.get() : defaultRequestLimit;
    if (length <= limit)
        return true;
    // For example, an announced length of 2000000 against the 1048576 default fails with both
    // numbers in the error.
    error = QStringLiteral("the first PDU announces %1 bytes, more than the %2 an association request may have")
                .arg(length)
                .arg(limit);
    return false;
}

QString peerClosed()
{
    return QStringLiteral("the peer closed the connection before its association request was complete");
}

QString readFailed(int errorNumber)
{
    return QStringLiteral("reading the association request failed: ") + QString::fromLocal8Bit(strerror(errorNumber));
}

} // namespace AssociationRequest

PeerConnection::PeerConnection(std::unique_ptr<DcmTransportConnection> inner, int socket,
                               std::shared_ptr<WatchedSocket> watched, std::shared_ptr<ConnectionWatch> watch,
                               const ConnectionLimits& limits)
    : DcmTransportConnection(socket),
      m_inner(std::move(inner)),
      m_watched(std::move(watched)),
      m_watch(std::move(watch)),
      m_limits(limits)
{
    // Each reason text is built once and kept as a member, because arm() is given a raw pointer
    // into it.
    m_lateRequest = QByteArray("no complete association request within ") + QByteArray::number(limits.requestSeconds)
        + " s";
    m_lateGap = QByteArray("no PDU within ") + QByteArray::number(limits.pduGapSeconds) + " s";
    m_latePdu = QByteArray("a PDU not complete within ") + QByteArray::number(limits.pduSeconds) + " s";
    m_lateCommand = QByteArray("a command not complete within ") + QByteArray::number(limits.commandSeconds) + " s";
    m_lateWrite = QByteArray("our PDU not taken within ") + QByteArray::number(limits.pduSeconds) + " s";
}

PeerConnection::~PeerConnection()
{
    // forget() runs first, so the watch drops its entry before the inner connection is destroyed.
    forget();
    m_inner.reset();
}

void PeerConnection::forget()
{
    // Close, transport close and the destructor all call this; the flag keeps the watch from being
    // told twice.
    if (m_forgotten)
        return;
    m_watched->disarm();
    m_watch->remove(m_watched.get());
    m_forgotten = true;
}

bool PeerConnection::readFully(char* buffer, size_t length, QString& error)
{
    // Loops over short reads until all length bytes have arrived.
    while (length > 0) {
        const ssize_t got = m_inner->read(buffer, length);
        if (got > 0) {
            buffer += got;
            length -= static_cast<size_t>(got);
            continue;
        }
        // A read interrupted by a signal is retried unless the watch has cut the socket.
        if (got < 0 && errno == EINTR && !m_watched->cut)
            continue;
        // Once the socket is cut, the late-request reason is reported even though the read also
        // returned 0 or an error.
        if (m_watched->cut)
            error = QString::fromLatin1(m_lateRequest);
        else if (got == 0)
            error = AssociationRequest::peerClosed();
        else
            error = AssociationRequest::readFailed(errno);
        return false;
    }
    return true;
}

bool PeerConnection::receiveAssociationRequest(bool secure, QString& error)
{
    // Read by the listener: only its deadline from accept() was armed.
    if (!m_request.isEmpty()) {
        m_watched->disarm();
        return true;
    }
    // The time from accept() counts: a connection that waited for a thread
    // has had part of its time already.
    m_watched->arm(m_watched->acceptedMs + qint64(m_limits.requestSeconds) * 1000, m_lateRequest.constData());
    // Disarms on every return path below, the successful one included.
    struct Disarm
    {
        WatchedSocket& socket;
        ~Disarm() { socket.disarm(); }
    } disarm{*m_watched};

    if (secure) {
        const OFCondition handshake = m_inner->serverSideHandshake();
        if (handshake.bad()) {
            // A handshake that failed because the watch cut the socket reports the time-out reason
            // instead of the TLS error.
            error = m_watched->cut ? QString::fromLatin1(m_lateRequest)
                                   : QStringLiteral("DUL secure transport layer: ") + handshake.text();
            return false;
        }
    }

    // The header is read first to learn the body length before anything more is allocated.
    QByteArray pdu(pduHeaderLength, '\0');
    if (!readFully(pdu.data(), pduHeaderLength, error))
        return false;
    const quint64 length = bodyLength(reinterpret_cast<const unsigned char*>(pdu.constData()));
    // The length is checked before the resize, so a length over the limit allocates nothing.
    if (!AssociationRequest::lengthAllowed(length, error))
        return false;
    pdu.resize(pduHeaderLength + static_cast<int>(length));
    if (!readFully(pdu.data() + pduHeaderLength, static_cast<size_t>(length), error))
        return false;
    // The PDU is kept whole for read() to replay from its first byte.
    m_request = pdu;
    m_requestRead = 0;
    m_watch->requestComplete(*m_watched);
    return true;
}

// Installs a request that was read elsewhere, for read() to replay; it replaces any bytes not yet
// replayed.
void PeerConnection::setReceivedRequest(const QByteArray& request)
{
    m_request = request;
    m_requestRead = 0;
}

// Command timing starts later, at the first data PDU header that track() sees, not here.
void PeerConnection::expectCommand()
{
    m_commandExpected = true;
    m_commandStart = 0;
}

// Ends the command timing, so armRead falls back to the PDU and gap deadlines.
void PeerConnection::commandReceived()
{
    m_commandExpected = false;
    m_commandStart = 0;
}

// Picks the earliest deadline. Inside a PDU, the deadline is its start plus pduSeconds; between
// PDUs, it is now plus pduGapSeconds; while a command is under way, its start plus commandSeconds
// is used if sooner. For example, with a gap of 30 s and a command limit of 60 s, a command that
// began 50 s ago wins at 10 s.
void PeerConnection::armRead()
{
    qint64 deadline;
    const char* reason;
    if (m_headerBytes > 0) {
        deadline = m_pduStart + qint64(m_limits.pduSeconds) * 1000;
        reason = m_latePdu.constData();
    } else {
        deadline = ConnectionWatch::now() + qint64(m_limits.pduGapSeconds) * 1000;
        reason = m_lateGap.constData();
    }
    if (m_commandStart > 0) {
        const qint64 commandDeadline = m_commandStart + qint64(m_limits.commandSeconds) * 1000;
        if (commandDeadline < deadline) {
            deadline = commandDeadline;
            reason = m_lateCommand.constData();
        }
    }
    m_watched->arm(deadline, reason);
}

// Follows PDU framing across reads of any size. Header bytes are gathered into m_header; once the
// header is complete, its body length counts down. A PDU with an empty body ends at its header.
void PeerConnection::track(const unsigned char* data, ssize_t length)
{
    const qint64 time = ConnectionWatch::now();
    while (length > 0) {
        if (m_headerBytes < pduHeaderLength) {
            // The type byte is read and the start time taken only at a PDU's first byte, so a
            // header split across reads is timed from its first part.
            if (m_headerBytes == 0) {
                m_pduStart = time;
                // Only data PDUs carry a command; a release request or an
                // abort is no part of one.
                if (data[0] == pduData && m_commandExpected && m_commandStart == 0)
                    m_commandStart = time;
                if (data[0] == pduReleaseRequest)
                    m_releaseRequested = true;
            }
            // Takes only what the header still lacks; the rest of this read counts against the
            // body on the next pass.
            const int take = static_cast<int>(std::min<ssize_t>(pduHeaderLength - m_headerBytes, length));
            std::memcpy(m_header + m_headerBytes, data, static_cast<size_t>(take));
            m_headerBytes += take;
            data += take;
            length -= take;
            if (m_headerBytes == pduHeaderLength) {
                m_bodyLeft = bodyLength(m_header);
                if (m_bodyLeft == 0)
                    m_headerBytes = 0;
            }
        } else {
            // Body bytes are only counted, not kept; a read can end mid-body, and the count
            // carries over to the next read.
            const quint64 take = std::min<quint64>(m_bodyLeft, static_cast<quint64>(length));
            m_bodyLeft -= take;
            data += take;
            length -= static_cast<ssize_t>(take);
            if (m_bodyLeft == 0)
                m_headerBytes = 0;
        }
    }
}

ssize_t PeerConnection::read(void* buf, size_t nbyte)
{
    // Replays the buffered request in pieces as small as the toolkit asks for, and frees it once
    // all of it has been handed out.
    if (m_requestRead < m_request.size()) {
        const size_t take = std::min<size_t>(nbyte, static_cast<size_t>(m_request.size() - m_requestRead));
        std::memcpy(buf, m_request.constData() + m_requestRead, take);
        m_requestRead += static_cast<int>(take);
        if (m_requestRead == m_request.size()) {
            m_request.clear();
            m_requestRead = 0;
        }
        return static_cast<ssize_t>(take);
    }
    // The toolkit is building the association under the process-wide
    // hand-over lock: it must not wait on this peer for anything more.
    if (m_handOver)
        return 0;
    // Each socket read is bounded by the deadline armRead chooses and is disarmed as soon as it
    // returns.
    armRead();
    const ssize_t got = m_inner->read(buf, nbyte);
    m_watched->disarm();
    // Only bytes actually read are tracked; a return of 0 or an error leaves the framing state as
    // it was.
    if (got > 0)
        track(static_cast<const unsigned char*>(buf), got);
    return got;
}

ssize_t PeerConnection::write(void* buf, size_t nbyte)
{
    // Each write has pduSeconds from its start for the peer to accept it.
    m_watched->arm(ConnectionWatch::now() + qint64(m_limits.pduSeconds) * 1000, m_lateWrite.constData());
    const ssize_t written = m_inner->write(buf, nbyte);
    m_watched->disarm();
    return written;
}

OFBool PeerConnection::networkDataAvailable(int timeout)
{
    // Buffered request bytes count as available, so the toolkit reads them without waiting on the
    // socket.
    if (m_requestRead < m_request.size())
        return OFTrue;
    // During the hand-over nothing more is reported, which matches read() returning 0.
    if (m_handOver)
        return OFFalse;
    return m_inner->networkDataAvailable(timeout);
}

void PeerConnection::close()
{
    // forget() runs before the close, so the watch no longer holds the entry when the socket goes.
    forget();
    m_inner->close();
}

void PeerConnection::closeTransportConnection()
{
    forget();
    m_inner->closeTransportConnection();
}

OFCondition PeerConnection::serverSideHandshake()
{
    // Done in receiveAssociationRequest, before the toolkit took over.
    return EC_Normal;
}

OFCondition PeerConnection::clientSideHandshake()
{
    // This and the remaining members pass straight through to the inner connection.
    return m_inner->clientSideHandshake();
}

OFCondition PeerConnection::renegotiate(const char* newSuite)
{
    return m_inner->renegotiate(newSuite);
}

unsigned long PeerConnection::getPeerCertificateLength()
{
    return m_inner->getPeerCertificateLength();
}

unsigned long PeerConnection::getPeerCertificate(void* buf, unsigned long bufLen)
{
    return m_inner->getPeerCertificate(buf, bufLen);
}

OFBool PeerConnection::isTransparentConnection()
{
    return m_inner->isTransparentConnection();
}

OFString& PeerConnection::dumpConnectionParameters(OFString& str)
{
    return m_inner->dumpConnectionParameters(str);
}

} // namespace Dicom
