/*
 * End-to-end tests of the HL7 service: a host worker or the whole manager runs on its own thread
 * against the test database, and a peer speaks MLLP to it. The peer is the external node peer run
 * by runPeer, which reports JSON lines, a raw socket (RawPeer), or an in-process listener that
 * acts as the ordering system (InProcessRis). Incoming orders are checked in the tables the worker
 * writes. Outgoing messages are built with HL7Converter, put into HL7_FOR_SEND and watched until
 * the worker delivers or drops them. Settings-driven tests save hosts through HL7Settings and
 * remove them at the end, because the manager reconfigures on every settings change.
 */
#include "Hl7Fixtures.h"

#include "hl7/model/MSA.h"
#include "hl7/model/MessageACK.h"
#include "hl7/service/Hl7HostWorker.h"
#include "hl7/service/Hl7Hooks.h"
#include "hl7/service/Hl7SendQueue.h"
#include "hl7/service/Hl7v2Manager.h"
#include "settings/HL7Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>

using namespace hl7test;

namespace {

// Both identifiers are listed as clients of every link that link builds unless a test passes its
// own list.
const QString ris = QStringLiteral("RIS");
const QString otherRis = QStringLiteral("RIS2");

// Asks the system for a free local port; the probe server closes when it goes out of scope,
// leaving the port for the worker or peer to bind.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

Hl7Host link(int id, Hl7Host::Hl7HostConnectionType type, int port, const QString& version = QStringLiteral("2.5.1"),
            const QStringList& clients = {ris, otherRis})
{
    return Hl7Host(id, true, QStringLiteral("test link"), QStringLiteral("PACS"), clients,
                   QStringLiteral("UTF-8"), QStringLiteral("UTF-8"), 0x0B, DEFAULT_END_SEQUENCE, '\r', version, type,
                   QStringLiteral("127.0.0.1"), static_cast<unsigned short>(port), false, true, true, true, false,
                   false, true, true, false, 0);
}

// A host worker on a thread of its own, as the manager runs it.
class RunningWorker
{
public:
    explicit RunningWorker(const Hl7Host& host) : m_worker(new Hl7HostWorker(host))
    {
        // The thread runs before the worker moves to it, so the posted start event is handled
        // there, not on the test thread.
        m_thread.start();
        m_worker->moveToThread(&m_thread);
        // A functor connected without a context object runs on the emitting worker thread, hence
        // the atomic flag read by the test thread.
        QObject::connect(m_worker, &Hl7HostWorker::stoped, [this] { m_stopped = true; });
        QCoreApplication::postEvent(m_worker, new QEvent(QEvent::Type(Hl7HostWorker::startEvent)));
    }
    // Stops the worker and waits for its stoped signal, queues its deletion to its own thread,
    // then ends and joins the thread before m_thread is destroyed.
    ~RunningWorker()
    {
        QCoreApplication::postEvent(m_worker, new QEvent(QEvent::Type(Hl7HostWorker::stopEvent)));
        EXPECT_TRUE(TestSupport::waitFor([this] { return m_stopped.load(); }, 10000));
        QMetaObject::invokeMethod(m_worker, "deleteLater");
        m_thread.quit();
        m_thread.wait();
    }
    // Lets a test call worker methods such as isRunning from the test thread.
    Hl7HostWorker* operator->() const { return m_worker; }

private:
    QThread m_thread;
    Hl7HostWorker* m_worker;
    std::atomic<bool> m_stopped{false};
};

QString peerDir()
{
    // Directory holding peer.js; SetUp fails every test at once when it is unset.
    return qEnvironmentVariable("QV_HL7_PEER_DIR");
}

// Runs the npm MLLP peer; its JSON lines.
std::vector<QJsonObject> runPeer(const QStringList& arguments, int timeoutMs = 60000)
{
    QProcess peer;
    // node is started as "node peer.js" from this directory, so peer.js must be found there.
    peer.setWorkingDirectory(peerDir());
    peer.start(QStringLiteral("node"), QStringList{QStringLiteral("peer.js")} + arguments);
    EXPECT_TRUE(peer.waitForFinished(timeoutMs)) << "peer did not finish";
    // On a non-zero exit the peer's stderr is printed with the failure.
    EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
    std::vector<QJsonObject> lines;
    // One JSON object per non-blank stdout line; a line that is not valid JSON gives an empty
    // object, so field checks on it fail rather than crash.
    for (const QByteArray& line : peer.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            lines.push_back(QJsonDocument::fromJson(line).object());
    }
    return lines;
}

// Messages written for the peer: one segment a line, a blank line between
// messages.
QString writeMessages(const QTemporaryDir& dir, const QString& name, const QStringList& messages)
{
    // A file in the test's temporary directory, so repeated names within one test overwrite each
    // other.
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // Segments keep the newlines of the raw strings; a blank line separates messages, as the peer
    // reads them.
    file.write(messages.join(QStringLiteral("\n\n")).toUtf8());
    return path;
}

// MSH-15 NE keeps the answers to one per message, as the peer expects.
QString header(const QString& sender, const QString& type, const QString& controlId,
               const QString& acks = QStringLiteral("NE|AL"))
{
    // %1 is the sending application, %2 the message type, %3 the control id and %4 MSH-15 and
    // MSH-16; for example, header(ris, "ORM^O01", "NW1") gives
    // "...|RIS|HOSP|PACS|RAD|...||ORM^O01|NW1|P|2.5.1|||NE|AL".
    return QStringLiteral("MSH|^~\\&|%1|HOSP|PACS|RAD|20240517083015||%2|%3|P|2.5.1|||%4")
        .arg(sender, type, controlId, acks);
}

QString newOrder(const QString& sender, const QString& controlId, const QString& acks = QStringLiteral("NE|AL"))
{
    // The control id also forms the patient id PAT-<id>, the placer number ORD-<id> and the
    // accession ACC-<id>, so every control id makes a distinct patient and order.
    return header(sender, QStringLiteral("ORM^O01"), controlId, acks) + QStringLiteral(R"(
PID|1||PAT-%1^^^HOSP^MR||Doe^John^Q||19800102|M
PV1|1|O|RAD^101^1
ORC|NW|ORD-%1^HIS|||SC||^^^20240520093000^^R
OBR|1|ORD-%1^HIS||CT-HEAD^CT Head^LOCAL^^CT of the head^L2|||20240517||||||Suspected bleed|||99^House^Gregory||ACC-%1||||||CT)")
                                                                          .arg(controlId);
}

// A cancel or discontinue of the order placed by newOrder(…, `placedAs`);
// `patient` and `placer` replace its PID-3 and ORC-2 when given.
QString endOrder(const QString& sender, const QString& control, const QString& controlId,
                 unsigned long long orderId, int procedureId, int stepId, const QString& placedAs = "NW1",
                 const QString& patient = QString(), const QString& placer = QString())
{
    // The chained single-argument arg() calls fill the lowest remaining marker each time: %1
    // ORC-1, %2 the order id, %3 the procedure id, %4 the step id, %5 the patient and %6 the
    // placer, used twice. By default the patient is PAT-NW1 and the placer ORD-NW1, matching
    // newOrder(ris, "NW1").
    return header(sender, QStringLiteral("ORM^O01"), controlId) + QStringLiteral(R"(
PID|1||%5^^^HOSP^MR||Doe^John
ORC|%1|%6^HIS|%2
OBR|1|%6^HIS|%3|CT-HEAD^CT Head^LOCAL||||||||||||||||%4)")
                                                                .arg(control)
                                                                .arg(orderId)
                                                                .arg(procedureId)
                                                                .arg(stepId)
                                                                .arg(patient.isEmpty() ? "PAT-" + placedAs : patient)
                                                                .arg(placer.isEmpty() ? "ORD-" + placedAs : placer);
}

// Queues the status message of the general order placed as
// newOrder(ris, placedAs), stored as order `orderId`; its queue row id, 0 on
// failure.
long long queueStatus(const HL7Converter& converter, const QString& placedAs, hl7::OrderStatus status,
                      unsigned long long orderId = 9)
{
    // The text becomes a general order (OMG^O19) with CR segment ends, as the converter parses it.
    const QString omg = newOrder(ris, placedAs)
                            .replace(QStringLiteral("ORM^O01"), QStringLiteral("OMG^O19"))
                            .replace(QLatin1Char('\n'), QLatin1Char('\r'));
    hl7::MsgPtr ordered;
    std::shared_ptr<hl7::MessageACK> ack;
    EXPECT_TRUE(converter.parse(omg.toUtf8(), ordered, ack));
    hl7::MsgPtr message =
        converter.createChangeStatusMessage(ordered, QStringLiteral("1.2.3"), false, QString(), 7, 8, orderId, status);
    if (!message) {
        ADD_FAILURE() << "no status message";
        return 0;
    }
    // Addressed from PACS to ris, the destination the queue row is stored under.
    message->createHeader(QStringLiteral("PACS"), ris, QStringLiteral("UTF-8"), nullptr);
    long long rowId = 0;
    // Queued without a caller connection; rowId receives the new row's id.
    EXPECT_TRUE(hl7::DAO::insertMessageForSend(converter.encodeToDB(message), ris, nullptr, rowId));
    return rowId;
}

int count(const QString& table)
{
    return scalar(QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt();
}

QString stepStatus(int stepId)
{
    return scalar(QStringLiteral("SELECT STEP_STATUS FROM DICOM_SCHEDULED_PROC_STEP WHERE ID = %1").arg(stepId))
        .toString();
}

class Hl7ServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp skips the test body, so no test runs without the peer.
        ASSERT_FALSE(peerDir().isEmpty()) << "QV_HL7_PEER_DIR names the installed MLLP peer";
        clearTables();
        // Queue row ids start above 32 bits; the client-link test checks that a row id above
        // 4294967295 is still delivered.
        ASSERT_TRUE(startIdsAbove32Bits(QStringLiteral("HL7_FOR_SEND")));
    }
    // A fresh temporary directory for every test, holding the message files given to the peer.
    QTemporaryDir dir;
};

} // namespace

