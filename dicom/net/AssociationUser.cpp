/*
 * Opens outgoing DICOM associations through the toolkit and keeps every socket it connects in a
 * process-wide list, so that a stop of the server can shut them all down. build() makes a
 * requestor network whose transport layer is wrapped in WatchingLayer. Each connection the toolkit
 * creates therefore becomes a WatchedConnection, which lists its socket on creation and removes it
 * before the socket is closed. build() then calls request() in short connect attempts until one
 * succeeds, one fails for a reason other than a time-out, the server stops or the connection
 * time-out is used up. abortAll() sets the shared stopped flag and shuts down every listed socket
 * under liveMutex. Expiration times come from a replaceable clock with its own mutex.
 */
#include "dicom/net/AssociationUser.h"

#include "core/Log.h"
#include "dicom/net/NetworkSettings.h"
#include "dicom/net/TlsLayer.h"

#include <QElapsedTimer>
#include <QMutex>

#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmtls/tlslayer.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// The largest PDU proposed in each request's association parameters: 131072 bytes, 128 KiB.
constexpr long maxPduSize = 131072;

// Guards clockFunction, which setClock may replace while other threads read the time.
QMutex clockMutex;
// Empty until setClock gives it a function; while it is empty, now() uses the system clock.
std::function<QDateTime()> clockFunction;

// The longest single wait for a TCP connection to the peer. A longer
// connection time-out is served by fresh attempts of this length, so that a
// stop of the server is seen between them: the toolkit's wait for the
// connection cannot be cut from outside.
constexpr int connectAttemptSeconds = 2;

// The sockets of the outgoing connections, from the moment the toolkit has
// connected one (before the association is negotiated on it) until it
// closes it. A socket leaves the list before it is closed, and the stop
// shuts sockets down under the same mutex, so it never touches a descriptor
// number the system has handed out again.
std::mutex liveMutex;
std::vector<int> liveSockets;
// Set only by abortAll and never reset in the code shown, so after one stop every later build
// fails. It is written under liveMutex, which watchSocket also holds when it reads the flag.
std::atomic<bool> stopped{false};

// abortAll sets the flag and walks the list under the same mutex, so either its loop finds this
// socket or the check below sees the flag. No socket connected around a stop escapes being cut.
void watchSocket(int socket)
{
    std::lock_guard<std::mutex> lock(liveMutex);
    liveSockets.push_back(socket);
    // A stop that came while the toolkit was connecting.
    if (stopped)
        ::shutdown(socket, SHUT_RDWR);
}

// Removes every entry with this number; a number that is not in the list leaves the list
// unchanged.
void unwatchSocket(int socket)
{
    std::lock_guard<std::mutex> lock(liveMutex);
    liveSockets.erase(std::remove(liveSockets.begin(), liveSockets.end(), socket), liveSockets.end());
}

// The toolkit's TCP or TLS connection, known to the stop from its creation:
// the wait for the peer's answer to the association request, a TLS
// handshake and every later read end when the server stops.
class WatchedConnection : public DcmTransportConnection
{
public:
    // The base class gets the same descriptor, so getSocket() and socket() return it. The socket
    // is listed here, before any TLS handshake or association request is sent on it.
    WatchedConnection(std::unique_ptr<DcmTransportConnection> inner, int socket)
        : DcmTransportConnection(socket), m_inner(std::move(inner))
    {
        watchSocket(socket);
    }
    // The descriptor leaves the list before the inner connection is destroyed, so the list never
    // names a descriptor after its owner is gone.
    ~WatchedConnection() override
    {
        forget();
        m_inner.reset();
    }

