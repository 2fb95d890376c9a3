#include "dicom/net/Server.h"

#include "core/Log.h"
#include "dicom/net/AssociationLog.h"
#include "dicom/net/CallingAeTitles.h"
#include "dicom/net/NetworkSettings.h"
#include "dicom/net/TlsLayer.h"

#include <QDebug>
#include <QtConcurrent/QtConcurrentRun>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dul.h>

#include <future>

namespace Dicom {

std::atomic<int> g_lastConnectionID{0};

namespace {

constexpr long maxReceivePduSize = 131072;
// Seconds the listener waits for a connection before it looks at the stop flag.
constexpr int acceptWaitSeconds = 3;
// Seconds a connected peer has to deliver its association request. The
// request is read on the listener thread, so without a limit one peer that
// connects and sends nothing (or half a PDU) would stop the port for good.
constexpr int associationRequestTimeoutSeconds = 10;
// Seconds the toolkit waits for the peer to close before closing itself.
constexpr int dropWaitSeconds = 180;

void dropAssociation(T_ASC_Association* association)
{
    if (!association)
        return;
    ASC_dropSCPAssociation(association, dropWaitSeconds);
    ASC_destroyAssociation(&association);
}

} // namespace

struct Server::StartSignal
{
    std::promise<bool> promise;
    std::atomic<bool> reported{false};
};

Server::Server(QString name) : m_name(std::move(name))
{
    m_pool.setMaxThreadCount(300);
    // Without reverse look-ups the peer's presentation address is its numeric
    // IP address, which is what the AE-title checks compare.
    dcmDisableGethostbyaddr.set(OFTrue);
}

Server::~Server()
{
    stopListener();
    for (QFuture<void>& task : m_tasks)
        task.cancel();
    for (QFuture<void>& task : m_tasks)
        task.waitForFinished();
    m_pool.waitForDone();
    m_tasks.clear();
    m_middlewares.clear();
}

void Server::setAeTitle(const QString& aeTitle) { m_aeTitle = aeTitle; }

void Server::setAbstractSyntaxes(char** uids, int count)
{
    m_abstractSyntaxes = uids;
    m_abstractSyntaxesCount = count;
}

void Server::setTransferSyntaxes(char** uids, int count)
{
    m_transferSyntaxes = uids;
    m_transferSyntaxesCount = count;
}

void Server::addRequestMiddleware(std::unique_ptr<RequestMiddleware>&& middleware)
{
    m_middlewares.push_back(std::move(middleware));
}

void Server::enableTls(const QString& privateKeyPath, const QString& certificatePath, const QStringList& trusted)
{
    m_tls = true;
    m_privateKeyPath = privateKeyPath;
    m_certificatePath = certificatePath;
    m_trustedCertificates = trusted;
}

bool Server::startListener(int port)
{
    m_port = port;
    m_startSignal = std::make_shared<StartSignal>();
    std::future<bool> started = m_startSignal->promise.get_future();
    m_thread = std::thread(&Server::run, this);
    return started.get();
}

void Server::reportStarted(bool started)
{
    if (m_startSignal && !m_startSignal->reported.exchange(true))
        m_startSignal->promise.set_value(started);
}

void Server::requestStop()
{
    QWriteLocker locker(&m_lock);
    m_needStop = true;
}

void Server::stopListener()
{
    requestStop();
    wait();
}

void Server::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool Server::isNeedStop() const
{
    QReadLocker locker(&m_lock);
    return m_needStop;
}

void Server::run()
{
    if (!m_abstractSyntaxes || !m_transferSyntaxes) {
        qWarning() << m_name << ": does not have abstract syntaxes or transfer syntaxes";
        reportStarted(false);
        return;
    }
    qInfo() << m_name << " listen port " << m_port;

    T_ASC_Network* network = nullptr;
    OFCondition condition = ASC_initializeNetwork(NET_ACCEPTOR, m_port, associationRequestTimeoutSeconds, &network, 0);
    if (condition.bad()) {
        qWarning() << m_name << ": can not initialize network. Text: " << condition.text();
        reportStarted(false);
        return;
    }

    if (m_tls) {
        m_tls = setTlsLayer(network, m_privateKeyPath, m_certificatePath, m_trustedCertificates);
        if (m_tls) {
            qInfo() << m_name << ": security mode is enabled";
        } else {
            qInfo() << m_name << ": can not initialize security layer; This port will be disabled";
            requestStop();
        }
    }
    reportStarted(!isNeedStop());

    while (!isNeedStop()) {
        acceptAssociation(network);
        for (auto it = m_tasks.begin(); it != m_tasks.end();) {
            if (it->isFinished())
                it = m_tasks.erase(it);
            else
                ++it;
        }
    }

    condition = ASC_dropNetwork(&network);
    if (condition.bad())
        qWarning() << m_name << ": can not drop network: " << condition.text();
    else
        qDebug() << m_name << ": dicom-network is dropped: " << condition.text();
    qInfo() << m_name << " stopped";
}

void Server::acceptAssociation(T_ASC_Network* network)
{
    T_ASC_Association* association = nullptr;
    OFCondition condition = ASC_receiveAssociation(network, &association, maxReceivePduSize, nullptr, nullptr,
                                                   m_tls ? OFTrue : OFFalse, DUL_NOBLOCK, acceptWaitSeconds);
    if (condition.bad() || isNeedStop()) {
        if (condition != DUL_NOASSOCIATIONREQUEST)
            qWarning() << m_name << ": cannot establish the association: " << condition.text();
        // Nothing was sent to this peer, so there is nothing it must read
        // before the close: closing at once keeps a peer that stalls from
        // holding the listener for the drop's wait as well.
        if (association) {
            ASC_dropAssociation(association);
            ASC_destroyAssociation(&association);
        }
        return;
    }

    condition = ASC_setAPTitles(association->params, nullptr, nullptr, m_aeTitle.toLocal8Bit().constData());
    if (condition.bad())
        qWarning() << m_name << ": cannot set AETitles: " << condition.text();

    condition = ASC_acceptContextsWithPreferredTransferSyntaxes(
        association->params, const_cast<const char**>(m_abstractSyntaxes), m_abstractSyntaxesCount,
        const_cast<const char**>(m_transferSyntaxes), m_transferSyntaxesCount);
    if (condition.bad())
        qWarning() << m_name << ": cannot accept contexts from association with preffered transfer syntaxes. Error: "
                   << condition.text();

    // Every service accepts the storage SOP classes, whatever its own tables.
    condition = ASC_acceptContextsWithPreferredTransferSyntaxes(
        association->params, dcmAllStorageSOPClassUIDs, numberOfDcmAllStorageSOPClassUIDs,
        const_cast<const char**>(m_transferSyntaxes), m_transferSyntaxesCount);
    if (condition.bad())
        qWarning() << m_name << ": cannot accept contexts from association with "
                   << "all storage transfer syntaxes. Error: " << condition.text();

    m_tasks.append(QtConcurrent::run(&m_pool, [this, association]() { handleConnection(association); }));
}

void Server::handleConnection(T_ASC_Association* association)
{
    char callingTitle[17] = {};
    char calledTitle[17] = {};
    ASC_getAPTitles(association->params, callingTitle, sizeof(callingTitle), calledTitle, sizeof(calledTitle),
                    nullptr, 0);

    if (m_aeTitle != QString::fromLocal8Bit(calledTitle)) {
        T_ASC_RejectParameters reject = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                         ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED};
        ASC_rejectAssociation(association, &reject);
        dropAssociation(association);
        qDebug() << "Incoming DICOM Association rejected: Called AE Title mismatch. Received: '" << calledTitle
                 << "'";
        return;
    }