TEST_F(Hl7ServiceTest, OrderBecomesWorklistEntryAndOnlyItsSenderCanCancelIt)
{
    const int port = freePort();
    RunningWorker worker(link(1, Hl7Host::Server, port));
    // The worker must be listening before the peer connects.
    ASSERT_TRUE(TestSupport::waitFor([&] { return worker->isRunning(); }));

    auto answers = runPeer({QStringLiteral("send"), QString::number(port),
                            writeMessages(dir, QStringLiteral("nw"), {newOrder(ris, QStringLiteral("NW1"))})});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0][QStringLiteral("code")].toString(), QStringLiteral("AA"));
    EXPECT_EQ(answers[0][QStringLiteral("controlId")].toString(), QStringLiteral("NW1"));

    // One accepted order gives one order row and one worklist entry.
    ASSERT_EQ(count(QStringLiteral("HL7_ORDER")), 1);
    ASSERT_EQ(count(QStringLiteral("DICOM_REQUESTED_PROC")), 1);
    const auto orderId = scalar(QStringLiteral("SELECT ID FROM HL7_ORDER")).toULongLong();
    const int procedureId = scalar(QStringLiteral("SELECT ID FROM DICOM_REQUESTED_PROC")).toInt();
    const int stepId = scalar(QStringLiteral("SELECT ID FROM DICOM_SCHEDULED_PROC_STEP")).toInt();
    const QString studyUid = scalar(QStringLiteral("SELECT STUDY_UID FROM DICOM_REQUESTED_PROC")).toString();
    EXPECT_EQ(scalar(QStringLiteral("SELECT PID FROM DICOM_REQUESTED_PROC")).toString(), QStringLiteral("PAT-NW1"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT SENDER_NAME FROM HL7_ORDER")).toString(), ris);
    // The order points at its worklist entry through ID_MWL.
    EXPECT_EQ(scalar(QStringLiteral("SELECT ID_MWL FROM HL7_ORDER")).toInt(), procedureId);
    // The generated study UID starts with the prefix checked here.
    EXPECT_TRUE(studyUid.startsWith(QStringLiteral("1.2.276.0.7230010.3.1.2"))) << studyUid.toStdString();
    EXPECT_EQ(stepStatus(stepId), QStringLiteral("SCHEDULED"));

    // The answer carries the ids a later cancel must send back.
    const QString orr = answers[0][QStringLiteral("text")].toString();
    EXPECT_TRUE(orr.contains(QStringLiteral("ORC|OK|"))) << orr.toStdString();
    EXPECT_TRUE(orr.contains(QString::number(orderId))) << orr.toStdString();
    EXPECT_TRUE(orr.contains(studyUid) || orr.contains(QString::number(stepId))) << orr.toStdString();
    // Written completely, the answer leaves the queue.
    EXPECT_TRUE(TestSupport::waitFor([] { return count(QStringLiteral("HL7_FOR_SEND")) == 0; }));

    // Seven messages on one connection, answered in order. The first four each get one thing
    // wrong: a listed sender that did not place the order, a wrong procedure id, another patient,
    // another placer number. Then come the placing sender's cancel, the same cancel again, and a
    // discontinue.
    answers = runPeer({QStringLiteral("send"), QString::number(port),
                       writeMessages(dir, QStringLiteral("ca"),
                                     {endOrder(otherRis, QStringLiteral("CA"), QStringLiteral("CA1"), orderId,
                                               procedureId, stepId),
                                      endOrder(ris, QStringLiteral("CA"), QStringLiteral("CA2"), orderId,
                                               procedureId + 1, stepId),
                                      endOrder(ris, QStringLiteral("CA"), QStringLiteral("CA5"), orderId,
                                               procedureId, stepId, "NW1", "PAT-OTHER"),
                                      endOrder(ris, QStringLiteral("CA"), QStringLiteral("CA6"), orderId,
                                               procedureId, stepId, "NW1", QString(), "ORD-OTHER"),
                                      endOrder(ris, QStringLiteral("CA"), QStringLiteral("CA3"), orderId,
                                               procedureId, stepId),
                                      endOrder(ris, QStringLiteral("CA"), QStringLiteral("CA4"), orderId,
                                               procedureId, stepId),
                                      endOrder(ris, QStringLiteral("DC"), QStringLiteral("DC1"), orderId,
                                               procedureId, stepId)})});
    ASSERT_EQ(answers.size(), 7u);
    struct Expected
    {
        const char* what;
        const char* code;
        const char* control;
    };
    // A repeated cancel is accepted again, while a discontinue after it is refused. Refusals over
    // identity name the field at fault (PID-3 or ORC-2); the others answer with the refusing
    // control code.
    const Expected expected[] = {{"another listed sender", "AE", "ORC|UC"},
                                 {"procedure id of another entry", "AE", "ORC|UC"},
                                 {"the right ids for another patient", "AE", "PID-3"},
                                 {"the right ids with another placer number", "AE", "ORC-2"},
                                 {"the placing sender", "AA", "ORC|CR"},
                                 {"a repeated cancel", "AA", "ORC|CR"},
                                 {"discontinue after cancel", "AE", "ORC|UD"}};
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(expected[i].what);
        EXPECT_EQ(answers[i][QStringLiteral("code")].toString(), QLatin1String(expected[i].code));
        EXPECT_TRUE(answers[i][QStringLiteral("text")].toString().contains(QLatin1String(expected[i].control)))
            << answers[i][QStringLiteral("text")].toString().toStdString();
    }
    // Only the accepted cancel changed anything: the step and the order both end cancelled.
    EXPECT_EQ(stepStatus(stepId), QStringLiteral("CANCELED"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT STATUS FROM HL7_ORDER")).toInt(), int(hl7::OrderStatus::CA));
}

TEST_F(Hl7ServiceTest, UnlistedSenderIsRejectedWhateverItAsksAndNothingIsStored)
{
    const int port = freePort();
    RunningWorker worker(link(1, Hl7Host::Server, port));
    ASSERT_TRUE(TestSupport::waitFor([&] { return worker->isRunning(); }));
    // Ways a message can ask for acknowledgements, the empty pair included; every one still gets
    // an AR answer.
    const QStringList asks = {QStringLiteral("NE|NE"), QStringLiteral("AL|AL"), QStringLiteral("NE|ER"),
                              QStringLiteral("|")};
    for (const QString& ask : asks) {
        SCOPED_TRACE(ask.toStdString());
        const auto answers = runPeer({QStringLiteral("send"), QString::number(port),
                                      writeMessages(dir, QStringLiteral("x"),
                                                    {newOrder(QStringLiteral("INTRUDER"), QStringLiteral("X1"), ask)})});
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0][QStringLiteral("code")].toString(), QStringLiteral("AR"));
        EXPECT_EQ(answers[0][QStringLiteral("controlId")].toString(), QStringLiteral("X1"));
    }
    EXPECT_EQ(count(QStringLiteral("HL7_ORDER")), 0);
    EXPECT_EQ(count(QStringLiteral("DICOM_REQUESTED_PROC")), 0);
    // The AR answer is not left in the send queue either.
    EXPECT_EQ(count(QStringLiteral("HL7_FOR_SEND")), 0);
}

