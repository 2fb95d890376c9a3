/*
 * Keeps administration sessions in one process-wide table keyed by session id, each bound to a
 * client address and an expiry. One mutex serialises all access. Each successful check pushes the
 * expiry a full lifetime ahead, and expired sessions are dropped when a check meets them or when a
 * new session is added.
 */
#include "admin/HttpUserSessionStorage.h"

#include "core/Log.h"
#include "settings/HttpServiceSettings.h"

HttpUserSessionStorage* HttpUserSessionStorage::getInstance()
{
    // A function-local static is built once, on the first call, with initialisation thread-safe
    // since C++11.
    static HttpUserSessionStorage storage;
    return &storage;
}

void HttpUserSessionStorage::addSession(const QString& clientAddress, const QString& sessionId)
{
    const int lifetime = HttpServiceSettings::instance()->webLivetime();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QMutexLocker locker(&m_mutex);
    // Sessions nobody ended are dropped here, so the table holds no more
    // than the logins of one lifetime.
    for (auto it = m_sessions.begin(); it != m_sessions.end();)
        it = now >= it.value().expiry ? m_sessions.erase(it) : std::next(it);
    // Expiry is now plus the lifetime in seconds, e.g. 1800 gives thirty minutes.
    m_sessions.insert(sessionId, Session{clientAddress, now.addSecs(lifetime)});
}

bool HttpUserSessionStorage::checkSession(const QString& clientAddress, const QString& sessionId)
{
    const int lifetime = HttpServiceSettings::instance()->webLivetime();
    QMutexLocker locker(&m_mutex);
    auto session = m_sessions.find(sessionId);
    if (session == m_sessions.end()) {
        LOG_DEBUG(LogRanks::http, -1) << "checkSession: there no session for ip " << clientAddress;
        return false;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (now >= session.value().expiry) {
        LOG_DEBUG(LogRanks::http, -1) << "checkSession: session timeout for ip " << clientAddress;
        m_sessions.erase(session);
        return false;
    }
    // A known id from another address is refused but not removed, and its expiry is not extended.
    if (session.value().clientAddress != clientAddress) {
        LOG_DEBUG(LogRanks::http, -1) << "checkSession: wrong sid for ip " << clientAddress;
        return false;
    }
    session.value().expiry = now.addSecs(lifetime);
    return true;
}

void HttpUserSessionStorage::removeOtherSessions(const QString& keepAddress, const QString& keepSessionId)
{
    QMutexLocker locker(&m_mutex);
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        // Only the session matching both the id and the address survives; an empty id removes
        // every session.
        if (!keepSessionId.isEmpty() && it.key() == keepSessionId && it.value().clientAddress == keepAddress)
            ++it;
        else
            it = m_sessions.erase(it);
    }
}
