#include "BrokerTestClient.h"

#include "amqp/AmqpPublisher.h"
#include "amqp/ExchangeService.h"
#include "amqp/Listener.h"
#include "amqp/MwlMessageHandler.h"
#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/DAOFacade.h"
#include "events/EventManager.h"
#include "events/INotifySenderFactory.h"
#include "events/MwlStatusChangedEvent.h"
#include "events/NewSeriesReceivedEvent.h"
#include "events/NewStudyReceivedEvent.h"
#include "settings/ExchangeSettings.h"
#include "settings/SettingsLoader.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct ProcedureRow {
    QString studyUid;
    int patientId = 0;
    QString pid;
    QString accession;
    QStringList stepStatuses;
};

// The requested procedures and the statuses of their steps, read straight from the tables.
QList<ProcedureRow> procedures()
{
    QList<ProcedureRow> rows;
    QSharedPointer<SqlConnection> connection;
    if (!ensureConnection(connection))
        return rows;
    QSqlQuery query = connection->query();
    if (!executeSql("SELECT ID, STUDY_UID, PATIENT_ID, PID, ACCESSION_NUMBER FROM DICOM_REQUESTED_PROC ORDER BY ID",
                    "test read", SqlBindings{}, query, connection, -1, LogRanks::root))
        return rows;
    QList<int> ids;
    while (query.next()) {
        ids << query.value(0).toInt();
        rows.append({query.value(1).toString(), query.value(2).toInt(), query.value(3).toString(),
                     query.value(4).toString(), {}});
    }
    for (int i = 0; i < ids.size(); ++i) {
        QSqlQuery steps = connection->query();
        executeSql("SELECT STEP_STATUS FROM DICOM_SCHEDULED_PROC_STEP WHERE REQUESTED_PROC_ID = :id ORDER BY ID",
                   "test read", SqlBindings{{":id", ids.at(i)}}, steps, connection, -1, LogRanks::root);
        while (steps.next())
            rows[i].stepStatuses << steps.value(0).toString();
    }
    return rows;
}

QStringList stepsOf(const QString& accession)
{
    for (const auto& r : procedures()) {
        if (r.accession == accession)
            return r.stepStatuses;
    }
    return {};
}

void clearWorklist()
{
    QSharedPointer<SqlConnection> connection;
    ASSERT_TRUE(ensureConnection(connection));
    QSqlQuery query = connection->query();
    ASSERT_TRUE(executeSql("DELETE FROM DICOM_REQUESTED_PROC", "test clear", SqlBindings{}, query, connection, -1,
                           LogRanks::root));
}

int entriesOf(const QString& accession)
{
    int n = 0;
    for (const auto& r : procedures())
        n += r.accession == accession;
    return n;
}

QByteArray createCommand(const QString& accession, const QString& studyUid, int steps,
                         const QString& patientId = "1234", const QString& extra = QString())
{
    QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ris><mwl><procedure>"
                  "<patient_id>" + patientId + "</patient_id><pid>PID-" + accession + "</pid>"
                  "<patient_name>Doe^John</patient_name><pregnancy_status>4</pregnancy_status>"
                  "<study_uid>" + studyUid + "</study_uid><accession_number>" + accession + "</accession_number>" + extra;
    for (int i = 0; i < steps; ++i)
        xml += "<step><modality>CT</modality><station_ae_title>CT1</station_ae_title><start_date>20260101</start_date>"
               "<status>COMPLETED</status></step>";
    xml += "</procedure></mwl></ris>";
    return xml.toUtf8();
}

class ExchangeTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir.reset(new QTemporaryDir);
        ASSERT_TRUE(Log::open(s_dir->path() + "/exchange_%1.log", "yyyy-MM-dd"));
        Log::setLevel(Log::TRACE);
        ASSERT_TRUE(TestSupport::waitFor([] { return SettingsLoader::load(); }, 30000));
        const auto p = BrokerTestClient::params();
        ExchangeSettings* s = ExchangeSettings::instance();
        ASSERT_TRUE(s->setExchangeHost(p.host, nullptr));
        ASSERT_TRUE(s->setExchangePort(p.port, nullptr));
        ASSERT_TRUE(s->setExchangeUser(p.user, nullptr));
        ASSERT_TRUE(s->setExchangePassword(p.password, nullptr));
        ASSERT_TRUE(s->setExchangeIsEnabled(true, nullptr));
        INotifySenderFactory::addNotify("amqp", QSharedPointer<AmqpPublisher>::create());
    }
    void SetUp() override { ASSERT_TRUE(broker.isOpen()) << "no broker: run scripts/mqctl.sh start"; }
    static QString logText() { return TestSupport::readFile(Log::currentFilePath()); }

    BrokerTestClient broker;
    static std::unique_ptr<QTemporaryDir> s_dir;
};