// A link saved without client identifiers loads them as one empty line; a
// message that leaves its sending application empty is still nobody listed.
TEST_F(Hl7ServiceTest, EmptyClientListAdmitsNoSenderNotEvenAnEmptyOne)
{
    const int port = freePort();
    // The client list holds one empty identifier, as a host saved without identifiers loads.
    RunningWorker worker(link(1, Hl7Host::Server, port, QStringLiteral("2.5.1"), {QString()}));
    ASSERT_TRUE(TestSupport::waitFor([&] { return worker->isRunning(); }));
    const auto answers = runPeer({QStringLiteral("send"), QString::number(port),
                                  writeMessages(dir, QStringLiteral("e"), {newOrder(QString(), QStringLiteral("E1"))})});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0][QStringLiteral("code")].toString(), QStringLiteral("AR"));
    EXPECT_EQ(count(QStringLiteral("HL7_ORDER")), 0);
    EXPECT_EQ(count(QStringLiteral("DICOM_REQUESTED_PROC")), 0);
}

TEST_F(Hl7ServiceTest, ClientLinkDeliversTheQueueOnceThePeerListensAndLosesNothingMeanwhile)
{
    const int port = freePort();
    // Queued before any peer listens: a status message for a client of the
    // link, with a row id beyond 32 bits.
    const Hl7Host host = link(1, Hl7Host::Client, port);
    std::shared_ptr<HL7Converter> converter = HL7Converter::createParser(host);
    // The row is queued before any worker runs, with an id beyond 32 bits.
    ASSERT_GT(queueStatus(*converter, QStringLiteral("G7"), hl7::OrderStatus::IP), 4294967295LL);

    RunningWorker worker(host);
    // The peer is down: the worker keeps retrying and the row stays queued.
    TestSupport::processEvents(6000);
    EXPECT_TRUE(worker->isRunning());
    EXPECT_EQ(count(QStringLiteral("HL7_FOR_SEND")), 1);

    const auto received = runPeer(
        {QStringLiteral("listen"), QString::number(port), QStringLiteral("1"), QStringLiteral("40")}, 60000);
    ASSERT_EQ(received.size(), 2u);
    const QString message = received[1][QStringLiteral("received")].toString();
    EXPECT_TRUE(message.contains(QStringLiteral("ORD-G7"))) << message.toStdString();
    // Once delivered and answered, the row leaves the queue.
    EXPECT_TRUE(TestSupport::waitFor([] { return count(QStringLiteral("HL7_FOR_SEND")) == 0; }));
}