    // Every transport operation goes straight to the toolkit's own connection; only the two close
    // paths and the destructor do anything more.
    OFCondition serverSideHandshake() override { return m_inner->serverSideHandshake(); }
    OFCondition clientSideHandshake() override { return m_inner->clientSideHandshake(); }
    OFCondition renegotiate(const char* newSuite) override { return m_inner->renegotiate(newSuite); }
    ssize_t read(void* buf, size_t nbyte) override { return m_inner->read(buf, nbyte); }
    ssize_t write(void* buf, size_t nbyte) override { return m_inner->write(buf, nbyte); }
    // The socket is forgotten before the inner close, so its number is off the list before the
    // system can hand it out again.
    void close() override
    {
        forget();
        m_inner->close();
    }
    void closeTransportConnection() override
    {
        forget();
        m_inner->closeTransportConnection();
    }
    unsigned long getPeerCertificateLength() override { return m_inner->getPeerCertificateLength(); }
    unsigned long getPeerCertificate(void* buf, unsigned long bufLen) override
    {
        return m_inner->getPeerCertificate(buf, bufLen);
    }
    OFBool networkDataAvailable(int timeout) override { return m_inner->networkDataAvailable(timeout); }
    OFBool isTransparentConnection() override { return m_inner->isTransparentConnection(); }
    OFString& dumpConnectionParameters(OFString& str) override { return m_inner->dumpConnectionParameters(str); }

    // The descriptor given at construction, read back through the base class.
    int socket() { return static_cast<int>(getSocket()); }

private:
    // close, closeTransportConnection and the destructor can all run on one connection, but only
    // the first call removes the number. A later removal could hit the same number already reused
    // and listed by a newer connection.
    void forget()
    {
        if (m_forgotten)
            return;
        unwatchSocket(static_cast<int>(getSocket()));
        m_forgotten = true;
    }

    std::unique_ptr<DcmTransportConnection> m_inner;
    bool m_forgotten = false;
};

// The requestor network's transport layer: the toolkit's own (plain or TLS)
// makes each connection, which is watched from then on.
class WatchingLayer : public DcmTransportLayer
{
public:
    // Owns the toolkit's plain or TLS layer and lives as long as the network that owns this
    // wrapper.
    explicit WatchingLayer(std::unique_ptr<DcmTransportLayer> inner) : m_inner(std::move(inner)) {}

    // A null from the inner layer is passed on unchanged. Otherwise the toolkit receives the
    // wrapped connection, which lists the socket at once.
    DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override
    {
        std::unique_ptr<DcmTransportConnection> connection(m_inner->createConnection(openSocket, useSecureLayer));
        if (!connection)
            return nullptr;
        return new WatchedConnection(std::move(connection), static_cast<int>(openSocket));
    }

private:
    std::unique_ptr<DcmTransportLayer> m_inner;
};

// Returns -1 when there is no association, no DUL association, or a transport connection that is
// not a WatchedConnection (a null one included), so m_socket only ever holds a descriptor on the
// watch list.
int socketOf(T_ASC_Association* association)
{
    if (!association || !association->DULassociation)
        return -1;
    auto* connection = dynamic_cast<WatchedConnection*>(DUL_getTransportConnection(association->DULassociation));
    return connection ? connection->socket() : -1;
}

// The condition build() returns once the server stops, whether or not it got as far as the
// network.
OFCondition serverStops()
{
    return makeOFCondition(OFM_dcmnet, DULC_NETWORKCLOSED, OF_error, "The server stops");
}

// A connection attempt that ended because its time was up (the peer's
// address did not answer), not because the peer refused.
bool connectTimedOut(const OFCondition& condition)
{
    // Needs both the TCP-init code and "(Timeout)" in the text. A refused connection carries the
    // same code without that text and ends the retry loop in build().
    return condition.code() == DULC_TCPINITERROR && std::strstr(condition.text(), "(Timeout)") != nullptr;
}

// Example: 1500 ms gives (1500 + 999) / 1000 = 2 s, 1000 ms gives 1 s, and 0 or a negative value
// gives 0.
int wholeSecondsRoundedUp(int milliseconds)
{
    return milliseconds <= 0 ? 0 : (milliseconds + 999) / 1000;
}

// Zeroes all 17 bytes and copies at most 16, so byte 16 stays zero and the title is always
// terminated. A longer title is cut to its first 16 bytes.
void copyAeTitle(char (&target)[17], const QByteArray& title)
{
    std::memset(target, 0, sizeof(target));
    std::strncpy(target, title.constData(), 16);
}

} // namespace

