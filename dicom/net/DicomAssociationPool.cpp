/*
 * Keeps one process-wide pool of idle upstream associations and lends them out by transfer syntax.
 * getInstance creates the pool under instanceMutex and starts its thread, whose only work is a
 * timer that calls closeExpiredAssociation. current hands out shared references, which
 * AssociationGuard holds while it borrows. getAssociation scans m_idle under m_mutex, dropping
 * dead entries and taking a match, and builds a new association outside the lock when none
 * matched; releaseAssociation puts a live one back with a new expiry time. In the code shown,
 * associations are deleted only while m_mutex is not held.
 */
#include "dicom/net/DicomAssociationPool.h"

#include "core/Log.h"
#include "dicom/net/NetworkSettings.h"

#include <QTimer>

#include <poll.h>
#include <sys/socket.h>

namespace {

// The UID text of a transfer syntax, used in log lines and as the syntax text handed to build.
QString uidOf(E_TransferSyntax transferSyntax)
{
    return QString::fromLatin1(DcmXfer(transferSyntax).getXferID());
}

// Strips const and type from a pointer for log lines, which name an association by its address.
void* address(const void* object)
{
    return const_cast<void*>(object);
}

QMutex instanceMutex;
// The running pool; guarded by instanceMutex.
std::shared_ptr<DicomAssociationPool> instance;

} // namespace

// The custom deleter stops the thread before deleting, so whichever holder drops the last
// reference (resetInstance's local copy or a guard) joins the thread first. The raw pointer
// returned stays valid only while instance, or some guard, still holds the pool.
DicomAssociationPool* DicomAssociationPool::getInstance()
{
    QMutexLocker locker(&instanceMutex);
    if (!instance) {
        instance = std::shared_ptr<DicomAssociationPool>(new DicomAssociationPool(), [](DicomAssociationPool* pool) {
            stop(pool);
            delete pool;
        });
        // Started while the lock is still held, so no second caller can see a pool whose thread
        // has not been started yet.
        instance->start(QThread::InheritPriority);
    }
    return instance.get();
}

std::shared_ptr<DicomAssociationPool> DicomAssociationPool::current()
{
    QMutexLocker locker(&instanceMutex);
    return instance;
}

// Swaps the pool out under instanceMutex but stops it after unlocking, so current() callers do not
// wait while the thread is joined. From then on, interruption makes getAssociation refuse and
// releaseAssociation delete. The pool itself is deleted when this local copy and every guard's
// reference are gone.
void DicomAssociationPool::resetInstance()
{
    std::shared_ptr<DicomAssociationPool> pool;
    {
        QMutexLocker locker(&instanceMutex);
        pool.swap(instance);
    }
    if (pool)
        stop(pool.get());
}

// Sets the interruption flag first, which every lending method checks, then ends run's event loop
// and waits for the thread to finish.
void DicomAssociationPool::stop(DicomAssociationPool* pool)
{
    pool->requestInterruption();
    pool->quit();
    pool->wait();
}

// Runs only after stop has run through the deleter, so the housekeeping timer can no longer reach
// m_idle.
DicomAssociationPool::~DicomAssociationPool()
{
    QList<AssociationUser*> idle;
    {
        QMutexLocker locker(&m_mutex);
        idle.swap(m_idle);
    }
    // Each one is released with the peer: outside the lock.
    qDeleteAll(idle);
}

void DicomAssociationPool::run()
{
    // The expiry check runs here, on the pool's own thread, so that releasing
    // expired associations never holds up the main thread's event loop.
    QTimer timer;
    // The timer is the lambda's context object, so the lambda runs on this thread and ends
    // together with the timer when run returns.
    connect(&timer, &QTimer::timeout, &timer, [this]() { closeExpiredAssociation(); });
    timer.start(housekeepingIntervalMs);
    // Returns after quit() from stop; the timer on this stack is destroyed with it.
    exec();
}