TEST_F(Hl7ServiceTest, ManyConnectionsManyOrdersEachAnsweredOnceAndStoredOnce)
{
    const int port = freePort();
    RunningWorker worker(link(1, Hl7Host::Server, port));
    ASSERT_TRUE(TestSupport::waitFor([&] { return worker->isRunning(); }));
    const int orders = 500;
    const auto answers = runPeer({QStringLiteral("load"), QString::number(port), QStringLiteral("20"),
                                  QString::number(orders),
                                  writeMessages(dir, QStringLiteral("t"), {newOrder(ris, QStringLiteral("L{n}"))})},
                                 120000);
    std::map<QString, int> answersById;
    for (const QJsonObject& answer : answers) {
        EXPECT_EQ(answer[QStringLiteral("code")].toString(), QStringLiteral("AA"));
        ++answersById[answer[QStringLiteral("controlId")].toString()];
    }
    // Every control id answered, and answered exactly once.
    EXPECT_EQ(answersById.size(), std::size_t(orders));
    for (const auto& [id, times] : answersById)
        EXPECT_EQ(times, 1) << id.toStdString();
    EXPECT_EQ(count(QStringLiteral("HL7_ORDER")), orders);
    EXPECT_EQ(count(QStringLiteral("DICOM_REQUESTED_PROC")), orders);
    // Distinct PIDs show that no order was stored twice and none overwrote another.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(DISTINCT PID) FROM DICOM_REQUESTED_PROC")).toInt(), orders);
}

namespace {

bool accepts(int port)
{
    // Tries to connect for up to 500 ms, then aborts, so polling leaves no connection open on the
    // worker.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    const bool connected = probe.waitForConnected(500);
    probe.abort();
    return connected;
}

// The manager on its own thread, reconfigured by every settings change, as
// the application runs it.
class RunningManager
{
public:
    // `listenersStarted` runs on the manager's thread as it reports.
    explicit RunningManager(std::function<void()> listenersStarted = {})
    {
        // Named as the application names its HL7v2 thread.
        m_thread.setObjectName(QStringLiteral("HL7v2"));
        // Moved before any connection is made, so queued slots run on the manager's thread.
        m_manager->moveToThread(&m_thread);
        if (listenersStarted)
            QObject::connect(m_manager, &Hl7v2Manager::listenersStarted, listenersStarted);
        // The first reconfigure runs on the manager's thread as soon as it starts.
        QObject::connect(&m_thread, &QThread::started, m_manager, &Hl7v2Manager::reconfigureWorkers,
                         Qt::QueuedConnection);
        // Every HL7Settings change reconfigures the workers, which is how the tests drive the
        // manager.
        QObject::connect(HL7Settings::instance(), &BaseSettings::changed, m_manager,
                         &Hl7v2Manager::reconfigureWorkers, Qt::QueuedConnection);
        // A functor without a context object runs on the emitting thread, hence the atomic
        // counter.
        QObject::connect(m_manager, &Hl7v2Manager::finished, [this] { ++m_finished; });
        m_thread.start();
    }
    ~RunningManager()
    {
        // stopAll is queued to the manager's thread, and its finished signal is awaited before
        // teardown.
        QMetaObject::invokeMethod(m_manager, "stopAll", Qt::QueuedConnection);
        EXPECT_TRUE(TestSupport::waitFor([this] { return m_finished > 0; }, 15000));
        // Connected before deleteLater is queued, so the thread quits right after the manager is
        // destroyed on it, and wait() can return.
        QObject::connect(m_manager, &QObject::destroyed, &m_thread, &QThread::quit, Qt::DirectConnection);
        QMetaObject::invokeMethod(m_manager, "deleteLater", Qt::QueuedConnection);
        m_thread.wait(20000);
    }
    int finishedCount() const { return m_finished; }

private:
    QThread m_thread;
    // Created on the test thread and moved to m_thread in the constructor.
    Hl7v2Manager* m_manager = new Hl7v2Manager;
    std::atomic<int> m_finished{0};
};

Hl7Host withPort(const Hl7Host& host, int port, bool enabled = true)
{
    // A copy of the host with only the port and the enabled flag replaced; every other field is
    // read back from the host.
    return Hl7Host(host.id(), enabled, host.description(), host.serviceIdentifier(),
                   host.externalClientsIdentificators(), host.encoding(), host.unicodeInterpritation(),
                   host.startByte(), host.endByte(), host.segmentSeparator(), host.hl7Version(),
                   host.connectionType(), host.hostIp(), static_cast<unsigned short>(port), host.inAdt(),
                   host.inOmg(), host.inOmi(), host.inOrm(), host.inOru(), host.inSiu(), host.outOmg(),
                   host.outOmi(), host.outOru(), host.timeoutSendCompleted());
}

} // namespace

TEST_F(Hl7ServiceTest, EditingAHostReplacesItsWorkerWithoutRestart)
{
    auto settings = QSharedPointer<SqlConnection>::create();
    const int firstPort = freePort();
    const int secondPort = freePort();
    // A fresh id from settings, so the saved host does not collide with existing ones.
    const int hostId = HL7Settings::instance()->getNewHostId();
    const Hl7Host host = link(hostId, Hl7Host::Server, firstPort);
    // The manager runs before the host is saved, so the save alone must start its worker.
    RunningManager manager;

    ASSERT_TRUE(HL7Settings::instance()->saveHost(host, settings));
    EXPECT_TRUE(TestSupport::waitFor([&] { return accepts(firstPort); }));

    // Another port: the old worker stops listening, its replacement listens.
    ASSERT_TRUE(HL7Settings::instance()->saveHost(withPort(host, secondPort), settings));
    // Both conditions together: the new port accepts and the old one no longer does.
    EXPECT_TRUE(TestSupport::waitFor([&] { return accepts(secondPort) && !accepts(firstPort); }));

    // The enabled flag alone stops and starts the same worker.
    ASSERT_TRUE(HL7Settings::instance()->saveHost(withPort(host, secondPort, false), settings));
    EXPECT_TRUE(TestSupport::waitFor([&] { return !accepts(secondPort); }));
    ASSERT_TRUE(HL7Settings::instance()->saveHost(withPort(host, secondPort), settings));
    EXPECT_TRUE(TestSupport::waitFor([&] { return accepts(secondPort); }));

    // Removing the only host: its worker stops and the manager reports it.
    ASSERT_TRUE(HL7Settings::instance()->removeHost(hostId, settings));
    // The manager's finished report counts once, after its only worker stops.
    EXPECT_TRUE(TestSupport::waitFor([&] { return !accepts(secondPort) && manager.finishedCount() == 1; }));
}

