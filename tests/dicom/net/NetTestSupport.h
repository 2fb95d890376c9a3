#pragma once

#include "dicom/net/NetworkSettings.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace NetTest {

// Network settings held in memory, for servers run inside a test binary.
class TestNetworkSettings : public Dicom::NetworkSettingsSource
{
public:
    QString serverAeTitleValue = QStringLiteral("PACS_Quarvine");
    bool acceptUnknownValue = false;
    QString importAeTitleValue = QStringLiteral("dcm_import");
    AETitle regional = AETitle(-1, QStringLiteral("AE_DEFAULT"), QStringLiteral("127.0.0.1"), 3000, false, 7,
                               DICOM_PEER, QString(), QString(), QString());
    bool regionalEnabledValue = false;
    int dcmConnTimeoutMs = 30000;
    int tcpConnTimeoutMs = 10000;
    int assocLifetimeMs = 120000;
    QString serverKey, serverCert, clientKey, clientCert;
    QStringList trusted;
    QString tlsProfileValue = QStringLiteral("BCP195");
    int unassociatedPerAddressValue = 16;
    int unassociatedTotalValue = 128;

    QString serverAeTitle() const override { return serverAeTitleValue; }
    bool acceptUnknown() const override { return acceptUnknownValue; }
    QString importAeTitle() const override { return importAeTitleValue; }
    AETitle regionalAeTitle() const override { return regional; }
    bool regionalEnabled() const override { return regionalEnabledValue; }
    int regionalDcmConnTimeoutMs() const override { return dcmConnTimeoutMs; }
    int regionalTcpConnTimeoutMs() const override { return tcpConnTimeoutMs; }
    int regionalAssocLifetimeMs() const override { return assocLifetimeMs; }
    QString serverPrivateKeyPath() const override { return serverKey; }
    QString serverCertificatePath() const override { return serverCert; }
    QString clientPrivateKeyPath() const override { return clientKey; }
    QString clientCertificatePath() const override { return clientCert; }
    QStringList trustedCertificates() const override { return trusted; }
    QString tlsProfile() const override { return tlsProfileValue; }
    int unassociatedPerAddress() const override { return unassociatedPerAddressValue; }
    int unassociatedTotal() const override { return unassociatedTotalValue; }
};

// Installs fresh in-memory settings for the scope of a test.
std::shared_ptr<TestNetworkSettings> installSettings();

struct ToolResult
{
    int exitCode = -1;
    bool finished = false;
    QString output; // stdout and stderr together
};

// Runs a DCMTK tool (or any program) and waits at most timeoutMs.
ToolResult runTool(const QString& program, const QStringList& arguments, int timeoutMs = 30000);

// Key pairs made with openssl: server.key/.crt, client.key/.crt and
// other.key (belongs to no certificate here).
struct Certificates
{
    QString dir;
    QString serverKey, serverCert, clientKey, clientCert, otherKey;
};
bool makeCertificates(const QString& dir, Certificates& certificates);
// Makes the key pairs and gives the server side its key and certificate,
// trusting the client's certificate.
bool useServerCertificates(TestNetworkSettings& settings, const QString& dir, Certificates& certificates);

// A small valid Secondary Capture file.
bool writeTestDicomFile(const QString& path, const QString& sopInstanceUid);

// A DCMTK peer process (storescp and the like) that is stopped when the
// object goes. start() waits until the port accepts connections.
class PeerProcess
{
public:
    PeerProcess(const QString& program, const QStringList& arguments, int port);
    ~PeerProcess();
    bool start();
    QString output();

private:
    QProcess m_process;
    QString m_program;
    QStringList m_arguments;
    int m_port;
    QString m_output;
};

// True once something accepts TCP connections on 127.0.0.1:port.
bool portAcceptsConnections(int port);

// The log file the test's log is written to; opened on first use.
QString openTestLog();
QString logText();

} // namespace NetTest

namespace NetTest {
// A port of the test range that can be bound now, the same one for every call
// with the same preferred port. The test range (21000-21999) lies below the
// kernel's ephemeral ports, so no client connection of a parallel test takes
// a port between the choice and the listen; one may still be held by another
// test binary, hence the probe, or chosen and not yet bound by a test beside
// this one, hence the claim shared with the shell tests.
int port(int preferred);
} // namespace NetTest