std::unique_ptr<QTemporaryDir> ExchangeTest::s_dir;

} // namespace

TEST_F(ExchangeTest, NotificationsArriveWithRoutingKeysAndProperties)
{
    ASSERT_TRUE(broker.declareExchange("qv.test.notify"));
    for (const char* key : {"pacs_new_study_rk", "pacs_new_series_rk", "mwl_state_rk"})
        ASSERT_TRUE(broker.declareBoundQueue(QString("qv.test.notify.") + key, "qv.test.notify", key));

    const QDateTime now = QDateTime::currentDateTime();
    const QList<Event> events = {NewStudyReceivedEvent("1.2.3.4"), NewSeriesReceivedEvent("1.2.3.4.5"),
                                 MwlStatusChangedEvent("ACC-7", "1.2.3.4", "IN_PROGRESS")};
    QList<qint64> ids;
    for (const Event& e : events) {
        auto record = QSharedPointer<EventData>::create(*e.record());
        record->subscriber = "amqp://qv.test.notify";
        ASSERT_TRUE(DAOFacade::addEvent(record, true, false));
        ids << record->id;
    }
    EventManager::createInstance();
    EventManager::getInstance()->startHandler();
    ASSERT_TRUE(TestSupport::waitFor([] {
        QVector<QSharedPointer<EventData>> pending;
        return DAOFacade::getPendingEvents(pending) && pending.isEmpty();
    }, 30000));
    EventManager::freeInstance();
    for (qint64 id : ids) {
        QSharedPointer<EventData> r;
        ASSERT_TRUE(DAOFacade::getEvent(id, r));
        EXPECT_EQ(SentEventStatus, r->status);
    }

    struct Expected {
        QString key;
        QByteArray body;
    } expected[] = {
        {"pacs_new_study_rk", "<?xml version=\"1.1\" encoding=\"UTF-8\" ?><study>  <uid>1.2.3.4</uid></study>"},
        {"pacs_new_series_rk", "<?xml version=\"1.1\" encoding=\"UTF-8\" ?><series>  <uid>1.2.3.4.5</uid></series>"},
        {"mwl_state_rk", "<?xml version=\"1.1\" encoding=\"UTF-8\" ?><mwl>  <accession_number>ACC-7</accession_number>"
                         "  <status>IN_PROGRESS</status></mwl>"},
    };
    QSet<QString> hashes;
    for (const auto& e : expected) {
        const auto got = broker.get("qv.test.notify." + e.key);
        ASSERT_TRUE(got.ok) << e.key.toStdString();
        EXPECT_EQ(e.key, got.routingKey);
        EXPECT_EQ(e.body, got.body);
        EXPECT_EQ(QString("text/plain"), got.contentType);
        EXPECT_EQ(2, got.deliveryMode);
        EXPECT_EQ(1, got.headerCount);
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(got.headers.value("hash")).hasMatch());
        hashes << got.headers.value("hash");
    }
    EXPECT_EQ(3, hashes.size());

    // With the exchange switched off the event counts as delivered and nothing is sent.
    ASSERT_TRUE(ExchangeSettings::instance()->setExchangeIsEnabled(false, nullptr));
    AmqpPublisher publisher;
    EXPECT_TRUE(publisher.sendNotify(NewStudyReceivedEvent("9.9"), "qv.test.notify"));
    ASSERT_TRUE(ExchangeSettings::instance()->setExchangeIsEnabled(true, nullptr));
    EXPECT_EQ(0, broker.readyCount("qv.test.notify.pacs_new_study_rk"));
    EXPECT_FALSE(logText().contains(BrokerTestClient::params().password));
}