// The start-up banner waits for this report: when it comes, every enabled
// server link accepts, a port another process holds does not keep it back,
// nor does a client link whose peer is down; it comes once, not again when
// the links are configured anew.
TEST_F(Hl7ServiceTest, ListenersAreReportedOnceWhenEveryServerLinkHasTriedItsPort)
{
    auto settings = QSharedPointer<SqlConnection>::create();
    QTcpServer holder;
    // Another listener holds this port, so the link configured on it cannot listen.
    ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
    const int listening = freePort();
    const int secondListening = freePort();
    std::vector<Hl7Host> hosts;
    // Two server links on free ports, one server link on the held port, and a client link to a
    // port nobody listens on.
    const std::pair<Hl7Host::Hl7HostConnectionType, int> links[] = {{Hl7Host::Server, listening},
                                                                   {Hl7Host::Server, holder.serverPort()},
                                                                   {Hl7Host::Client, freePort()},
                                                                   {Hl7Host::Server, secondListening}};
    for (const auto& [type, port] : links) {
        hosts.push_back(link(HL7Settings::instance()->getNewHostId(), type, port));
        ASSERT_TRUE(HL7Settings::instance()->saveHost(hosts.back(), settings));
    }
    std::atomic<int> reports{0};
    std::atomic<bool> acceptedWhenReported{false};
    {
        RunningManager manager([&] {
            // Runs on the manager's thread when it reports, checking that both free server ports
            // already accept connections.
            acceptedWhenReported = accepts(listening) && accepts(secondListening);
            ++reports;
        });
        ASSERT_TRUE(TestSupport::waitFor([&] { return reports.load() > 0; }, 10000));
        EXPECT_TRUE(acceptedWhenReported.load());
        ASSERT_TRUE(HL7Settings::instance()->saveHost(withPort(hosts.front(), freePort()), settings));
        // A settings change reconfigures the links; half a second gives a second report time to
        // appear.
        QThread::msleep(500);
        EXPECT_EQ(reports.load(), 1);
    }
    // Saved hosts persist, and any later manager would start them, so they are removed here.
    for (const Hl7Host& host : hosts)
        EXPECT_TRUE(HL7Settings::instance()->removeHost(host.id(), settings));
}

TEST_F(Hl7ServiceTest, ProcedureStepChangeIsQueuedAsStatusMessageForTheOrderingSystem)
{
    const int port = freePort();
    // A client link to a port nobody listens on, so whatever is queued for it stays in
    // HL7_FOR_SEND.
    Hl7Host host = link(HL7Settings::instance()->getNewHostId(), Hl7Host::Client, port);
    std::shared_ptr<HL7Converter> converter = HL7Converter::createParser(host);
    // General orders as received earlier from the ordering system: one
    // without ZDS and timing, and one stored without its ORC and OBR (as an
    // order without ZDS and timing used to be written), from which no status
    // message can be built that the send poll could read.
    const QString omg = newOrder(ris, QStringLiteral("G1"))
                            .replace(QStringLiteral("ORM^O01"), QStringLiteral("OMG^O19"))
                            .replace(QLatin1Char('\n'), QLatin1Char('\r'));
    // The same order cut before its ORC segment, so it has no ORC or OBR.
    const QString withoutOrder = omg.left(omg.indexOf(QStringLiteral("\rORC")));
    struct Case
    {
        QString received;
        bool queued;
    };
    const Case cases[] = {{omg, true}, {withoutOrder, false}};

    auto settings = QSharedPointer<SqlConnection>::create();
    // Saved, so the manager's pass finds the link that serves ris.
    ASSERT_TRUE(HL7Settings::instance()->saveHost(host, settings));
    RunningManager manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received.toStdString());
        clearTables();
        hl7::MsgPtr received;
        std::shared_ptr<hl7::MessageACK> ack;
        ASSERT_TRUE(converter->parse(c.received.toUtf8(), received, ack));
        const int idMwl = insertWorklistEntry(QStringLiteral("1.2.3.4.5.6"));
        ASSERT_GT(idMwl, 0);
        hl7::DAO::Order order = makeOrder(idMwl, hl7::OrderStatus::SC);
        // The received order is stored with the order row, as its raw message.
        order.rawMsg = converter->encodeToDB(received);
        ASSERT_TRUE(order.insert({}));

        // The step change creates exactly one event for the manager's pass.
        hl7::createMppsEvent(static_cast<unsigned long long>(idMwl), QStringLiteral("IN PROGRESS"),
                             QStringLiteral("CT1"), {});
        ASSERT_EQ(count(QStringLiteral("HL7_EVENT")), 1);
        // The next pass takes the event; a message it can build is queued
        // for the ordering system.
        EXPECT_TRUE(TestSupport::waitFor([] { return count(QStringLiteral("HL7_EVENT")) == 0; }, 8000));
        // The hook moved the order to IP whether or not a message could be built.
        EXPECT_EQ(scalar(QStringLiteral("SELECT STATUS FROM HL7_ORDER")).toInt(), int(hl7::OrderStatus::IP));
        if (!c.queued) {
            // Without ORC and OBR no message is queued, but the event is still taken out of
            // HL7_EVENT.
            EXPECT_EQ(count(QStringLiteral("HL7_FOR_SEND")), 0);
            continue;
        }
        ASSERT_EQ(count(QStringLiteral("HL7_FOR_SEND")), 1);
        EXPECT_EQ(scalar(QStringLiteral("SELECT DESTINATION FROM HL7_FOR_SEND")).toString(), ris);
        // The send poll reads it back whole, with the archive's identifiers.
        const QString queued = scalar(QStringLiteral("SELECT MSG FROM HL7_FOR_SEND")).toString();
        // The queued text is decoded as the send poll would read it, and must give back an order
        // message.
        auto status = std::dynamic_pointer_cast<hl7::OrderMessage>(converter->decodeFromDB(queued));
        ASSERT_NE(status, nullptr) << queued.toStdString();
        EXPECT_EQ(status->type(), hl7::MsgType::OMG);
        EXPECT_EQ(status->orderEvent(), hl7::OrderEvent::SC);
        // The archive's order and worklist ids travel in the message, alongside the accession
        // number from the original order.
        EXPECT_EQ(status->orderId(), order.id);
        EXPECT_EQ(status->procedureId(), static_cast<quint64>(idMwl));
        EXPECT_EQ(status->procedureInfo().accessionNumber, QStringLiteral("ACC-G1"));
    }
    ASSERT_TRUE(HL7Settings::instance()->removeHost(host.id(), settings));
}

namespace {

// A raw MLLP peer: a plain socket, from `local` when given.
struct RawPeer
{
    QTcpSocket socket;
    bool open(int port, const QHostAddress& local = QHostAddress())
    {
        // Binding first makes the server see this source address.
        if (!local.isNull() && !socket.bind(local))
            return false;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        return socket.waitForConnected(5000);
    }
    // Whether the server has closed the line (within `ms`).
    bool closedByServer(int ms = 5000)
    {
        // The line counts as closed if it already is, or if it closes within ms.
        return socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(ms);
    }
    // Everything received within `ms`.
    QByteArray read(int ms)
    {
        QByteArray data;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            if (socket.waitForReadyRead(50))
                data += socket.readAll();
            QCoreApplication::processEvents();
        }
        return data;
    }
    void send(const QString& message)
    {
        QString text = message;
        // Framed with 0x0B in front and \x1c\r behind, with CR between segments, as InProcessRis
        // also splits frames.
        socket.write("\x0b" + text.replace(QLatin1Char('\n'), QLatin1Char('\r')).toUtf8() + "\x1c\r");
        socket.flush();
    }
};

} // namespace

