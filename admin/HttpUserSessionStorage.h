#pragma once

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>

// The login sessions of the administration API, kept by the id of their
// "sid" cookie: an address may hold several (users behind one proxy, or one
// user in two browsers), and each is accepted only from the address that
// logged in. A session's expiry slides forward with every successful check.
//
// m_mutex guards m_sessions; every operation holds it for its whole run.
class HttpUserSessionStorage
{
public:
    static HttpUserSessionStorage* getInstance();

    void addSession(const QString& clientAddress, const QString& sessionId);
    bool checkSession(const QString& clientAddress, const QString& sessionId);
    // Ends every session except the one of `keepAddress` with `keepSessionId`
    // (empty: ends all); a changed login or password must not leave sessions
    // opened with the old credentials alive.
    void removeOtherSessions(const QString& keepAddress, const QString& keepSessionId);

private:
    struct Session
    {
        QString clientAddress;
        QDateTime expiry;
    };

    HttpUserSessionStorage() = default;

    QMutex m_mutex;
    QHash<QString, Session> m_sessions;
};