TEST_F(ExchangeTest, WorklistCommandsFromTheQueue)
{
    clearWorklist();
    ASSERT_TRUE(broker.declareExchange("Quarvine.RIS"));
    broker.deleteQueue("Quarvine.MWL");

    // With the broker application down the service starts all the same, and
    // its listener connects once the broker is back.
    ASSERT_TRUE(BrokerTestClient::ctl({"stop_app"}));
    ExchangeService service;
    const bool started = service.startService(0);
    ASSERT_TRUE(BrokerTestClient::ctl({"start_app"}));
    ASSERT_TRUE(started);
    EXPECT_TRUE(logText().contains("[ERROR] Exchange Module: Connection to RabbinMQ server failed. Messages will be "
                                   "consumed once it is reachable"));
    EXPECT_TRUE(logText().contains("[INFO] Exchange Module: Consuming messages from RabbitMQ"));

    BrokerTestClient publisher;
    ASSERT_TRUE(publisher.isOpen());
    // The service declares its queue once connected.
    ASSERT_TRUE(TestSupport::waitFor([] { return BrokerTestClient::unackedCount("Quarvine.MWL") == 0; }, 60000));

    ASSERT_TRUE(publisher.publish("Quarvine.RIS", "MWL", createCommand("ACC-1", "1.2.826.0.1.1", 2), "hash-1"));
    ASSERT_TRUE(publisher.publish("Quarvine.RIS", "MWL", createCommand("ACC-2", ":SERVER", 0)));
    ASSERT_TRUE(publisher.publish("Quarvine.RIS", "MWL", createCommand("ACC-3", ":server", 1)));
    ASSERT_TRUE(TestSupport::waitFor([] { return procedures().size() == 3; }, 60000));

    QMap<QString, ProcedureRow> byAccession;
    for (const auto& r : procedures())
        byAccession.insert(r.accession, r);
    EXPECT_EQ(QString("1.2.826.0.1.1"), byAccession["ACC-1"].studyUid);
    EXPECT_EQ(1234, byAccession["ACC-1"].patientId);
    EXPECT_EQ(QString("PID-ACC-1"), byAccession["ACC-1"].pid);
    EXPECT_EQ((QStringList{"SCHEDULED", "SCHEDULED"}), byAccession["ACC-1"].stepStatuses);
    EXPECT_TRUE(byAccession["ACC-2"].studyUid.startsWith("1.2.276.0.7230010.3.1.2")) << byAccession["ACC-2"].studyUid.toStdString();
    EXPECT_TRUE(byAccession["ACC-2"].stepStatuses.isEmpty());
    EXPECT_EQ(QString(":server"), byAccession["ACC-3"].studyUid);
    EXPECT_TRUE(logText().contains("Processing message with delivery tag 1 and hash hash-1"));

    // Status commands; one for an unknown accession number succeeds and changes nothing.
    ASSERT_TRUE(publisher.publish("Quarvine.RIS", "MWL", "<mwl-canceled><accession_number>ACC-1</accession_number></mwl-canceled>"));
    ASSERT_TRUE(publisher.publish("Quarvine.RIS", "MWL", "<x><mwl-missed><a><accession_number>ACC-3</accession_number></a></mwl-missed></x>"));
    ASSERT_TRUE(publisher.publish("Quarvine.RIS", "MWL", "<mwl-canceled><accession_number>NOPE</accession_number></mwl-canceled>"));
    ASSERT_TRUE(TestSupport::waitFor([] {
        QMap<QString, QStringList> s;
        for (const auto& r : procedures())
            s.insert(r.accession, r.stepStatuses);
        return s["ACC-1"] == QStringList{"CANCELED", "CANCELED"} && s["ACC-3"] == QStringList{"MISSED"};
    }, 60000));
    ASSERT_TRUE(TestSupport::waitFor([&] { return publisher.isDrained("Quarvine.MWL"); }, 60000));

    // Two command elements in one document: one "mwl" wins; two "mwl" leave
    // the choice to the single "mwl-canceled".
    QByteArray both = createCommand("ACC-4", "1.2.826.0.1.4", 1);
    both.replace("<ris>", "<ris><mwl-missed><accession_number>ACC-1</accession_number></mwl-missed>");
    ASSERT_TRUE(publisher.publish("Quarvine.RIS", "MWL", both));
    ASSERT_TRUE(TestSupport::waitFor([] { return procedures().size() == 4; }, 60000));
    ASSERT_TRUE(publisher.publish("Quarvine.RIS", "MWL",
                                  "<r><mwl/><mwl/><mwl-canceled><accession_number>ACC-4</accession_number></mwl-canceled></r>"));
    ASSERT_TRUE(TestSupport::waitFor([] { return stepsOf("ACC-4") == QStringList{"CANCELED"}; }, 60000));
    // The handlers run on their own threads: read until their writes are all
    // visible. The first creates ran side by side, so row IDs need not follow
    // the order of publication: entries are found by accession number.
    EXPECT_TRUE(TestSupport::waitFor([] { return stepsOf("ACC-1") == QStringList{"CANCELED", "CANCELED"}; }, 60000))
        << stepsOf("ACC-1").join(',').toStdString();
    ASSERT_TRUE(TestSupport::waitFor([] { return BrokerTestClient::unackedCount("Quarvine.MWL") == 0; }, 60000));

    // Failed commands are rejected: they store nothing, do not come back, and
    // hold up no command behind them.
    struct Failure {
        QByteArray body;
        QString line;
    } failures[] = {
        {"", "MwlMessageHandler: xml body is empty"},
        {"<mwl><procedure>", "MwlMessageHandler: parsing xml failed. Error: "},
        {"<ris><order/></ris>", "Unknown MWL command"},
        {"<mwl></mwl>", "MWLInsertCommand: incorrect xml INSERT MWL command"},
        {createCommand("ACC-9", "1.2.3", 1, "12ab"), "MWLInsertCommand: can not get patientID"},
        {"<mwl><procedure><patient_id>5</patient_id></procedure></mwl>", "MWLInsertCommand: can not get pregnancyStatus"},
        {"<mwl-missed><accession_number>A</accession_number><accession_number>B</accession_number></mwl-missed>",
         "MWLChangeStatusToMissedCommand: xml format is wrong"},
        {"<mwl-canceled><accession_number></accession_number></mwl-canceled>",
         "MWLChangeStatusToCancelCommand: failed to get AccessionNumber"},
    };
    for (const auto& f : failures)
        ASSERT_TRUE(publisher.publish("Quarvine.RIS", "MWL", f.body));
    ASSERT_TRUE(publisher.publish("Quarvine.RIS", "MWL", createCommand("ACC-5", "1.2.826.0.1.5", 1)));
    ASSERT_TRUE(TestSupport::waitFor([] { return entriesOf("ACC-5") == 1; }, 60000));
    ASSERT_TRUE(TestSupport::waitFor([&] { return publisher.isDrained("Quarvine.MWL"); }, 60000));
    TestSupport::processEvents(500);
    const QString log = logText();
    for (const auto& f : failures) {
        EXPECT_TRUE(log.contains("[WARN] Exchange Module: " + f.line)) << f.line.toStdString();
        const QRegularExpression rejected("\\[WARN\\] Main: Message with delivery tag \\d+ rejected without requeue: "
                                          + QRegularExpression::escape(f.line));
        EXPECT_TRUE(rejected.match(log).hasMatch()) << f.line.toStdString();
    }
    EXPECT_EQ(5, procedures().size());

    service.stopService();
    EXPECT_TRUE(logText().contains("[INFO] Exchange Module: Consuming stopped"));
    EXPECT_EQ(0, publisher.readyCount("Quarvine.MWL")) << "rejected commands do not go back to the queue";
}