// The list is built on the first call only, as a function-local static, and the returned reference
// stays valid for the life of the process.
const QStringList& AssociationUser::defaultSopClasses()
{
    static const QStringList sopClasses = {
        // Verification, Study Root Q/R FIND, MOVE, GET, Storage Commitment Push
        QStringLiteral("1.2.840.10008.1.1"), QStringLiteral("1.2.840.10008.5.1.4.1.2.2.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.2.2.2"), QStringLiteral("1.2.840.10008.5.1.4.1.2.2.3"),
        QStringLiteral("1.2.840.10008.1.20.1"),
        // Stored print, hardcopy grayscale and colour (retired)
        QStringLiteral("1.2.840.10008.5.1.1.27"), QStringLiteral("1.2.840.10008.5.1.1.29"),
        QStringLiteral("1.2.840.10008.5.1.1.30"),
        // Storage
        QStringLiteral("1.2.840.10008.5.1.4.1.1.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.1.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.1.2.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.1.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.1.3.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.2.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.2.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.3"), QStringLiteral("1.2.840.10008.5.1.4.1.1.3.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.4"), QStringLiteral("1.2.840.10008.5.1.4.1.1.4.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.4.2"), QStringLiteral("1.2.840.10008.5.1.4.1.1.4.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.5"), QStringLiteral("1.2.840.10008.5.1.4.1.1.6"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.6.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.6.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.7"), QStringLiteral("1.2.840.10008.5.1.4.1.1.7.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.7.2"), QStringLiteral("1.2.840.10008.5.1.4.1.1.7.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.7.4"), QStringLiteral("1.2.840.10008.5.1.4.1.1.8"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9"), QStringLiteral("1.2.840.10008.5.1.4.1.1.9.1.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.1.2"), QStringLiteral("1.2.840.10008.5.1.4.1.1.9.1.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.2.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.9.3.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.4.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.9.4.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.5.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.9.6.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.10"), QStringLiteral("1.2.840.10008.5.1.4.1.1.11"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.11.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.11.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.11.3"), QStringLiteral("1.2.840.10008.5.1.4.1.1.11.4"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.11.5"), QStringLiteral("1.2.840.10008.5.1.4.1.1.12.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.12.1.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.12.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.12.2.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.13.1.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.13.1.2"), QStringLiteral("1.2.840.10008.5.1.4.1.1.13.1.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.12.3"), QStringLiteral("1.2.840.10008.5.1.4.1.1.20"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.66"), QStringLiteral("1.2.840.10008.5.1.4.1.1.66.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.66.2"), QStringLiteral("1.2.840.10008.5.1.4.1.1.66.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.66.4"), QStringLiteral("1.2.840.10008.5.1.4.1.1.66.5"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.67"), QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.1.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.2"), QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.2.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.3"), QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.4"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.4.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.5.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.5.2"), QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.5.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.5.4"), QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.6"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.78.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.78.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.78.3"), QStringLiteral("1.2.840.10008.5.1.4.1.1.78.4"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.78.5"), QStringLiteral("1.2.840.10008.5.1.4.1.1.78.6"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.78.7"), QStringLiteral("1.2.840.10008.5.1.4.1.1.78.8"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.79.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.80.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.11"), QStringLiteral("1.2.840.10008.5.1.4.1.1.88.22"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.33"), QStringLiteral("1.2.840.10008.5.1.4.1.1.88.40"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.50"), QStringLiteral("1.2.840.10008.5.1.4.1.1.88.59"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.65"), QStringLiteral("1.2.840.10008.5.1.4.1.1.88.67"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.88.69"), QStringLiteral("1.2.840.10008.5.1.4.1.1.88.70"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.104.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.104.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.128"), QStringLiteral("1.2.840.10008.5.1.4.1.1.129"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.130"), QStringLiteral("1.2.840.10008.5.1.4.1.1.131"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.481.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.3"), QStringLiteral("1.2.840.10008.5.1.4.1.1.481.4"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.5"), QStringLiteral("1.2.840.10008.5.1.4.1.1.481.6"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.7"), QStringLiteral("1.2.840.10008.5.1.4.1.1.481.8"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.481.9"), QStringLiteral("1.2.840.10008.5.1.4.43.1"),
        QStringLiteral("1.2.840.10008.5.1.4.44.1"), QStringLiteral("1.2.840.10008.5.1.4.45.1"),
    };
    return sopClasses;
}

// Passing an empty function returns now() to the system clock.
void AssociationUser::setClock(std::function<QDateTime()> clock)
{
    QMutexLocker locker(&clockMutex);
    clockFunction = std::move(clock);
}

