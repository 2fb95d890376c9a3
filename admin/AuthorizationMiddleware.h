#pragma once

#include "http-server/Middleware.h"

#include <QStringList>

// The cookie guard of the administration API: every path under "/v2" except
// the exempt patterns needs a live "sid" session of the client's address or
// the "master" cookie (from the accepted address, when one is set); an
// OPTIONS request (a browser's preflight) needs neither. Decides from the
// request head alone; refuses with 401 before the body is read.
class AuthorizationMiddleware : public Http::HeadersMiddleware
{
public:
    explicit AuthorizationMiddleware(QStringList exemptPatterns);
    Http::MiddlewareResult processHeaders(const Http::Request& request, Http::Response& response) override;

    // The session id of the request's "sid" cookie that the session table
    // accepts for its client address; empty when there is none.
    static QString validSessionId(const Http::Request& request);

private:
    static bool masterCookiePasses(const QString& offered, const QString& clientAddress);
    const QStringList m_exemptPatterns;
};