TEST_F(Hl7ServiceTest, ServerLinkAdmitsOnlyItsHostAndUpToItsConnectionCap)
{
    const int port = freePort();
    RunningWorker worker(link(1, Hl7Host::Server, port));
    ASSERT_TRUE(TestSupport::waitFor([&] { return worker->isRunning(); }));

    // Another address of this machine is not the link's host.
    RawPeer stranger;
    ASSERT_TRUE(stranger.open(port, QHostAddress(QStringLiteral("127.0.0.2"))));
    stranger.send(newOrder(ris, QStringLiteral("S1")));
    EXPECT_TRUE(stranger.closedByServer());
    // The server closes the line without answering.
    EXPECT_TRUE(stranger.read(300).isEmpty());
    EXPECT_EQ(count(QStringLiteral("HL7_ORDER")), 0);

    // From the host, up to the cap; one more takes the place of the oldest
    // that has sent nothing yet, so a new message is never refused.
    std::vector<std::unique_ptr<RawPeer>> peers;
    // 64 connections from the host fill the link's cap; none has sent anything.
    for (int i = 0; i < 64; ++i) {
        peers.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(peers.back()->open(port)) << i;
    }
    TestSupport::processEvents(500);
    for (auto& peer : peers)
        EXPECT_EQ(peer->socket.state(), QAbstractSocket::ConnectedState);
    // One connection beyond the cap is accepted, and the oldest silent connection is closed for
    // it.
    RawPeer admitted;
    ASSERT_TRUE(admitted.open(port));
    EXPECT_TRUE(peers.front()->closedByServer());
    // An unlisted sender is used so that the answer, AR, proves the new connection is served.
    admitted.send(newOrder(QStringLiteral("INTRUDER"), QStringLiteral("A1")));
    EXPECT_TRUE(admitted.read(3000).contains("MSA|AR|A1"));
    // Only the oldest gave way.
    EXPECT_FALSE(peers[1]->closedByServer(300));
}

// An answer whose asking connection is gone is dropped: it never reaches
// another peer of the link, whoever connects later.
TEST_F(Hl7ServiceTest, LeftoverAnswerReachesNoOtherConnection)
{
    const int port = freePort();
    const Hl7Host host = link(1, Hl7Host::Server, port);
    std::shared_ptr<HL7Converter> converter = HL7Converter::createParser(host);
    const QString orm = newOrder(ris, QStringLiteral("L1")).replace(QLatin1Char('\n'), QLatin1Char('\r'));
    hl7::MsgPtr received;
    std::shared_ptr<hl7::MessageACK> ack;
    ASSERT_TRUE(converter->parse(orm.toUtf8(), received, ack));
    // An AA answer to an order whose connection never existed in this worker's run.
    hl7::MsgPtr answer = converter->createAnswerMessage(hl7::AckCode::AA, hl7::ErrorCode::NoError, received);
    ASSERT_NE(answer, nullptr);
    long long rowId = 0;
    // Queued for ris before the worker starts, so its first poll finds it.
    ASSERT_TRUE(hl7::DAO::insertMessageForSend(converter->encodeToDB(answer), ris, nullptr, rowId));

    RunningWorker worker(host);
    ASSERT_TRUE(TestSupport::waitFor([&] { return worker->isRunning(); }));
    RawPeer stranger;
    // A fresh connection from the link's host, which must never receive the leftover answer.
    ASSERT_TRUE(stranger.open(port));
    // Past the next poll of the queue.
    EXPECT_EQ(stranger.read(7000), QByteArray());
    // The leftover row is removed from the queue, not kept.
    EXPECT_EQ(count(QStringLiteral("HL7_FOR_SEND")), 0);
}

// A status message stays queued until the ordering system accepts it: a
// refusal sends it again later, and the next one of the same order waits.
TEST_F(Hl7ServiceTest, StatusMessagesLeaveOnlyWhenAcceptedAndInTheOrderRaised)
{
    const int port = freePort();
    const Hl7Host host = link(1, Hl7Host::Client, port);
    std::shared_ptr<HL7Converter> converter = HL7Converter::createParser(host);
    ASSERT_GT(queueStatus(*converter, QStringLiteral("G1"), hl7::OrderStatus::IP), 0);
    // Two messages for the same order (the default order id 9): IP first, then CM.
    ASSERT_GT(queueStatus(*converter, QStringLiteral("G1"), hl7::OrderStatus::CM), 0);
    // An answer left from an earlier connection: never sent on this one.
    auto leftover = std::dynamic_pointer_cast<hl7::MessageACK>(converter->createMessage(hl7::MsgType::ACK));
    // An acknowledgement whose MSA names control id ORIGINAL-7, so any delivery of it is
    // recognisable.
    leftover->addSegment(hl7::MSA::create(hl7::AckCode::AA, "ORIGINAL-7", hl7::ErrorCode::NoError, QString()));
    leftover->createHeader(QStringLiteral("PACS"), ris, QStringLiteral("UTF-8"), nullptr);
    long long leftoverId = 0;
    ASSERT_TRUE(hl7::DAO::insertMessageForSend(converter->encodeToDB(leftover), ris, nullptr, leftoverId));

    RunningWorker worker(host);
    // The peer refuses the first message it gets and accepts the rest.
    const auto lines = runPeer({QStringLiteral("listen"), QString::number(port), QStringLiteral("3"),
                                QStringLiteral("40"), QStringLiteral("1")},
                               60000);
    QStringList statuses;
    for (const QJsonObject& line : lines) {
        const QString message = line[QStringLiteral("received")].toString();
        // Lines that report no received message are skipped.
        if (message.isEmpty())
            continue;
        EXPECT_FALSE(message.contains(QStringLiteral("ORIGINAL-7"))) << message.toStdString();
        const int orc = message.indexOf(QStringLiteral("\rORC|"));
        // The ORC segment is taken from after its CR; field index 5 of it is ORC-5, the order
        // status.
        statuses << message.mid(orc + 1).section(QLatin1Char('\r'), 0, 0).section(QLatin1Char('|'), 5, 5);
    }
    // IP is refused and sent again, and CM goes only after IP was accepted; the leftover answer
    // never appears.
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("IP"), QStringLiteral("IP"), QStringLiteral("CM")}));
    EXPECT_TRUE(TestSupport::waitFor([] { return count(QStringLiteral("HL7_FOR_SEND")) == 0; }, 10000));
}

