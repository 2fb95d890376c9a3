/*
 * Keeps the configured AE titles in memory and matches incoming peers against them by title and by
 * host. updateCache loads both lists from the database and swaps them in under the write lock. It
 * then starts one asynchronous host look-up per record. Each answer lands in hashResolvedAddress,
 * which collects the first IPv4 address per name and replaces the resolved-address map in one step
 * when the last pending look-up returns. The find and list methods take the read lock and return
 * shared records or copies of the lists.
 */
#include "dicom/net/AETitlesCache.h"

#include "core/Log.h"
#include "database/DAOFacade.h"

#include <QHostAddress>

AETitlesCache* AETitlesCache::getInstance()
{
    static AETitlesCache instance;
    return &instance;
}

void AETitlesCache::updateCache()
{
    // Readers keep the previous lists while the database is read.
    QVector<QSharedPointer<AETitle>> dicomPeers;
    QVector<QSharedPointer<AETitle>> webClients;
    // A failed read is logged, and the swap below still takes whatever the vector holds.
    if (!DAOFacade::getAETitles(dicomPeers, DICOM_PEER))
        Log::error(QStringLiteral("AETitlesCache: Can't get AE Titles from database."), LogRanks::dicomCore, -1);
    if (!DAOFacade::getAETitles(webClients, WEB_CLIENT))
        Log::error(QStringLiteral("AETitlesCache: Can't get AE Titles from database."), LogRanks::dicomCore, -1);

    // The lock is held only for the swap and the start of the look-ups, so readers never wait on
    // the database queries.
    QWriteLocker locker(&m_lock);
    m_dicomPeers.swap(dicomPeers);
    m_webClients.swap(webClients);
    resolveAddresses();
}

void AETitlesCache::resolveAddresses()
{
    // A refresh still waiting for its look-ups is superseded by this one;
    // results that come back for it are ignored.
    clearPendingResolution();
    for (const auto* list : {&m_dicomPeers, &m_webClients}) {
        for (const QSharedPointer<AETitle>& record : *list) {
            // Every record starts its own look-up, even when two records share an address; the
            // returned id maps the answer back to the name that was asked for.
            const int id = QHostInfo::lookupHost(record->address, this, SLOT(hashResolvedAddress(QHostInfo)));
            m_pendingLookups.insert(id, record->address);
        }
    }
    // With no records, no answer will ever arrive to replace the map, so the old addresses are
    // dropped here.
    if (m_pendingLookups.isEmpty())
        m_resolvedAddresses.clear();
}

void AETitlesCache::clearPendingResolution()
{
    m_pendingLookups.clear();
    m_pendingAddresses.clear();
}

void AETitlesCache::hashResolvedAddress(const QHostInfo& info)
{
    QWriteLocker locker(&m_lock);
    // An id missing from the map belongs to a superseded refresh and is ignored.
    const auto pending = m_pendingLookups.find(info.lookupId());
    if (pending == m_pendingLookups.end())
        return;
    const QString requested = pending.value();
    m_pendingLookups.erase(pending);

    bool resolved = false;
    const QList<QHostAddress> addresses = info.addresses();
    // Only the first IPv4 address is kept; a name that resolves only to IPv6 counts as unresolved.
    for (const QHostAddress& address : addresses) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        m_pendingAddresses.insert(info.hostName(), address.toString());
        resolved = true;
        break;
    }
    // A name that does not resolve now (the name server is down, say) keeps
    // the address it had, so its peer is not locked out meanwhile.
    if (!resolved && m_resolvedAddresses.contains(requested) && !m_pendingAddresses.contains(requested))
        m_pendingAddresses.insert(requested, m_resolvedAddresses.value(requested));

    // The map is replaced only once every look-up of this refresh has answered, so matching never
    // sees a half-filled map.
    if (m_pendingLookups.isEmpty()) {
        m_resolvedAddresses.swap(m_pendingAddresses);
        clearPendingResolution();
    }
}

const QVector<QSharedPointer<AETitle>>* AETitlesCache::listOf(AETitleType type) const
{
    switch (type) {
    case DICOM_PEER: return &m_dicomPeers;
    case WEB_CLIENT: return &m_webClients;
    }
    // A type outside the two kinds gives nullptr, which every caller turns into an empty result.
    return nullptr;
}

QVector<QSharedPointer<AETitle>> AETitlesCache::getAETitles(AETitleType type) const
{
    QReadLocker locker(&m_lock);
    const auto* list = listOf(type);
    return list ? *list : QVector<QSharedPointer<AETitle>>();
}

QVector<QSharedPointer<AETitle>> AETitlesCache::getAETitles() const
{
    QReadLocker locker(&m_lock);
    // Peers come first, then web clients.
    return m_dicomPeers + m_webClients;
}

QSharedPointer<AETitle> AETitlesCache::findAETitle(int id) const
{
    QReadLocker locker(&m_lock);
    // Peers are searched before web clients, and the first matching id wins.
    for (const auto* list : {&m_dicomPeers, &m_webClients}) {
        for (const QSharedPointer<AETitle>& record : *list) {
            if (record->id == id)
                return record;
        }
    }
    return {};
}

QSharedPointer<AETitle> AETitlesCache::findAETitle(const QString& aeTitle, AETitleType type) const
{
    QReadLocker locker(&m_lock);
    const auto* list = listOf(type);
    if (!list)
        return {};
    for (const QSharedPointer<AETitle>& record : *list) {
        if (record->aeTitle == aeTitle)
            return record;
    }
    return {};
}

QSharedPointer<AETitle> AETitlesCache::findAETitle(const QString& aeTitle, const QString& host,
                                                   AETitleType type) const
{
    QReadLocker locker(&m_lock);
    const auto* list = listOf(type);
    if (!list)
        return {};
    for (const QSharedPointer<AETitle>& record : *list) {
        if (record->aeTitle != aeTitle)
            continue;
        const QString resolved = m_resolvedAddresses.value(record->address);
        const QString& comparison = resolved.isEmpty() ? record->address : resolved;
        if (comparison == host)
            return record;
    }
    return {};
}

QSharedPointer<AETitle> AETitlesCache::findAETitle(const Predicate& predicate, AETitleType type) const
{
    QReadLocker locker(&m_lock);
    const auto* list = listOf(type);
    if (!list)
        return {};
    for (const QSharedPointer<AETitle>& record : *list) {
        // The predicate runs with the read lock held, and m_lock is not recursive, so the
        // predicate must not call into the cache.
        if (predicate(record))
            return record;
    }
    return {};
}

bool AETitlesCache::isKnownAddress(const QString& address, AETitleType type) const
{
    QReadLocker locker(&m_lock);
    const auto* list = listOf(type);
    if (!list || address.isEmpty())
        return false;
    for (const QSharedPointer<AETitle>& record : *list) {
        // Either the configured text or its resolved address counts as a match.
        if (record->address == address || m_resolvedAddresses.value(record->address) == address)
            return true;
    }
    return false;
}

void AETitlesCache::pushAeTitle(const QSharedPointer<AETitle>& record)
{
    if (!record)
        return;
    QWriteLocker locker(&m_lock);
    // The record is appended without a duplicate check, and no host look-up is started for it; a
    // new host name gets resolved only by the next refresh.
    if (record->type == DICOM_PEER)
        m_dicomPeers.append(record);
    else if (record->type == WEB_CLIENT)
        m_webClients.append(record);
}
