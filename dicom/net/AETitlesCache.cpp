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
    QWriteLocker locker(&m_lock);
    m_webClients.clear();
    m_dicomPeers.clear();
    m_resolvedAddresses = QHash<QString, QString>();
    if (!DAOFacade::getAETitles(m_dicomPeers, DICOM_PEER))
        Log::error(QStringLiteral("AETitlesCache: Can't get AE Titles from database."), LogRanks::dicomCore, -1);
    if (!DAOFacade::getAETitles(m_webClients, WEB_CLIENT))
        Log::error(QStringLiteral("AETitlesCache: Can't get AE Titles from database."), LogRanks::dicomCore, -1);
    resolveAddresses();
}

void AETitlesCache::resolveAddresses()
{
    for (const auto* list : {&m_dicomPeers, &m_webClients}) {
        for (const QSharedPointer<AETitle>& record : *list)
            QHostInfo::lookupHost(record->address, this, SLOT(hashResolvedAddress(QHostInfo)));
    }
}

void AETitlesCache::hashResolvedAddress(const QHostInfo& info)
{
    const QList<QHostAddress> addresses = info.addresses();
    for (const QHostAddress& address : addresses) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        QWriteLocker locker(&m_lock);
        m_resolvedAddresses.insert(info.hostName(), address.toString());
        return;
    }
}

const QVector<QSharedPointer<AETitle>>* AETitlesCache::listOf(AETitleType type) const
{
    switch (type) {
    case DICOM_PEER: return &m_dicomPeers;
    case WEB_CLIENT: return &m_webClients;
    }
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
    return m_dicomPeers + m_webClients;
}

QSharedPointer<AETitle> AETitlesCache::findAETitle(int id) const
{
    QReadLocker locker(&m_lock);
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
        if (predicate(record))
            return record;
    }
    return {};
}

void AETitlesCache::pushAeTitle(const QSharedPointer<AETitle>& record)
{
    if (!record)
        return;
    QWriteLocker locker(&m_lock);
    if (record->type == DICOM_PEER)
        m_dicomPeers.append(record);
    else if (record->type == WEB_CLIENT)
        m_webClients.append(record);
}
