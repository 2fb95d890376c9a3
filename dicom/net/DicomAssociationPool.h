#pragma once

#include "dicom/net/AssociationUser.h"

#include <QList>
#include <QMutex>
#include <QThread>

#include <memory>

// Idle associations to the upstream archive, kept for the next borrower that
// wants the same transfer syntax. The thread runs only the housekeeping
// timer, and the expiry check runs on that thread.
//
// m_mutex guards the idle list. It is never held while an association is
// built or released: connecting, the TLS handshake and the negotiation run
// outside it, so one slow or silent upstream archive does not queue every
// other borrower, the housekeeping or the shut-down behind it.
//
// The running pool is kept by a shared pointer under a mutex of its own.
// Borrowers (AssociationGuard) hold a reference for as long as they hold an
// association, so a reset at shut-down never frees a pool that a borrower is
// still in; the last reference deletes it. Borrowers never create a pool:
// after the reset they get nothing, and no new thread starts.
class DicomAssociationPool : public QThread
{
public:
    // The first call creates the pool and starts its thread; it is made by
    // the service starter on the main thread before any borrower runs.
    static DicomAssociationPool* getInstance();
    // The running pool, or null before the first getInstance() and after
    // resetInstance(). Never creates one.
    static std::shared_ptr<DicomAssociationPool> current();
    // Stops the pool's thread and forgets the pool; borrowers still holding
    // it finish with it and then let it go.
    static void resetInstance();

    // An established association for the syntax, owned by the caller until
    // given back; null when none could be had. When `failure` is given, it
    // gets the condition of a failed build (EC_Normal otherwise): each
    // borrower learns its own failure whatever other borrowers do.
    AssociationUser* getAssociation(E_TransferSyntax transferSyntax, OFCondition* failure = nullptr);
    void releaseAssociation(AssociationUser* association);
    void closeExpiredAssociation();
    int idleCount() const;

    static constexpr int housekeepingIntervalMs = 60000;

protected:
    void run() override;

private:
    DicomAssociationPool() = default;
    ~DicomAssociationPool() override;
    static void stop(DicomAssociationPool* pool);

    QList<AssociationUser*> m_idle;
    mutable QMutex m_mutex;
};

// Borrows an association from the pool for one scope and gives it back at
// the end, unless closeAssociation() threw it away first.
class AssociationGuard
{
public:
    explicit AssociationGuard(E_TransferSyntax transferSyntax);
    ~AssociationGuard();
    AssociationGuard(const AssociationGuard&) = delete;
    AssociationGuard& operator=(const AssociationGuard&) = delete;

    bool isValid() const { return m_association != nullptr; }
    OFCondition lastError() const { return m_lastError; }
    T_ASC_Association* getAssociation() const;
    AssociationUser* user() const { return m_association; }
    // Deletes an association that a failure made unusable.
    void closeAssociation();

private:
    std::shared_ptr<DicomAssociationPool> m_pool;
    AssociationUser* m_association = nullptr;
    OFCondition m_lastError = EC_Normal;
};
