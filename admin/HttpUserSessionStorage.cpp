#include "admin/HttpUserSessionStorage.h"

#include "core/Log.h"
#include "settings/HttpServiceSettings.h"

HttpUserSessionStorage* HttpUserSessionStorage::getInstance()
{
    static HttpUserSessionStorage storage;
    return &storage;
}

void HttpUserSessionStorage::addSession(const QString& clientAddress, const QString& sessionId)
{
    const int lifetime = HttpServiceSettings::instance()->webLivetime();
    QMutexLocker locker(&m_mutex);
    m_sessions.insert(clientAddress, std::make_shared<HttpUserSessionInfo>(
                                         HttpUserSessionInfo{sessionId, QDateTime::currentDateTime().addSecs(lifetime)}));
}

HttpUserSessionStorage::HttpUserSessionInfo* HttpUserSessionStorage::findSessionForIp(const QString& clientAddress)
{
    auto it = m_sessions.find(clientAddress);
    return it == m_sessions.end() ? nullptr : it.value().get();
}

bool HttpUserSessionStorage::checkSession(const QString& clientAddress, const QString& sessionId)
{
    const int lifetime = HttpServiceSettings::instance()->webLivetime();
    QMutexLocker locker(&m_mutex);
    HttpUserSessionInfo* session = findSessionForIp(clientAddress);
    if (!session) {
        LOG_DEBUG(LogRanks::http, -1) << "checkSession: there no session for ip " << clientAddress;
        return false;
    }
    const QDateTime now = QDateTime::currentDateTime();
    if (now >= session->expiry) {
        LOG_DEBUG(LogRanks::http, -1) << "checkSession: session timeout for ip " << clientAddress;
        return false;
    }
    if (session->sessionId != sessionId) {
        LOG_DEBUG(LogRanks::http, -1) << "checkSession: wrong sid for ip " << clientAddress;
        return false;
    }
    session->expiry = now.addSecs(lifetime);
    return true;
}

void HttpUserSessionStorage::removeOtherSessions(const QString& keepAddress, const QString& keepSessionId)
{
    QMutexLocker locker(&m_mutex);
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (!keepSessionId.isEmpty() && it.key() == keepAddress && it.value()->sessionId == keepSessionId)
            ++it;
        else
            it = m_sessions.erase(it);
    }
}