    const QString callingHost = QString::fromLatin1(association->params->DULparams.callingPresentationAddress);
    if (!checkTitles(callingTitle, callingHost)) {
        T_ASC_RejectParameters reject = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                         ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED};
        ASC_rejectAssociation(association, &reject);
        dropAssociation(association);
        return;
    }

    const int connectionId = ++g_lastConnectionID;

    OFCondition loopCondition = ASC_acknowledgeAssociation(association, nullptr, nullptr);
    if (loopCondition.bad())
        QV_ASSOC_LINE(warning, m_name, connectionId)
            << ": can not acknowledge the association: " << loopCondition.text();

    while (loopCondition.good()) {
        if (isNeedStop()) {
            ASC_abortAssociation(association);
            break;
        }
        T_ASC_PresentationContextID presentationContextId = 0;
        T_DIMSE_Message message;
        DcmDataset* statusDetail = nullptr;
        const OFCondition received = DIMSE_receiveCommand(association, DIMSE_BLOCKING, 0, &presentationContextId,
                                                          &message, &statusDetail);
        if (received == DUL_PEERABORTEDASSOCIATION) {
            QV_ASSOC_LINE(info, m_name, connectionId) << ": peer aborted association";
            delete statusDetail;
            break;
        }
        if (received == DUL_PEERREQUESTEDRELEASE) {
            const OFCondition released = ASC_acknowledgeRelease(association);
            if (released.bad())
                QV_ASSOC_LINE(warning, m_name, connectionId) << " can not release ack. " << released.text();
            delete statusDetail;
            break;
        }
        if (received.bad()) {
            QV_ASSOC_LINE(warning, m_name, connectionId) << " can not receive command. Text: " << received.text();
            ASC_abortAssociation(association);
            delete statusDetail;
            break;
        }
        for (const auto& middleware : m_middlewares) {
            const MiddlewareResult result =
                middleware->processRequest(association, &message, presentationContextId, connectionId);
            if (result.isHandled()) {
                loopCondition = result.getCondition();
                break;
            }
        }
        delete statusDetail;
    }
    dropAssociation(association);
}

bool Server::checkTitles(const char* callingAeTitle, const QString& callingHost) const
{
    const QString title = QString::fromLocal8Bit(callingAeTitle);
    if (findCaller(title, callingHost).kind != CallerKind::None)
        return true;
    if (NetworkSettings::acceptUnknown())
        return true;
    LOG_INFO(LogRanks::dicomCore, -1) << " " << m_name << " can not find calling \"" << title
                                      << "\". Association will be rejected";
    return false;
}

} // namespace Dicom
