/*
 * Implements the cookie check that runs on each request head. Cookie headers are split into
 * trimmed pieces. A "master=" piece passes when it matches the stored master cookie, ignoring
 * case, and the client uses the accepted address or one it resolves to. A "sid=" piece passes when
 * the session storage knows it for the client's address. validSessionId uses the same parsing to
 * find the caller's current session.
 */
#include "admin/AuthorizationMiddleware.h"

#include "admin/HttpUserSessionStorage.h"
#include "http-server/Request.h"
#include "http-server/Response.h"
#include "http-server/RouteMatch.h"
#include "settings/HttpServiceSettings.h"

#include <QHostAddress>
#include <QHostInfo>

namespace {

const QString MASTER_PREFIX = QStringLiteral("master=");
const QString SID_PREFIX = QStringLiteral("sid=");

// Every piece of every Cookie header, in order, trimmed.
QStringList cookiePieces(const Http::Request& request)
{
    QStringList pieces;
    for (const QString& value : request.headers.getHeaderValues(Http::Headers::Cookie)) {
        for (const QString& piece : value.split(QLatin1Char(';')))
            pieces.append(piece.trimmed());
    }
    return pieces;
}

// The text between the first and the second "=".
QString secondPart(const QString& piece)
{
    // "sid=abc" yields "abc"; a value that itself holds "=" is cut there, so "sid=a=b" yields "a".
    return piece.section(QLatin1Char('='), 1, 1);
}

} // namespace

AuthorizationMiddleware::AuthorizationMiddleware(QStringList exemptPatterns)
    : m_exemptPatterns(std::move(exemptPatterns))
{
}

bool AuthorizationMiddleware::masterCookiePasses(const QString& offered, const QString& clientAddress)
{
    HttpServiceSettings* settings = HttpServiceSettings::instance();
    const QString stored = settings->masterCookie();
    // With no stored master cookie, the master path never passes.
    if (stored.isEmpty() || offered.compare(stored, Qt::CaseInsensitive) != 0)
        return false;
    const QString accepted = settings->acceptAddress();
    // With no accepted address, any client may use the master cookie. Otherwise the client address
    // is compared directly first, then against each address of a blocking host-name lookup.
    if (accepted.isEmpty() || accepted == clientAddress)
        return true;
    for (const QHostAddress& address : QHostInfo::fromName(accepted).addresses()) {
        if (address.toString() == clientAddress)
            return true;
    }
    return false;
}

QString AuthorizationMiddleware::validSessionId(const Http::Request& request)
{
    for (const QString& piece : cookiePieces(request)) {
        if (!piece.startsWith(SID_PREFIX))
            continue;
        const QString id = secondPart(piece);
        if (HttpUserSessionStorage::getInstance()->checkSession(request.clientIp, id))
            return id;
    }
    return QString();
}

Http::MiddlewareResult AuthorizationMiddleware::processHeaders(const Http::Request& request, Http::Response& response)
{
    // A browser's preflight carries no cookie; it reveals nothing and
    // changes nothing.
    if (request.method == QLatin1String("OPTIONS"))
        return Http::MiddlewareResult();
    const QString path = request.url.path(QUrl::FullyDecoded);
    for (const QString& pattern : m_exemptPatterns) {
        QList<QString> ignored;
        // Any result other than NoMatch exempts the path; the captured parameters are not used.
        if (Http::matches(pattern, path, ignored) != Http::NoMatch)
            return Http::MiddlewareResult();
    }
    // Paths outside "/v2" are not guarded here.
    if (!path.startsWith(QLatin1String("/v2")))
        return Http::MiddlewareResult();

    // The first piece that passes ends the check; pieces with neither prefix are skipped.
    for (const QString& piece : cookiePieces(request)) {
        if (piece.startsWith(MASTER_PREFIX) && masterCookiePasses(secondPart(piece), request.clientIp))
            return Http::MiddlewareResult();
        if (piece.startsWith(SID_PREFIX)
            && HttpUserSessionStorage::getInstance()->checkSession(request.clientIp, secondPart(piece)))
            return Http::MiddlewareResult();
    }
    Http::ResponseData refused;
    refused.code = Http::Unauthorized;
    // The 401 is sent here, and Handled marks the request as already answered.
    response.send(refused);
    return Http::MiddlewareResult::Handled;
}