// The clock is called with clockMutex held, so a clock function must not call setClock or now
// itself.
QDateTime AssociationUser::now()
{
    QMutexLocker locker(&clockMutex);
    return clockFunction ? clockFunction() : QDateTime::currentDateTime();
}

// The server's AE title is taken in the local 8-bit encoding and cut to 16 bytes.
AssociationUser::AssociationUser(E_TransferSyntax transferSyntax, QObject* parent)
    : QObject(parent), m_transferSyntax(transferSyntax)
{
    copyAeTitle(m_callingAeTitle, Dicom::NetworkSettings::serverAeTitle().toLocal8Bit());
}

// A null title is taken as an empty one.
AssociationUser::AssociationUser(const char* callingAeTitle, E_TransferSyntax transferSyntax, QObject* parent)
    : QObject(parent), m_transferSyntax(transferSyntax)
{
    copyAeTitle(m_callingAeTitle, QByteArray(callingAeTitle ? callingAeTitle : ""));
}

AssociationUser::~AssociationUser()
{
    destroy();
}

// Keeps only the list's address, so changes the caller makes to the list show up in the next
// build.
void AssociationUser::setAcceptableSopClasses(QStringList& sopClasses)
{
    m_acceptableSopClasses = &sopClasses;
}

// Replaces any earlier set of contexts; an empty vector makes later builds fall back to the SOP
// class list.
void AssociationUser::setProposedContexts(std::vector<ProposedContext> contexts)
{
    m_proposedContexts = std::move(contexts);
}

// Context IDs are the odd numbers 2i + 1: the first entry gets 1, and entry 127 gets 255, the
// largest value an ID byte holds, hence the limit of 128 entries. A context the toolkit rejects is
// only logged, and the remaining contexts are still added.
void AssociationUser::addPresentationContext(T_ASC_Parameters* parameters, const char* transferSyntaxUid)
{
    if (!m_proposedContexts.empty()) {
        for (std::size_t i = 0; i < m_proposedContexts.size(); ++i) {
            const char* syntaxes[] = {m_proposedContexts[i].transferSyntaxUid.constData()};
            const OFCondition condition = ASC_addPresentationContext(
                parameters, static_cast<T_ASC_PresentationContextID>(2 * i + 1),
                m_proposedContexts[i].sopClassUid.constData(), syntaxes, 1);
            if (condition.bad())
                LOG_ERROR(LogRanks::dicomCore, -1)
                    << " AssociationUser: Cannot add presentation context: " << condition.text();
        }
        return;
    }
    // Without a list from setAcceptableSopClasses, the default SOP classes are proposed.
    const QStringList& list = m_acceptableSopClasses ? *m_acceptableSopClasses : defaultSopClasses();
    const char* transferSyntaxes[] = {transferSyntaxUid};
    for (int i = 0; i < list.size(); ++i) {
        // The converted UID lives until the end of the iteration, which covers the toolkit call
        // that reads it.
        const QByteArray uid = list.at(i).toLocal8Bit();
        const OFCondition condition = ASC_addPresentationContext(
            parameters, static_cast<T_ASC_PresentationContextID>(2 * i + 1), uid.constData(), transferSyntaxes, 1);
        if (condition.bad())
            LOG_ERROR(LogRanks::dicomCore, -1)
                << " AssociationUser: Cannot add presentation context: " << condition.text();
    }
}