// Events of orders that no link sends status messages for are closed when
// found, not read again at every pass.
TEST_F(Hl7ServiceTest, EventsNoLinkSendsAreClosed)
{
    const int port = freePort();
    Hl7Host host = link(HL7Settings::instance()->getNewHostId(), Hl7Host::Client, port);
    std::shared_ptr<HL7Converter> converter = HL7Converter::createParser(host);
    auto settings = QSharedPointer<SqlConnection>::create();
    ASSERT_TRUE(HL7Settings::instance()->saveHost(host, settings));
    struct Case
    {
        const char* what;
        QString type;
        QString sender;
    };
    // An ORM order, and a general order from a sender that no link lists; neither gets status
    // messages.
    const Case cases[] = {
        {"an ORM order", QStringLiteral("ORM^O01"), ris},
        {"a sender no link lists", QStringLiteral("OMG^O19"), QStringLiteral("ELSEWHERE")},
    };
    RunningManager manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearTables();
        // newOrder writes ris as the sender; for the second case the order row's senderName is
        // then replaced.
        const QString text = newOrder(ris, QStringLiteral("E1"))
                                 .replace(QStringLiteral("ORM^O01"), c.type)
                                 .replace(QLatin1Char('\n'), QLatin1Char('\r'));
        hl7::MsgPtr received;
        std::shared_ptr<hl7::MessageACK> ack;
        ASSERT_TRUE(converter->parse(text.toUtf8(), received, ack));
        const int idMwl = insertWorklistEntry(QStringLiteral("1.2.3.4.5.7"));
        hl7::DAO::Order order = makeOrder(idMwl, hl7::OrderStatus::SC);
        order.rawMsg = converter->encodeToDB(received);
        order.senderName = c.sender;
        ASSERT_TRUE(order.insert({}));
        hl7::createMppsEvent(static_cast<unsigned long long>(idMwl), QStringLiteral("IN PROGRESS"),
                             QStringLiteral("CT1"), {});
        ASSERT_EQ(count(QStringLiteral("HL7_EVENT")), 1);
        // The event is removed even though nothing is sent.
        EXPECT_TRUE(TestSupport::waitFor([] { return count(QStringLiteral("HL7_EVENT")) == 0; }, 8000));
        EXPECT_EQ(count(QStringLiteral("HL7_FOR_SEND")), 0);
    }
    ASSERT_TRUE(HL7Settings::instance()->removeHost(host.id(), settings));
}

// A backlog larger than a pass commits at once (an ORM order's events, as
// piled up before they were closed), interleaved with the events of a
// general order that the link serves: the backlog is closed in one pass, and
// the served order still gets each of its status messages.
TEST_F(Hl7ServiceTest, BacklogOfEventsNoLinkSendsIsClosedBesideServedOnes)
{
    const int port = freePort();
    Hl7Host host = link(HL7Settings::instance()->getNewHostId(), Hl7Host::Client, port);
    std::shared_ptr<HL7Converter> converter = HL7Converter::createParser(host);
    auto settings = QSharedPointer<SqlConnection>::create();
    ASSERT_TRUE(HL7Settings::instance()->saveHost(host, settings));
    // Parses an order of the given type, stores it with a new worklist entry and status SC, and
    // returns the id the insert gave it.
    const auto storeOrder = [&](const QString& type, const QString& placedAs, const QString& studyUid) {
        const QString text = newOrder(ris, placedAs)
                                 .replace(QStringLiteral("ORM^O01"), type)
                                 .replace(QLatin1Char('\n'), QLatin1Char('\r'));
        hl7::MsgPtr received;
        std::shared_ptr<hl7::MessageACK> ack;
        EXPECT_TRUE(converter->parse(text.toUtf8(), received, ack));
        hl7::DAO::Order order = makeOrder(insertWorklistEntry(studyUid), hl7::OrderStatus::SC);
        order.rawMsg = converter->encodeToDB(received);
        EXPECT_TRUE(order.insert({}));
        return order.id;
    };
    const unsigned long long orm =
        storeOrder(QStringLiteral("ORM^O01"), QStringLiteral("B1"), QStringLiteral("1.2.3.4.5.8"));
    const unsigned long long omg =
        storeOrder(QStringLiteral("OMG^O19"), QStringLiteral("B2"), QStringLiteral("1.2.3.4.5.9"));
    // An event stamped now at station CT1, committed on its own.
    const auto addEvent = [](unsigned long long orderId, hl7::OrderStatus status) {
        hl7::DAO::Event event;
        event.orderId = orderId;
        event.status = status;
        event.eventTime = currentDateTimeISO();
        event.performedStationTitle = QStringLiteral("CT1");
        event.eventSource = 1;
        EXPECT_TRUE(event.saveNew({}));
    };
    // The OMG order gets IP at step 300 and A at step 900, between the ORM events that alternate
    // between IP and A.
    const int backlog = 1100;
    for (int i = 0; i < backlog; ++i) {
        if (i == 300)
            addEvent(omg, hl7::OrderStatus::IP);
        if (i == 900)
            addEvent(omg, hl7::OrderStatus::A);
        addEvent(orm, i % 2 ? hl7::OrderStatus::A : hl7::OrderStatus::IP);
    }
    // 1100 ORM events plus the two of the general order.
    ASSERT_EQ(count(QStringLiteral("HL7_EVENT")), backlog + 2);

    RunningManager manager;
    // The whole backlog, plus the two served events, is taken within one minute.
    EXPECT_TRUE(TestSupport::waitFor([] { return count(QStringLiteral("HL7_EVENT")) == 0; }, 60000));
    // The link's peer is not listening: the messages wait in the queue.
    QStringList queued;
    // A connection of the test's own, reading the queue after the manager's passes.
    SqlConnection c;
    ASSERT_TRUE(c.isOpen() && c->exec(QStringLiteral("SELECT MSG FROM HL7_FOR_SEND ORDER BY ID")));
    while (c->next()) {
        // ORC-5, the order status, of each queued message as it would be sent.
        hl7::MsgPtr message = converter->decodeFromDB(c->value(0).toString());
        ASSERT_NE(message, nullptr);
        // Encoded as it would go on the wire, so ORC-5 is read from the sent form.
        const QString text = QString::fromUtf8(converter->encode(message, nullptr));
        // Segments end with CR or LF runs, depending on the encoding.
        const QStringList segments = text.split(QRegularExpression(QStringLiteral("[\r\n]+")));
        for (const QString& segment : segments) {
            if (segment.startsWith(QStringLiteral("ORC|")))
                queued << segment.section(QLatin1Char('|'), 5, 5);
        }
    }
    // Only the general order's messages are queued, in the order its events were raised.
    EXPECT_EQ(queued, (QStringList{QStringLiteral("IP"), QStringLiteral("A")}));
    ASSERT_TRUE(HL7Settings::instance()->removeHost(host.id(), settings));
}

namespace {

// A RIS on a plain listener: it acknowledges every status message at once
// except those of the placer numbers it keeps silent, and notes which of its
// connections each came on.
struct InProcessRis
{
    QTcpServer listener;
    // Accepted connections; a connection's position in this vector is the index recorded with each
    // message.
    std::vector<std::unique_ptr<QTcpSocket>> lines;
    // Bytes received per connection that do not yet form a complete frame.
    std::map<QTcpSocket*, QByteArray> pending;
    // Placer number (ORC-2, first component) and connection of each message.
    std::vector<std::pair<QString, int>> received;
    // Placer numbers whose messages are recorded but never acknowledged.
    QStringList silent;

