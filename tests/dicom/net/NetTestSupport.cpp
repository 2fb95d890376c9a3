/*
 * Helpers shared by the network tests. They install in-memory network settings, run external
 * programs such as the DCMTK tools and openssl with a bounded wait, make throwaway key pairs,
 * write a minimal DICOM file, and start peer servers that are killed when their object goes.
 * PeerProcess::start returns only once its port accepts connections, so a test can talk to the
 * peer straight away. Ports come from port(), which keeps one choice per preferred port for the
 * whole process and claims it in a folder shared by the whole machine, so parallel test binaries
 * do not pick the same port. The test log is opened once per process, and logText rereads the
 * whole file on every call.
 */
#include "NetTestSupport.h"

#include "core/Log.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>

#include <signal.h>
#include <unistd.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

namespace NetTest {

std::shared_ptr<TestNetworkSettings> installSettings()
{
    // Each call installs a new object, so values a previous test changed do not carry over; the
    // caller keeps the pointer to change fields later.
    auto settings = std::make_shared<TestNetworkSettings>();
    Dicom::NetworkSettings::setSource(settings);
    return settings;
}

ToolResult runTool(const QString& program, const QStringList& arguments, int timeoutMs)
{
    ToolResult result;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TCP_NODELAY"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // If the program does not start within five seconds the result keeps its defaults: exitCode
    // -1, finished false and empty output.
    if (!process.waitForStarted(5000))
        return result;
    result.finished = process.waitForFinished(timeoutMs);
    // On time-out the process is killed and reaped, so finished stays false and the exit code read
    // below is the killed process's.
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.exitCode = process.exitCode();
    // Because the channels are merged, this holds stdout and stderr interleaved in the order they
    // were written.
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

bool makeCertificates(const QString& dir, Certificates& c)
{
    c.dir = dir;
    c.serverKey = dir + "/server.key";
    c.serverCert = dir + "/server.crt";
    c.clientKey = dir + "/client.key";
    c.clientCert = dir + "/client.crt";
    c.otherKey = dir + "/other.key";
    // -nodes leaves the key unencrypted so the tools can load it without a passphrase; each
    // certificate is self-signed and valid for two days.
    auto selfSigned = [](const QString& key, const QString& cert, const QString& name) {
        return runTool(QStringLiteral("openssl"),
                       {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                        "-subj", "/CN=" + name})
                   .exitCode
            == 0;
    };
    // The && chain stops at the first failing openssl call, so on false some of the files in c may
    // not exist.
    return selfSigned(c.serverKey, c.serverCert, "quarvine-test-server")
        && selfSigned(c.clientKey, c.clientCert, "quarvine-test-client")
        && runTool(QStringLiteral("openssl"), {"genrsa", "-out", c.otherKey, "2048"}).exitCode == 0;
}

bool useServerCertificates(TestNetworkSettings& settings, const QString& dir, Certificates& certificates)
{
    if (!makeCertificates(dir, certificates))
        return false;
    settings.serverKey = certificates.serverKey;
    settings.serverCert = certificates.serverCert;
    // Only the client's certificate is trusted. The client key and certificate fields of settings
    // are left as they were.
    settings.trusted = QStringList{certificates.clientCert};
    return true;
}

bool writeTestDicomFile(const QString& path, const QString& sopInstanceUid)
{
    DcmFileFormat file;
    DcmDataset* dataset = file.getDataset();
    dataset->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    dataset->putAndInsertString(DCM_SOPInstanceUID, sopInstanceUid.toLatin1().constData());
    dataset->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.9.7433.1.1");
    dataset->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.9.7433.1.2");
    dataset->putAndInsertString(DCM_PatientID, "NET-TEST");
    dataset->putAndInsertString(DCM_PatientName, "Test^Network");
    dataset->putAndInsertString(DCM_Modality, "OT");
    dataset->putAndInsertUint16(DCM_Rows, 2);
    dataset->putAndInsertUint16(DCM_Columns, 2);
    dataset->putAndInsertUint16(DCM_BitsAllocated, 8);
    dataset->putAndInsertUint16(DCM_BitsStored, 8);
    dataset->putAndInsertUint16(DCM_HighBit, 7);
    dataset->putAndInsertUint16(DCM_PixelRepresentation, 0);
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    // Four bytes fill the 2×2 frame of one 8-bit sample per pixel declared above; a different size
    // would not match Rows and Columns.
    const Uint8 pixels[4] = {0, 64, 128, 255};
    dataset->putAndInsertUint8Array(DCM_PixelData, pixels, 4);
    return file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good();
}

bool portAcceptsConnections(int port)
{
    QTcpSocket socket;
    // The connect waits at most 500 ms. abort then drops the connection at once, without a
    // graceful close.
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    const bool connected = socket.waitForConnected(500);
    socket.abort();
    return connected;
}

PeerProcess::PeerProcess(const QString& program, const QStringList& arguments, int port)
    : m_program(program), m_arguments(arguments), m_port(port)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

PeerProcess::~PeerProcess()
{
    // The peer is killed rather than asked to stop, and reaped so no zombie outlives the test.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool PeerProcess::start()
{
    m_process.start(m_program, m_arguments);
    if (!m_process.waitForStarted(5000))
        return false;
    // A whole server start: on a loaded machine that can take a minute.
    return TestSupport::waitFor([this]() { return portAcceptsConnections(m_port); }, 120000);
}

QString PeerProcess::output()
{
    // readAll drains the process buffer, so text is appended to m_output and each call returns
    // everything read since start, not just the new part.
    m_output += QString::fromLocal8Bit(m_process.readAll());
    return m_output;
}

QString openTestLog()
{
    // Static locals: the folder and the log live for the whole test process. Only the first call
    // sets the level and opens the log; later calls return the stored path.
    static QTemporaryDir dir;
    static QString path;
    if (path.isEmpty()) {
        Log::setLevel(Log::TRACE);
        Log::open(dir.path() + "/test.log", QStringLiteral("yyyyMMdd"));
        // The path is asked back from Log, not built from the name passed to open.
        path = Log::currentFilePath();
    }
    return path;
}

QString logText()
{
    return TestSupport::readFile(openTestLog());
}

} // namespace NetTest

#include <QHash>
#include <QSet>
#include <QTcpServer>

namespace NetTest {

namespace {
// The shell tests' claim of a port (tests/support/server.sh): a file named
// after the port that holds the claiming process's id, in a folder of the
// whole machine. A claim of a process that has ended is taken over.
bool claimPort(int candidate)
{
    // QV_PORT_CLAIMS overrides the folder. mkpath leaves an existing folder as it is.
    const QString folder = qEnvironmentVariable("QV_PORT_CLAIMS", QStringLiteral("/tmp/quarvine-test-ports"));
    QDir().mkpath(folder);
    const QString path = folder + '/' + QString::number(candidate);
    // Two rounds: a stale claim removed in the first round can be created in the second. If the
    // second round fails too, the port counts as taken.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QFile claim(path);
        // NewOnly fails when the file already exists, so of two processes racing for one port only
        // one creates the claim.
        if (claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            claim.write(QByteArray::number(qint64(getpid())) + '\n');
            return true;
        }
        QFile held(path);
        // A claim that vanished or cannot be read sends the loop to its next round.
        if (!held.open(QIODevice::ReadOnly))
            continue;
        const qint64 owner = held.readAll().trimmed().toLongLong();
        held.close();
        // kill with signal 0 only tests whether the process exists. A claim held by this process
        // or by a living one keeps the port. An id that does not parse, or is not positive, counts
        // as stale and is removed.
        if (owner > 0 && (owner == getpid() || kill(pid_t(owner), 0) == 0))
            return false;
        QFile::remove(path);
    }
    return false;
}
} // namespace

int port(int preferred)
{
    // chosen maps each preferred port to the port handed out for it, and taken stops two preferred
    // values from sharing one port. Example: if 21301 is busy, port(21301) may return 21302, and a
    // later port(21302) skips 21302 and tries 21303.
    static QHash<int, int> chosen;
    static QSet<int> taken;
    if (chosen.contains(preferred))
        return chosen.value(preferred);
    for (int candidate = preferred; candidate <= 21999; ++candidate) {
        if (taken.contains(candidate))
            continue;
        QTcpServer probe;
        // The probe listens on all addresses and closes at once. This only shows the port was free
        // at that moment, so the claim still follows.
        if (!probe.listen(QHostAddress::Any, static_cast<quint16>(candidate)))
            continue;
        probe.close();
        if (!claimPort(candidate))
            continue;
        chosen.insert(preferred, candidate);
        taken.insert(candidate);
        return candidate;
    }
    // If no candidate up to 21999 works, the preferred port is returned unchecked and is not
    // remembered.
    return preferred;
}

} // namespace NetTest