OFCondition AssociationUser::build(const AETitle* remote, const char* transferSyntaxUid)
{
    // Checked before the held association, so a null peer fails even while an association is held.
    if (!remote)
        return EC_IllegalParameter;
    // A held association is reported as success without contacting the peer or checking for a
    // stop.
    if (m_association)
        return EC_Normal;
    if (stopping())
        return serverStops();
    // A null syntax means explicit VR little endian.
    if (!transferSyntaxUid)
        transferSyntaxUid = UID_LittleEndianExplicitTransferSyntax;

    // A failed initialization is only logged. m_network then stays null, and request() returns
    // ASC_NULLKEY for every attempt.
    OFCondition condition = ASC_initializeNetwork(NET_REQUESTOR, remote->port, 0, &m_network, 0);
    if (condition.bad())
        LOG_WARN(LogRanks::dicomCore, -1) << " AssociationUser: initialize network failed. Text: " << condition.text();
    if (m_network) {
        std::unique_ptr<DcmTransportLayer> layer;
        if (remote->useTlsPort)
            layer = Dicom::makeTlsLayer(NET_REQUESTOR, Dicom::NetworkSettings::clientPrivateKeyPath(),
                                        Dicom::NetworkSettings::clientCertificatePath(),
                                        Dicom::NetworkSettings::trustedCertificates());
        // A TLS layer that cannot be made falls back to the toolkit's plain layer.
        if (!layer)
            layer = std::make_unique<DcmTransportLayer>();
        auto* watching = new WatchingLayer(std::move(layer));
        // On success the network owns the wrapper, as the third argument asks. On failure it is
        // deleted here, and connections are then made without the watch.
        condition = ASC_setTransportLayer(m_network, watching, 1);
        if (condition.bad()) {
            delete watching;
            OFString dump;
            LOG_ERROR(LogRanks::dicomCore, -1) << DimseCondition::dump(dump, condition).c_str();
        }
    }

    // 2500 ms gives a 3 s wait for the peer's answer; 0 or less gives 0, which makes request()
    // block (see there).
    const int requestTimeout = wholeSecondsRoundedUp(Dicom::NetworkSettings::regionalDcmConnTimeoutMs());
    // Example with 5000 ms: the attempts get min(5, 2) = 2 s, then min(3, 2) = 2 s, then 1 s, and
    // the loop ends once 5000 ms have passed. With 0 ms there is exactly one attempt, because the
    // elapsed time is already at least 0.
    const int connectMs = std::max(0, Dicom::NetworkSettings::regionalTcpConnTimeoutMs());
    QElapsedTimer connecting;
    connecting.start();
    for (;;) {
        const int leftSeconds = wholeSecondsRoundedUp(connectMs - static_cast<int>(connecting.elapsed()));
        // The toolkit's global connect time-out is set again before each attempt, to the time left
        // and at most connectAttemptSeconds.
        dcmConnectionTimeout.set(std::min(leftSeconds, connectAttemptSeconds));
        condition = request(remote, transferSyntaxUid, requestTimeout);
        // Only a timed-out connect is tried again. Success, a refusal, any other failure, a stop
        // or an exhausted time-out ends the loop.
        if (condition.good() || !connectTimedOut(condition) || stopping() || connecting.elapsed() >= connectMs)
            break;
        // Frees what the failed attempt left, so the next request() starts with no association.
        dropFailedRequest();
    }
    if (condition.good()) {
        // The socket is recorded only for an established association.
        m_socket = socketOf(m_association);
        return condition;
    }
    if (stopping()) {
        // Cut by the stop, whatever the toolkit made of it.
        dropFailedRequest();
        return serverStops();
    }

    // The proposal text is appended to both failure logs: the single transfer syntax, or the
    // number of contexts when setProposedContexts supplied them.
    const QByteArray proposal = m_proposedContexts.empty()
                                    ? QByteArray("\n Proposed transfer syntax: ") + transferSyntaxUid
                                    : QByteArray("\n Proposed presentation contexts: ")
                                          + QByteArray::number(static_cast<int>(m_proposedContexts.size()));
    if (condition == DUL_ASSOCIATIONREJECTED && m_association) {
        T_ASC_RejectParameters reject;
        // The reject reason is read from the association's parameters, which is why the
        // association is dropped only after the logging.
        ASC_getRejectParameters(m_association->params, &reject);
        OFString rejectText;
        ASC_printRejectParameters(rejectText, &reject);
        LOG_ERROR(LogRanks::dicomCore, -1)
            << " Association Rejected: " << condition.text() << "(" << condition.code() << ")\n"
            << rejectText.c_str() << proposal.constData();
    } else {
        OFString dump;
        LOG_ERROR(LogRanks::dicomCore, -1) << " Association Request Failed: \n"
                                           << DimseCondition::dump(dump, condition).c_str()
                                           << proposal.constData();
    }
    dropFailedRequest();
    return condition;
}