TEST_F(ExchangeTest, CreateCommandAppliedOnceWhateverHowOftenItArrives)
{
    clearWorklist();
    const QByteArray plain = createCommand("DUP-1", "1.2.826.0.1.11", 2);
    const QByteArray serverUid = createCommand("DUP-2", ":SERVER", 1);
    // Commands that share accession number and patient but differ in what the
    // entry holds are orders of their own.
    struct Case {
        const char* what;
        QByteArray first;
        QByteArray second;
        QString accession;
        int entries;
    } cases[] = {
        {"same command", plain, plain, "DUP-1", 1},
        {"same command, study UID made by the server", serverUid, serverUid, "DUP-2", 1},
        {"other procedure code", createCommand("DUP-3", ":SERVER", 1, "1234", "<rpcs_code_value>A</rpcs_code_value>"),
         createCommand("DUP-3", ":SERVER", 1, "1234", "<rpcs_code_value>B</rpcs_code_value>"), "DUP-3", 2},
        {"one step more", createCommand("DUP-4", "1.2.826.0.1.14", 1), createCommand("DUP-4", "1.2.826.0.1.14", 2),
         "DUP-4", 2},
        {"patient name differs in case only", createCommand("DUP-5", "1.2.826.0.1.15", 1),
         createCommand("DUP-5", "1.2.826.0.1.15", 1).replace("Doe^John", "DOE^JOHN"), "DUP-5", 2},
        {"other study UID", createCommand("DUP-6", "1.2.826.0.1.16", 1), createCommand("DUP-6", "1.2.826.0.1.17", 1),
         "DUP-6", 2},
        {"no accession number", createCommand("", "1.2.826.0.1.18", 1), createCommand("", "1.2.826.0.1.18", 1), "", 1},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(MwlMessageHandler::processMwlMessage(1, c.first, "h").success) << c.what;
        EXPECT_TRUE(MwlMessageHandler::processMwlMessage(2, c.second, "h").success) << c.what;
        EXPECT_EQ(c.entries, entriesOf(c.accession)) << c.what;
    }
    EXPECT_TRUE(logText().contains("MWLInsertCommand: the entry is already stored with id "));

    // What happened to the entry since does not make the command a new one.
    ASSERT_TRUE(MwlMessageHandler::processMwlMessage(
                    3, "<mwl-canceled><accession_number>DUP-1</accession_number></mwl-canceled>", "h")
                    .success);
    EXPECT_TRUE(MwlMessageHandler::processMwlMessage(4, plain, "h").success);
    EXPECT_EQ(1, entriesOf("DUP-1"));

    // Copies handled at the same moment on several threads store one entry.
    const QByteArray racing = createCommand("DUP-7", ":SERVER", 2);
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&racing, &succeeded, i] {
            succeeded += MwlMessageHandler::processMwlMessage(10 + i, racing, "h").success ? 1 : 0;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(8, succeeded.load());
    EXPECT_EQ(1, entriesOf("DUP-7"));
}