namespace {

// Whether the peer of an idle association has closed its end (it restarted,
// or dropped the association): such an association would fail the next send,
// and that failure would count against the upload that borrowed it.
bool peerClosed(int socket)
{
    // A negative descriptor means no socket is known, so the association counts as alive and the
    // other checks decide.
    if (socket < 0)
        return false;
    // A zero timeout makes this a non-blocking check; POLLRDHUP reports a peer that has shut down
    // its writing side.
    pollfd polled{socket, POLLIN | POLLRDHUP, 0};
    // No event, or a poll error, leaves the association in place.
    if (::poll(&polled, 1, 0) <= 0)
        return false;
    if (polled.revents & (POLLHUP | POLLERR | POLLRDHUP))
        return true;
    // Readable with no hang-up flag: one byte is peeked without being consumed. Only a return of 0
    // (orderly end of stream) counts as closed; pending data or -1 keep the association.
    char byte = 0;
    return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

} // namespace

AssociationUser* DicomAssociationPool::getAssociation(E_TransferSyntax transferSyntax, OFCondition* failure)
{
    const QString uid = uidOf(transferSyntax);
    if (failure)
        *failure = EC_Normal;
    // Refused during shutdown; *failure stays EC_Normal, so the caller sees no build error.
    if (isInterruptionRequested()) {
        LOG_TRACE(LogRanks::dicomCore, -1) << "DicomAssociationPool: getAssociation during shutdown. Transfer syntax:"
                                           << uid;
        return nullptr;
    }

    // Invalid entries are collected here and deleted after unlocking, because deleting one
    // releases it with the peer.
    QList<AssociationUser*> invalid;
    AssociationUser* reused = nullptr;
    int idleLeft = 0;
    {
        QMutexLocker locker(&m_mutex);
        LOG_TRACE(LogRanks::dicomCore, -1) << "DicomAssociationPool: getAssociation. Transfer syntax:" << uid
                                           << "free associations:" << m_idle.size();
        // Walks from the end, so takeAt(i) never shifts an index not yet visited and the most
        // recently released match is reused first. The loop stops at the first match, so older
        // entries are not checked. Example: for [A(X), B(Y, peer gone), C(X)] and syntax X, C is
        // taken at i=2 and B stays in the list.
        for (int i = m_idle.size() - 1; i >= 0; --i) {
            AssociationUser* candidate = m_idle.at(i);
            if (!candidate->getAssociation() || !candidate->getNetwork() || peerClosed(candidate->socket())) {
                LOG_TRACE(LogRanks::dicomCore, -1)
                    << "DicomAssociationPool: remove invalid cached association:" << address(candidate);
                invalid.append(m_idle.takeAt(i));
                continue;
            }
            if (candidate->getTransferSyntax() == transferSyntax) {
                reused = m_idle.takeAt(i);
                LOG_TRACE(LogRanks::dicomCore, -1)
                    << "DicomAssociationPool: reuse association:" << address(candidate) << " transfer syntax:" << uid
                    << " free associations:" << m_idle.size();
                break;
            }
        }
        // Read under the lock for the log line below, which runs unlocked.
        idleLeft = m_idle.size();
    }
    qDeleteAll(invalid);
    if (reused)
        return reused;

    // Checked again because shutdown may have begun while the list was scanned; no build starts
    // after that.
    if (isInterruptionRequested()) {
        LOG_TRACE(LogRanks::dicomCore, -1)
            << "DicomAssociationPool: getAssociation canceled before create. Transfer syntax:" << uid
            << " free associations:" << idleLeft;
        return nullptr;
    }

    // The upstream AE is read for each new association; the pool does not cache it.
    const AETitle upstream = Dicom::NetworkSettings::regionalAeTitle();
    LOG_DEBUG(LogRanks::dicomCore, -1) << "DicomAssociationPool: create new association. Transfer syntax:" << uid
                                       << " remote AE:" << upstream.aeTitle << " remote host:" << upstream.address
                                       << " remote port:" << upstream.port;
    auto* association = new AssociationUser(transferSyntax);
    // uidText keeps the Latin-1 bytes alive for as long as build reads the pointer.
    const QByteArray uidText = uid.toLatin1();
    const OFCondition condition = association->build(&upstream, uidText.constData());
    // The failed object is deleted and its condition handed back, so each caller sees only its own
    // failure.
    if (condition.bad()) {
        if (failure)
            *failure = condition;
        LOG_DEBUG(LogRanks::dicomCore, -1)
            << "DicomAssociationPool: create association failed. Transfer syntax:" << uid
            << " remote AE:" << upstream.aeTitle << " remote host:" << upstream.address
            << " remote port:" << upstream.port << "condition:" << condition.text() << "code:" << condition.code()
            << "module:" << condition.module();
        delete association;
        return nullptr;
    }
    LOG_DEBUG(LogRanks::dicomCore, -1) << "DicomAssociationPool: new association created:" << address(association)
                                       << " transfer syntax:" << uid << " remote AE:" << upstream.aeTitle
                                       << " remote host:" << upstream.address << " remote port:" << upstream.port;
    // The new association goes to the caller, not to m_idle; it joins the pool only through
    // releaseAssociation.
    return association;
}

void DicomAssociationPool::releaseAssociation(AssociationUser* association)
{
    // Null is logged and ignored.
    if (!association) {
        LOG_DEBUG(LogRanks::dicomCore, -1) << "DicomAssociationPool: releaseAssociation nullptr";
        return;
    }
    // During shutdown the association is destroyed and deleted instead of kept, since the pool
    // will not lend again.
    if (isInterruptionRequested()) {
        LOG_DEBUG(LogRanks::dicomCore, -1)
            << "DicomAssociationPool: releaseAssociation during shutdown:" << address(association);
        association->destroy();
        delete association;
        return;
    }
    {
        QMutexLocker locker(&m_mutex);
        // Kept only when both the DCMTK association and the network exist; its expiry restarts
        // now, so idle time counts from the release.
        if (association->getAssociation() && association->getNetwork()) {
            association->updateExpirationTime();
            m_idle.append(association);
            LOG_TRACE(LogRanks::dicomCore, -1)
                << "DicomAssociationPool: release association to pool:" << address(association)
                << " transfer syntax:" << uidOf(association->getTransferSyntax())
                << " free associations:" << m_idle.size();
            return;
        }
    }
    // Anything else is deleted after the lock is released.
    LOG_DEBUG(LogRanks::dicomCore, -1)
        << "DicomAssociationPool: delete association without active DCMTK association:" << address(association);
    delete association;
}

void DicomAssociationPool::closeExpiredAssociation()
{
    LOG_TRACE(LogRanks::dicomCore, -1) << "DicomAssociationPool: closeExpiredAssociation. Is interruption requested:"
                                       << isInterruptionRequested() << " is running:" << isRunning();
    // Skipped once stopping has begun, or when the thread is not running.
    if (isInterruptionRequested() || !isRunning())
        return;
    QList<AssociationUser*> expired;
    {
        QMutexLocker locker(&m_mutex);
        LOG_TRACE(LogRanks::dicomCore, -1) << "DicomAssociationPool: closeExpiredAssociation. Free associations:"
                                           << m_idle.size();
        // Expired entries are first collected and then removed, since removing from m_idle while
        // iterating over it would invalidate the loop.
        for (AssociationUser* association : qAsConst(m_idle)) {
            if (association->isExpired())
                expired.append(association);
        }
        LOG_TRACE(LogRanks::dicomCore, -1) << "DicomAssociationPool: closeExpiredAssociation. Expired associations:"
                                           << expired.size();
        for (AssociationUser* association : qAsConst(expired)) {
            LOG_TRACE(LogRanks::dicomCore, -1)
                << "DicomAssociationPool: delete expired association:" << address(association)
                << " transfer syntax:" << uidOf(association->getTransferSyntax());
            m_idle.removeOne(association);
        }
    }
    // Releasing talks to the peer: outside the lock.
    qDeleteAll(expired);
}

// A snapshot; it may be stale as soon as the lock is released.
int DicomAssociationPool::idleCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_idle.size();
}

AssociationGuard::AssociationGuard(E_TransferSyntax transferSyntax)
    : m_pool(DicomAssociationPool::current())
{
    // Without a running pool (not started, or shut down) nothing is handed
    // out and the error stays EC_Normal, as for a refusal during shut-down.
    if (m_pool)
        m_association = m_pool->getAssociation(transferSyntax, &m_lastError);
}

// Gives the association back to the pool it came from, which m_pool keeps alive even after
// resetInstance; during shutdown the pool deletes it.
AssociationGuard::~AssociationGuard()
{
    if (m_association)
        m_pool->releaseAssociation(m_association);
}

// Null when nothing was borrowed or after closeAssociation.
T_ASC_Association* AssociationGuard::getAssociation() const
{
    return m_association ? m_association->getAssociation() : nullptr;
}

// Deletes the association without returning it to the pool; the destructor then has nothing to
// give back.
void AssociationGuard::closeAssociation()
{
    delete m_association;
    m_association = nullptr;
}
