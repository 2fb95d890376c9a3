#pragma once

#include "http-server/BodySink.h"
#include "http-server/Headers.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

namespace Http {

// One HTTP request as the handlers see it. A connection owns one and reuses
// it for every request it reads.
struct Request
{
    QString method;
    quint16 majorVersion = 1;
    quint16 minorVersion = 1;
    QUrl url;
    Headers headers;
    // The address access checks and sessions use (see clientAddress).
    QString clientIp;
    // Empty when a body sink took the body.
    QByteArray body;
    // Set by a headers-stage middleware (through a const request, as every
    // middleware sees it) to receive the body as it arrives; the connection
    // drops it once the request stage has run.
    mutable std::shared_ptr<BodySink> bodySink;
    // When the request began to arrive, in steady clock nanoseconds: what
    // it is answered from must be no older than this.
    qint64 receivedAt = 0;

    void reset() { *this = Request(); }
};

// The address of the client behind a request. It is the TCP peer, unless the
// peer is one of the trusted proxies: then the forwarding headers are read
// from the nearest hop outwards and the first address that is not itself a
// trusted proxy is the client. Entries the client wrote itself stand further
// out than the ones our proxies added, so they cannot override them.
QString clientAddress(const Headers& headers, const QString& peerAddress, const QStringList& trustedProxies);

// A peer address as text, with an IPv4 address mapped into IPv6 shown as
// plain IPv4, so that lists of addresses compare as written.
QString normalisedAddress(const QString& address);

} // namespace Http