TEST_F(ExchangeTest, CommandDeliveredAgainAfterItsAcknowledgementWasLostIsStoredOnce)
{
    clearWorklist();
    std::atomic<bool> gateOpen{false};
    std::atomic<int> handled{0};
    auto handler = [&](long long tag, const QByteArray& body, const std::string& hash) {
        const Amqp::MessageHandlerResult result = MwlMessageHandler::processMwlMessage(tag, body, hash);
        // The first delivery is stored, but its acknowledgement is held back
        // until its connection is gone.
        if (++handled == 1)
            for (int waited = 0; !gateOpen.load() && waited < 90000; waited += 20)
                QThread::msleep(20);
        return result;
    };
    const TestListener listener = broker.startListener("qv.test.redeliver", "qv.test.redeliver.q", "RD", handler);
    ASSERT_TRUE(listener);

    ASSERT_TRUE(broker.publish("qv.test.redeliver", "RD", createCommand("RED-1", ":SERVER", 2)));
    ASSERT_TRUE(TestSupport::waitFor([] { return entriesOf("RED-1") == 1; }, 30000));
    ASSERT_TRUE(BrokerTestClient::ctl({"stop_app"}));
    ASSERT_TRUE(BrokerTestClient::ctl({"start_app"}));
    ASSERT_TRUE(TestSupport::waitFor([&] { return handled.load() >= 2; }, 60000));
    BrokerTestClient after;
    ASSERT_TRUE(after.isOpen());
    EXPECT_TRUE(TestSupport::waitFor([&] { return after.isDrained("qv.test.redeliver.q"); }, 30000));
    gateOpen = true;
    TestSupport::processEvents(500);
    listener->stop();

    EXPECT_EQ(2, handled.load());
    EXPECT_EQ(1, entriesOf("RED-1"));
    EXPECT_EQ(0, after.readyCount("qv.test.redeliver.q"));
}
