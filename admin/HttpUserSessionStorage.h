#pragma once

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>

#include <memory>

// The login sessions of the administration API: at most one per client
// address, recognised by the address and the id of the "sid" cookie
// together. A session's expiry slides forward with every successful check.
//
// m_mutex guards m_sessions; every operation holds it for its whole run, so
// no record is used after the lock is released.
class HttpUserSessionStorage
{
public:
    struct HttpUserSessionInfo
    {
        QString sessionId;
        QDateTime expiry;
    };

    static HttpUserSessionStorage* getInstance();

    // Replaces any session of the address.
    void addSession(const QString& clientAddress, const QString& sessionId);
    bool checkSession(const QString& clientAddress, const QString& sessionId);
    // Ends every session except the one of `keepAddress` with `keepSessionId`
    // (empty: ends all); a changed login or password must not leave sessions
    // opened with the old credentials alive.
    void removeOtherSessions(const QString& keepAddress, const QString& keepSessionId);

private:
    HttpUserSessionStorage() = default;
    HttpUserSessionInfo* findSessionForIp(const QString& clientAddress);

    QMutex m_mutex;
    QHash<QString, std::shared_ptr<HttpUserSessionInfo>> m_sessions;
};
