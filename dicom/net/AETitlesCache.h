#pragma once

#include "core/AETitle.h"

#include <QHash>
#include <QHostInfo>
#include <QObject>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QVector>

#include <functional>

// The process-wide copy of the configured AE titles, split into DICOM peers
// and web clients, with the first IPv4 address of each configured host name
// so that a peer connecting from an address matches a title configured by name.
//
// m_lock (not recursive) guards both lists, the address map and the refresh
// in progress. Records are never changed after a refresh creates them, so a
// caller may keep a shared record after the lock is released. Look-up results
// arrive as queued calls on the thread that created the cache (the main
// thread in the server).
//
// A refresh reads the database outside the lock and then swaps both lists in
// at once. Its host look-ups fill a new address map of their own, which
// replaces the current one whole when the last of them has come back; until
// then the previous addresses keep matching, and a name that fails to resolve
// (a DNS outage) keeps its previous address.
class AETitlesCache : public QObject
{
    Q_OBJECT

public:
    using Predicate = std::function<bool(const QSharedPointer<AETitle>&)>;

    static AETitlesCache* getInstance();

    // Reloads both kinds from the database and starts the host look-ups.
    void updateCache();

    QVector<QSharedPointer<AETitle>> getAETitles(AETitleType type) const;
    QVector<QSharedPointer<AETitle>> getAETitles() const;
    QSharedPointer<AETitle> findAETitle(int id) const;
    QSharedPointer<AETitle> findAETitle(const QString& aeTitle, AETitleType type) const;
    QSharedPointer<AETitle> findAETitle(const QString& aeTitle, const QString& host, AETitleType type) const;
    QSharedPointer<AETitle> findAETitle(const Predicate& predicate, AETitleType type) const;
    void pushAeTitle(const QSharedPointer<AETitle>& record);
    // Whether a record of this type is configured at the address (its own,
    // or the one its host name resolved to).
    bool isKnownAddress(const QString& address, AETitleType type) const;

private slots:
    void hashResolvedAddress(const QHostInfo& info);

private:
    AETitlesCache() = default;
    // Called with the write lock held.
    void resolveAddresses();
    void clearPendingResolution();
    const QVector<QSharedPointer<AETitle>>* listOf(AETitleType type) const;

    QVector<QSharedPointer<AETitle>> m_dicomPeers;
    QVector<QSharedPointer<AETitle>> m_webClients;
    QHash<QString, QString> m_resolvedAddresses;
    // The look-ups of the latest refresh: names asked for by look-up id, and
    // the addresses that came back so far.
    QHash<int, QString> m_pendingLookups;
    QHash<QString, QString> m_pendingAddresses;
    mutable QReadWriteLock m_lock;
};