OFCondition AssociationUser::request(const AETitle* remote, const char* transferSyntaxUid, int requestTimeout)
{
    // Returns ASC_NULLKEY without a network, and also when the parameters cannot be made, instead
    // of the toolkit's own condition.
    if (!m_network)
        return ASC_NULLKEY;
    T_ASC_Parameters* parameters = nullptr;
    OFCondition condition = ASC_createAssociationParameters(&parameters, maxPduSize);
    if (condition.bad()) {
        LOG_ERROR(LogRanks::dicomCore, -1) << " AssociationUser: cannot build parameters:" << condition.text();
        return ASC_NULLKEY;
    }
    // The buffer is zeroed and gethostname may write at most 270 bytes, so the last byte stays
    // zero even when the host name is cut.
    char localHost[271] = {};
    gethostname(localHost, 270);
    const QByteArray peerHost = QStringLiteral("%1:%2").arg(remote->address).arg(remote->port).toLocal8Bit().left(270);
    ASC_setPresentationAddresses(parameters, localHost, peerHost.constData());

    // The called AE title is cut to its first 16 bytes.
    const QByteArray calledTitle = remote->aeTitle.toLocal8Bit().left(16);
    ASC_setAPTitles(parameters, m_callingAeTitle, calledTitle.constData(), nullptr);

    // On failure the parameters are freed here, because they were never handed to a request.
    condition = ASC_setTransportLayerType(parameters, remote->useTlsPort ? OFTrue : OFFalse);
    if (condition.bad()) {
        OFString dump;
        LOG_ERROR(LogRanks::dicomCore, -1) << DimseCondition::dump(dump, condition).c_str();
        ASC_destroyAssociationParameters(&parameters);
        return EC_IllegalParameter;
    }
    addPresentationContext(parameters, transferSyntaxUid);

    // In blocking mode the toolkit ignores the time-out and waits for the
    // peer's answer as long as the socket allows: a peer that accepts the
    // connection and never answers would hold this thread for minutes.
    // Non-blocking mode bounds the wait for the answer by the time-out.
    const DUL_BLOCKOPTIONS mode = requestTimeout > 0 ? DUL_NOBLOCK : DUL_BLOCK;
    return ASC_requestAssociation(m_network, parameters, &m_association, nullptr, nullptr, mode, requestTimeout);
}

void AssociationUser::dropFailedRequest()
{
    // A failed request can leave a toolkit association behind; free it here
    // so that a later build() really tries again instead of reporting success.
    if (m_association) {
        ASC_dropAssociation(m_association);
        ASC_destroyAssociation(&m_association);
        m_association = nullptr;
    }
}

// Example: with a lifetime of 60000 ms, the association expires one minute after this call, as
// measured by now().
void AssociationUser::updateExpirationTime()
{
    m_expirationTime = now().addMSecs(Dicom::NetworkSettings::regionalAssocLifetimeMs());
}

bool AssociationUser::isExpired() const
{
    // Expired from the expiration instant on, not just after it.
    return !(now() < m_expirationTime);
}

// -1 until a build succeeds and again from close() on.
int AssociationUser::socket() const
{
    return m_socket;
}

void AssociationUser::abort()
{
    close(false);
}

// shutdown, unlike close, leaves every descriptor with its connection. Blocked reads and writes on
// it return, and the toolkit still closes it later through WatchedConnection.
void AssociationUser::abortAll()
{
    std::lock_guard<std::mutex> lock(liveMutex);
    stopped = true;
    for (int socket : liveSockets)
        ::shutdown(socket, SHUT_RDWR);
}

// Reads the atomic flag without the mutex; it may lag a concurrent abortAll by one check, but it
// never goes back to false.
bool AssociationUser::stopping()
{
    return stopped;
}

void AssociationUser::destroy()
{
    // After a stop nobody waits for a peer's answer to a release.
    close(!stopping());
}

// The association is ended and freed before the network it was made on is dropped. Both pointers
// end up null, so a second close does nothing beyond resetting m_socket.
void AssociationUser::close(bool release)
{
    m_socket = -1;
    if (m_association) {
        if (release)
            ASC_releaseAssociation(m_association);
        else
            ASC_abortAssociation(m_association);
        ASC_dropAssociation(m_association);
        ASC_destroyAssociation(&m_association);
        m_association = nullptr;
    }
    if (m_network) {
        ASC_dropNetwork(&m_network);
        m_network = nullptr;
    }
}
