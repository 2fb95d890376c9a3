#pragma once

#include "dicom/net/AssociationUser.h"

#include <QList>
#include <QMutex>
#include <QThread>

// Idle associations to the upstream archive, kept for the next borrower that
// wants the same transfer syntax. The thread runs only the housekeeping
// timer; its timeouts are delivered to the thread that created the pool (the
// main thread), where closeExpiredAssociation runs.
//
// m_mutex guards the idle list and the last error. It is held for the whole
// of getAssociation, including the build of a new association, so borrowers
// obtain associations one after another.
class DicomAssociationPool : public QThread
{
public:
    // The first call creates the pool and starts its thread; it must be made
    // on the main thread before any borrower runs.
    static DicomAssociationPool* getInstance();
    static void resetInstance();
    static bool exists();

    // An established association for the syntax, owned by the caller until
    // given back; null when none could be had (see lastAssociationError).
    AssociationUser* getAssociation(E_TransferSyntax transferSyntax);
    void releaseAssociation(AssociationUser* association);
    void closeExpiredAssociation();
    OFCondition lastAssociationError() const;
    int idleCount() const;

    static constexpr int housekeepingIntervalMs = 60000;

protected:
    void run() override;

private:
    DicomAssociationPool() = default;
    ~DicomAssociationPool() override;

    QList<AssociationUser*> m_idle;
    mutable QMutex m_mutex;
    OFCondition m_lastError = EC_Normal;

    static DicomAssociationPool* m_instance;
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
    AssociationUser* m_association = nullptr;
    OFCondition m_lastError = EC_Normal;
};
