#include "dicom/net/DicomAssociationPool.h"

#include "core/Log.h"
#include "dicom/net/NetworkSettings.h"

#include <QTimer>

DicomAssociationPool* DicomAssociationPool::m_instance = nullptr;

namespace {

QString uidOf(E_TransferSyntax transferSyntax)
{
    return QString::fromLatin1(DcmXfer(transferSyntax).getXferID());
}

void* address(const void* object)
{
    return const_cast<void*>(object);
}

} // namespace

DicomAssociationPool* DicomAssociationPool::getInstance()
{
    if (!m_instance) {
        m_instance = new DicomAssociationPool();
        m_instance->start(QThread::InheritPriority);
    }
    return m_instance;
}

bool DicomAssociationPool::exists()
{
    return m_instance != nullptr;
}

void DicomAssociationPool::resetInstance()
{
    if (!m_instance)
        return;
    m_instance->requestInterruption();
    m_instance->quit();
    m_instance->wait();
    delete m_instance;
    m_instance = nullptr;
}

DicomAssociationPool::~DicomAssociationPool()
{
    QMutexLocker locker(&m_mutex);
    qDeleteAll(m_idle);
    m_idle.clear();
}

void DicomAssociationPool::run()
{
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, &DicomAssociationPool::closeExpiredAssociation, Qt::AutoConnection);
    timer.start(housekeepingIntervalMs);
    exec();
}

AssociationUser* DicomAssociationPool::getAssociation(E_TransferSyntax transferSyntax)
{
    const QString uid = uidOf(transferSyntax);
    if (isInterruptionRequested()) {
        LOG_TRACE(LogRanks::dicomCore, -1) << "DicomAssociationPool: getAssociation during shutdown. Transfer syntax:"
                                           << uid;
        return nullptr;
    }

    QMutexLocker locker(&m_mutex);
    m_lastError = EC_Normal;
    LOG_TRACE(LogRanks::dicomCore, -1) << "DicomAssociationPool: getAssociation. Transfer syntax:" << uid
                                       << "free associations:" << m_idle.size();

    for (int i = m_idle.size() - 1; i >= 0; --i) {
        AssociationUser* candidate = m_idle.at(i);
        if (!candidate->getAssociation() || !candidate->getNetwork()) {
            LOG_TRACE(LogRanks::dicomCore, -1)
                << "DicomAssociationPool: remove invalid cached association:" << address(candidate);
            m_idle.removeAt(i);
            delete candidate;
            continue;
        }
        if (candidate->getTransferSyntax() == transferSyntax) {
            m_idle.removeAt(i);
            LOG_TRACE(LogRanks::dicomCore, -1)
                << "DicomAssociationPool: reuse association:" << address(candidate) << " transfer syntax:" << uid
                << " free associations:" << m_idle.size();
            return candidate;
        }
    }

    if (isInterruptionRequested()) {
        LOG_TRACE(LogRanks::dicomCore, -1)
            << "DicomAssociationPool: getAssociation canceled before create. Transfer syntax:" << uid
            << " free associations:" << m_idle.size();
        return nullptr;
    }

    const AETitle upstream = Dicom::NetworkSettings::regionalAeTitle();
    LOG_DEBUG(LogRanks::dicomCore, -1) << "DicomAssociationPool: create new association. Transfer syntax:" << uid
                                       << " remote AE:" << upstream.aeTitle << " remote host:" << upstream.address
                                       << " remote port:" << upstream.port;
    auto* association = new AssociationUser(transferSyntax);
    const QByteArray uidText = uid.toLatin1();
    const OFCondition condition = association->build(&upstream, uidText.constData());
    if (condition.bad()) {
        m_lastError = condition;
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
    return association;
}

void DicomAssociationPool::releaseAssociation(AssociationUser* association)
{
    if (!association) {
        LOG_DEBUG(LogRanks::dicomCore, -1) << "DicomAssociationPool: releaseAssociation nullptr";
        return;
    }
    if (isInterruptionRequested()) {
        LOG_DEBUG(LogRanks::dicomCore, -1)
            << "DicomAssociationPool: releaseAssociation during shutdown:" << address(association);
        association->destroy();
        delete association;
        return;
    }
    QMutexLocker locker(&m_mutex);
    if (association->getAssociation() && association->getNetwork()) {
        association->updateExpirationTime();
        m_idle.append(association);
        LOG_TRACE(LogRanks::dicomCore, -1)
            << "DicomAssociationPool: release association to pool:" << address(association)
            << " transfer syntax:" << uidOf(association->getTransferSyntax())
            << " free associations:" << m_idle.size();
    } else {
        LOG_DEBUG(LogRanks::dicomCore, -1)
            << "DicomAssociationPool: delete association without active DCMTK association:" << address(association);
        delete association;
    }
}

void DicomAssociationPool::closeExpiredAssociation()
{
    LOG_TRACE(LogRanks::dicomCore, -1) << "DicomAssociationPool: closeExpiredAssociation. Is interruption requested:"
                                       << isInterruptionRequested() << " is running:" << isRunning();
    if (isInterruptionRequested() || !isRunning())
        return;
    QMutexLocker locker(&m_mutex);
    LOG_TRACE(LogRanks::dicomCore, -1) << "DicomAssociationPool: closeExpiredAssociation. Free associations:"
                                       << m_idle.size();
    QList<AssociationUser*> expired;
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
        delete association;
    }
}

OFCondition DicomAssociationPool::lastAssociationError() const
{
    QMutexLocker locker(&m_mutex);
    return m_lastError;
}

int DicomAssociationPool::idleCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_idle.size();
}

AssociationGuard::AssociationGuard(E_TransferSyntax transferSyntax)
{
    DicomAssociationPool* pool = DicomAssociationPool::getInstance();
    m_association = pool->getAssociation(transferSyntax);
    if (!m_association)
        m_lastError = pool->lastAssociationError();
}

AssociationGuard::~AssociationGuard()
{
    if (!m_association)
        return;
    // After a shut-down reset there is no pool to give back to.
    if (DicomAssociationPool::exists())
        DicomAssociationPool::getInstance()->releaseAssociation(m_association);
    else
        delete m_association;
}

T_ASC_Association* AssociationGuard::getAssociation() const
{
    return m_association ? m_association->getAssociation() : nullptr;
}

void AssociationGuard::closeAssociation()
{
    delete m_association;
    m_association = nullptr;
}
