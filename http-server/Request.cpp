#include "http-server/Request.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace Http {

QString normalisedAddress(const QString& address)
{
    QString text = address.trimmed();
    // A Forwarded element may bracket an IPv6 address and add a port.
    if (text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')) && text.size() >= 2)
        text = text.mid(1, text.size() - 2);
    if (text.startsWith(QLatin1Char('['))) {
        const int close = text.indexOf(QLatin1Char(']'));
        if (close > 0)
            text = text.mid(1, close - 1);
    } else if (text.count(QLatin1Char(':')) == 1) {
        text = text.left(text.indexOf(QLatin1Char(':')));
    }
    QHostAddress host;
    if (!host.setAddress(text))
        return text;
    bool isV4 = false;
    const quint32 v4 = host.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : host.toString();
}

namespace {
bool isTrusted(const QString& address, const QStringList& trustedProxies)
{
    const QString normalised = normalisedAddress(address);
    for (const QString& proxy : trustedProxies) {
        if (normalisedAddress(proxy) == normalised)
            return true;
    }
    return false;
}

// The hops of the forwarding header a proxy writes, client first, nearest
// proxy last: Forwarded when present, else X-Forwarded-For. A proxy that
// writes Forwarded may pass the client's own X-Forwarded-For through
// untouched, so the two are never mixed. Header entries are already split at
// commas; several header lines stand newest first, and the newest line is
// the one the nearest proxy added.
QStringList forwardedHops(const Headers& headers)
{
    QStringList hops;
    const QStringList forwarded = headers.getHeaderValues(QStringLiteral("forwarded"));
    if (!forwarded.isEmpty()) {
        static const QRegularExpression forElement(QStringLiteral("(?:^|;)\\s*for=([^,;]+)"),
                                                   QRegularExpression::CaseInsensitiveOption);
        for (auto it = forwarded.crbegin(); it != forwarded.crend(); ++it) {
            const QRegularExpressionMatch match = forElement.match(*it);
            hops.append(match.hasMatch() ? match.captured(1).trimmed() : QString());
        }
        return hops;
    }
    const QStringList xff = headers.getHeaderValues(QStringLiteral("x-forwarded-for"));
    for (auto it = xff.crbegin(); it != xff.crend(); ++it)
        hops.append(it->trimmed());
    return hops;
}
} // namespace

QString clientAddress(const Headers& headers, const QString& peerAddress, const QStringList& trustedProxies)
{
    const QString peer = normalisedAddress(peerAddress);
    if (trustedProxies.isEmpty() || !isTrusted(peer, trustedProxies))
        return peer;
    const QStringList hops = forwardedHops(headers);
    for (auto it = hops.crbegin(); it != hops.crend(); ++it) {
        // An element we cannot read ends the chain: what stands beyond it
        // was not written by a proxy we know.
        QHostAddress parsed;
        const QString address = normalisedAddress(*it);
        if (address.isEmpty() || !parsed.setAddress(address))
            return peer;
        if (!isTrusted(address, trustedProxies))
            return address;
    }
    return peer;
}

} // namespace Http