    bool listen(int port) { return listener.listen(QHostAddress::LocalHost, static_cast<quint16>(port)); }
    // Serves until `done` holds or `ms` have passed.
    template <typename Done>
    bool serveUntil(Done done, int ms)
    {
        // Returns false when ms pass before done holds; the checks repeat roughly every 20 ms.
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > ms)
                return false;
            // The isListening check lets serving go on over open connections after the listener
            // has been closed.
            while (listener.isListening() && listener.hasPendingConnections())
                lines.emplace_back(listener.nextPendingConnection());
            listener.waitForNewConnection(20);
            for (std::size_t i = 0; i < lines.size(); ++i)
                readFrom(*lines[i], int(i));
            QCoreApplication::processEvents();
        }
        return true;
    }
    void readFrom(QTcpSocket& line, int index)
    {
        // A short wait per connection, so one pass over many connections stays quick.
        line.waitForReadyRead(5);
        QByteArray& buffer = pending[&line];
        buffer += line.readAll();
        // Every complete frame in the buffer is handled; a partial one stays for the next read.
        for (int end; (end = buffer.indexOf("\x1c\r")) >= 0;) {
            // Skips the start byte and stops before \x1c; the frame and its two closing bytes are
            // then dropped from the buffer.
            const QString frame = QString::fromUtf8(buffer.mid(1, end - 1));
            buffer.remove(0, end + 2);
            // Split on '|', index 9 is MSH-10, the control id, because the field separator itself
            // counts as MSH-1.
            const QString controlId = frame.section(QLatin1Char('|'), 9, 9);
            const int orc = frame.indexOf(QStringLiteral("\rORC|"));
            // The placer number is the first component of ORC-2.
            const QString placer =
                frame.mid(orc + 1).section(QLatin1Char('\r'), 0, 0).section(QLatin1Char('|'), 2, 2).section(QLatin1Char('^'), 0, 0);
            received.emplace_back(placer, index);
            // A silent placer's message is recorded but gets no answer, so its connection keeps
            // waiting.
            if (silent.contains(placer))
                continue;
            // An AA acknowledgement whose MSA carries the message's own control id.
            line.write(QStringLiteral("\x0bMSH|^~\\&|RIS|HOSP|PACS|RAD|20240517083015||ACK^O19^ACK|A-%1|P|2.5.1\rMSA|AA|%1\r\x1c\r")
                           .arg(controlId)
                           .toUtf8());
            line.flush();
        }
    }
    int count(const QString& placer) const
    {
        return int(std::count_if(received.begin(), received.end(), [&](const auto& r) { return r.first == placer; }));
    }
};

} // namespace

// While the RIS leaves one order's message unanswered, the messages of the
// other orders go on further connections of the link, at once.
TEST_F(Hl7ServiceTest, UnansweredOrderHoldsOnlyItsOwnConnection)
{
    const int port = freePort();
    const Hl7Host host = link(1, Hl7Host::Client, port);
    std::shared_ptr<HL7Converter> converter = HL7Converter::createParser(host);
    InProcessRis ris;
    // Messages with placer number ORD-S1 are never acknowledged.
    ris.silent << QStringLiteral("ORD-S1");
    ASSERT_TRUE(ris.listen(port));
    RunningWorker worker(host);
    // Waits for the worker's first connection before anything is queued.
    ASSERT_TRUE(ris.serveUntil([&] { return !ris.lines.empty(); }, 10000));
    ASSERT_GT(queueStatus(*converter, QStringLiteral("S1"), hl7::OrderStatus::IP, 100), 0);
    // The silent message has arrived and now holds its connection.
    ASSERT_TRUE(ris.serveUntil([&] { return ris.count(QStringLiteral("ORD-S1")) == 1; }, 15000));
    unsigned long long orderId = 101;
    // Three further orders with ids 101 to 103, each with its own placer number.
    for (const char* placer : {"H1", "H2", "H3"})
        ASSERT_GT(queueStatus(*converter, QString::fromLatin1(placer), hl7::OrderStatus::IP, orderId++), 0);
    QElapsedTimer waited;
    waited.start();
    // Well inside the 30 s the silent message holds its connection.
    EXPECT_TRUE(ris.serveUntil([&] { return count(QStringLiteral("HL7_FOR_SEND")) == 1; }, 15000))
        << "queued: " << count(QStringLiteral("HL7_FOR_SEND"));
    EXPECT_LT(waited.elapsed(), 15000);
    // The silent message was the first received, so its connection index is that of the first
    // entry.
    const int silentLine = ris.received.front().second;
    for (const auto& [placer, line] : ris.received) {
        if (placer != QStringLiteral("ORD-S1"))
            EXPECT_NE(line, silentLine) << placer.toStdString() << " went on the connection that waits";
    }
    for (const char* placer : {"ORD-H1", "ORD-H2", "ORD-H3"})
        EXPECT_EQ(ris.count(QString::fromLatin1(placer)), 1) << placer;
    EXPECT_EQ(ris.count(QStringLiteral("ORD-S1")), 1);
}

// A RIS that takes one connection and refuses every further one: the link
// goes on over the one it has, one message after the other.
TEST_F(Hl7ServiceTest, RefusedFurtherConnectionLeavesTheWorkingOneServing)
{
    const int port = freePort();
    const Hl7Host host = link(1, Hl7Host::Client, port);
    std::shared_ptr<HL7Converter> converter = HL7Converter::createParser(host);
    InProcessRis ris;
    ASSERT_TRUE(ris.listen(port));
    RunningWorker worker(host);
    ASSERT_TRUE(ris.serveUntil([&] { return !ris.lines.empty(); }, 10000));
    // Closing the listener refuses every further connection, while the accepted one stays open.
    ris.listener.close();
    unsigned long long orderId = 201;
    for (const char* placer : {"R1", "R2", "R3"})
        ASSERT_GT(queueStatus(*converter, QString::fromLatin1(placer), hl7::OrderStatus::IP, orderId++), 0);
    EXPECT_TRUE(ris.serveUntil([&] { return count(QStringLiteral("HL7_FOR_SEND")) == 0; }, 30000))
        << "queued: " << count(QStringLiteral("HL7_FOR_SEND"));
    // All three arrive on the single connection, in the order they were queued.
    std::vector<std::pair<QString, int>> expected{{"ORD-R1", 0}, {"ORD-R2", 0}, {"ORD-R3", 0}};
    EXPECT_EQ(ris.received, expected);
    ASSERT_EQ(ris.lines.size(), 1u);
    EXPECT_EQ(ris.lines.front()->state(), QAbstractSocket::ConnectedState);
    // The refused connection attempts did not stop the worker.
    EXPECT_TRUE(worker->isRunning());
}
