/*
 * Tests notification delivery end to end. Events raised through EventSource become stored rows,
 * one per subscriber. EventManager's handler reads the pending rows, passes each one to the sender
 * registered for the subscriber's protocol, and marks it sent or failed. A scripted sender
 * registered for "test" records every call and fails a set number of times, so retries, their
 * delays, row order and stopping can be observed. A real EmailSender talks to a child SMTP server.
 * All tests share one log file, the loaded settings, shortened retry delays and the scripted
 * sender's counters.
 */
#include "SmtpPeers.h"

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/DAOFacade.h"
#include "database/sql/SqlDialect.h"
#include "events/EmailSender.h"
#include "events/EventManager.h"
#include "events/EventSource.h"
#include "events/INotifySenderFactory.h"
#include "events/NewStudyReceivedEvent.h"
#include "events/RunningOutFreeSpaceEvent.h"
#include "events/SubscriptionManager.h"
#include "events/UnavailableStorageEvent.h"
#include "settings/EventsSettings.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsLoader.h"
#include "settings/SmtpSettings.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QThread>
#include <QElapsedTimer>
#include <QMutex>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Delivers to "test://<n>" by failing the first n calls for that
// destination; records every call. Stands in for a channel so that the
// manager's retry counting can be observed; the real channels are tested
// below and in the AMQP tests.
class ScriptedSender : public INotifySender
{
public:
    // Destinations starting with "slow" succeed after a 1 s sleep taken outside the lock, so
    // counts can be read while that call is running. Every other destination fails as many times
    // as its number. For example, "2" fails calls 1 and 2 and succeeds on call 3. "always-fails"
    // uses 2^30, and non-numeric names such as "order" convert to 0 and succeed at once.
    bool sendNotify(const Event& event, const QString& destination) override
    {
        if (destination.startsWith("slow")) {
            {
                QMutexLocker lock(&mutex);
                calls.append({event.getId(), destination});
                ++callsPer[destination];
            }
            QThread::msleep(1000);
            return true;
        }
        QMutexLocker lock(&mutex);
        calls.append({event.getId(), destination});
        times[destination].append(clock.elapsed());
        const int failures = destination == "always-fails" ? 1 << 30 : destination.toInt(); // "restart": 0
        return ++callsPer[destination] > failures;
    }
    int callsFor(const QString& destination)
    {
        QMutexLocker lock(&mutex);
        return callsPer.value(destination);
    }
    // Event ids in call order, which shows the order in which the manager picked the rows.
    QList<qint64> idsFor(const QString& destination)
    {
        QMutexLocker lock(&mutex);
        QList<qint64> ids;
        for (const auto& c : calls)
            if (c.second == destination)
                ids << c.first;
        return ids;
    }
    // The milliseconds between the first and the last call for a destination.
    qint64 spanFor(const QString& destination)
    {
        QMutexLocker lock(&mutex);
        const QList<qint64> t = times.value(destination);
        return t.size() < 2 ? 0 : t.last() - t.first();
    }
    QMutex mutex;
    QList<QPair<qint64, QString>> calls;
    QMap<QString, int> callsPer;
    QMap<QString, QList<qint64>> times;
    // Started once in suite setup. The times lists hold the elapsed milliseconds at each call
    // other than a slow one.
    QElapsedTimer clock;
};

// Registered once for the whole suite, so its counters persist across tests. Each test checks only
// destination names whose earlier counts cannot disturb it.
QSharedPointer<ScriptedSender> g_scripted;

class EventDeliveryTest : public ::testing::Test
{
protected:
    // Logging at TRACE level into a temporary folder lets the tests search the log text. Settings
    // loading is retried for up to 30 s until it succeeds.
    static void SetUpTestSuite()
    {
        s_dir.reset(new QTemporaryDir);
        ASSERT_TRUE(Log::open(s_dir->path() + "/log/events_%1.log", "yyyy-MM-dd"));
        Log::setLevel(Log::TRACE);
        ASSERT_TRUE(TestSupport::waitFor([] { return SettingsLoader::load(); }, 30000));
        g_scripted = QSharedPointer<ScriptedSender>::create();
        g_scripted->clock.start();
        // The real waits (1 s, 10 s, 1 min, ...) shortened; the order of
        // magnitude between them stays.
        ASSERT_TRUE(EventsSettings::instance()->set(SettingsKeys::Events::RetryDelays, "150,300,600,1200", nullptr,
                                                    false));
        // The factory chooses a sender by the protocol before "://" in a subscriber.
        INotifySenderFactory::addNotify("test", g_scripted);
        INotifySenderFactory::addNotify("email", QSharedPointer<EmailSender>::create());
    }

    // Inserts a row directly through DAOFacade, bypassing EventSource, and returns the id the
    // insert stored in the record.
    static qint64 addRow(EventType type, const QString& subscriber, const QDateTime& time = QDateTime::currentDateTime(),
                         const QJsonObject& context = QJsonObject(), EventStatus status = PendingEventStatus)
    {
        auto record = QSharedPointer<EventData>::create(type, context, subscriber, status, -1, time, QDateTime());
        EXPECT_TRUE(DAOFacade::addEvent(record, true, false));
        return record->id;
    }

    // A missing row yields success together with a null pointer; the cleaner test relies on this.
    static QSharedPointer<EventData> row(qint64 id)
    {
        QSharedPointer<EventData> record;
        EXPECT_TRUE(DAOFacade::getEvent(id, record));
        return record;
    }

    // -1 signals a failed query, so it never matches an expected count.
    static int pendingCount()
    {
        QVector<QSharedPointer<EventData>> rows;
        return DAOFacade::getPendingEvents(rows) ? rows.size() : -1;
    }

    // Runs one manager until no row is pending.
    static void deliverAll()
    {
        // Each call builds and frees its own manager. The pending count reaches zero once every
        // row is sent or failed.
        EventManager::createInstance();
        EventManager::getInstance()->startHandler();
        EXPECT_TRUE(TestSupport::waitFor([] { return pendingCount() == 0; }, 60000));
        EventManager::freeInstance();
    }

    static QString logText() { return TestSupport::readFile(Log::currentFilePath()); }

    // A real SMTP server writing what it receives into `out`; a pausable one
    // can go away and come back on its port.
    static bool startMailServer(SmtpPeer& server, const QString& out, bool pausable = false)
    {
        QDir().mkpath(out);
        QStringList arguments{"--mode", "plain", "--out", out, "--user", "pacs@example.org", "--password", "m@il-pass"};
        if (pausable)
            arguments << "--pausable";
        return server.start("smtp_server.py", arguments);
    }

    static std::unique_ptr<QTemporaryDir> s_dir;
};

std::unique_ptr<QTemporaryDir> EventDeliveryTest::s_dir;

} // namespace

// Four subscriptions exist, three of them for NewStudyReceived. Raising that event stores one
// pending row per matching subscriber, each carrying the uid and the raiser's event time. After
// the count reaches 3, events are processed for 300 ms and the count is checked again exactly,
// which catches rows that arrive late.
TEST_F(EventDeliveryTest, RaisedEventStoresOneRowPerSubscriber)
{
    SubscriptionManager* manager = SubscriptionManager::getInstance();
    ASSERT_TRUE(manager->addSubscription(NewStudyReceivedEventType, "amqp://Quarvine.Notify"));
    ASSERT_TRUE(manager->addSubscription(NewStudyReceivedEventType, "email://admin@example.org"));
    ASSERT_TRUE(manager->addSubscription(NewStudyReceivedEventType, "test://0"));
    ASSERT_TRUE(manager->addSubscription(UnavailableStorageEventType, "email://admin@example.org"));
    EXPECT_EQ(4, manager->getSubscriptions().size());

    const NewStudyReceivedEvent event("1.2.840.99.1");
    emit EventSource::getInstance()->sendEvent(event);
    // An event type nobody subscribed to leaves no trace.
    emit EventSource::getInstance()->sendEvent(RunningOutFreeSpaceEvent(1, 10, "/data"));

    QVector<QSharedPointer<EventData>> rows;
    ASSERT_TRUE(TestSupport::waitFor([&] {
        rows.clear();
        return DAOFacade::getPendingEvents(rows) && rows.size() >= 3;
    }));
    TestSupport::processEvents(300);
    rows.clear();
    ASSERT_TRUE(DAOFacade::getPendingEvents(rows));
    ASSERT_EQ(3, rows.size());
    QSet<QString> subscribers;
    for (const auto& r : rows) {
        subscribers << r->subscriber;
        EXPECT_EQ(NewStudyReceivedEventType, r->type);
        EXPECT_EQ(QString("1.2.840.99.1"), r->context.value("uid").toString());
        EXPECT_EQ(event.record()->eventTime.toMSecsSinceEpoch(), r->eventTime.toMSecsSinceEpoch());
        EXPECT_NE(-1, r->id);
    }
    EXPECT_EQ((QSet<QString>{"amqp://Quarvine.Notify", "email://admin@example.org", "test://0"}), subscribers);
    EXPECT_TRUE(event.getSubscriber().isEmpty()) << "the raiser's record stays unchanged";

    // Raising the same event again stores its rows again.
    emit EventSource::getInstance()->sendEvent(event);
    EXPECT_TRUE(TestSupport::waitFor([] { return pendingCount() == 6; }));

    // Renaming the admin address to ops under UnknownEventType changes both e-mail subscriptions,
    // one of each type. Deleting NewStudyReceived with an empty address then removes that type's
    // three subscriptions, and deleting ops under UnknownEventType removes the remaining one.
    EXPECT_EQ(-1, manager->deleteSubscriptions(UnknownEventType, ""));
    EXPECT_TRUE(manager->updateSubscriptions(UnavailableStorageEventType, "email://admin@example.org",
                                             UnavailableStorageEventType, "email://admin@example.org"));
    EXPECT_TRUE(manager->updateSubscriptions(UnknownEventType, "email://ops@example.org", UnknownEventType,
                                             "email://admin@example.org"));
    EXPECT_EQ(2, manager->getSubscriptions().values().count("email://ops@example.org"));
    EXPECT_EQ(3, manager->deleteSubscriptions(NewStudyReceivedEventType, ""));
    EXPECT_EQ(1, manager->deleteSubscriptions(UnknownEventType, "email://ops@example.org"));
    EXPECT_TRUE(manager->getSubscriptions().isEmpty());
    QMultiMap<EventType, QString> stored;
    ASSERT_TRUE(DAOFacade::getSubscriptions(stored));
    EXPECT_TRUE(stored.isEmpty());

    // Clear the rows for the following tests.
    rows.clear();
    ASSERT_TRUE(DAOFacade::getPendingEvents(rows));
    for (const auto& r : rows)
        DAOFacade::setEventFailed(r->id);
}

// Eight rows of different ages go through one manager with an attempt limit of 5. A subscriber
// without "://", an unregistered protocol, UnknownEventType and EventType(8) all fail. Those rows
// never reach the scripted sender, which is why "0" has no calls.
TEST_F(EventDeliveryTest, ManagerRetriesMarksAndLogs)
{
    ASSERT_TRUE(EventsSettings::instance()->setProcessEventAttemptCount(5, nullptr));
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 retried = addRow(UnavailableStorageEventType, "test://2", now.addSecs(-10));
    const qint64 exhausted = addRow(UnavailableStorageEventType, "test://always-fails", now.addSecs(-20));
    const qint64 noSeparator = addRow(UnavailableStorageEventType, "admin@example.org", now.addSecs(-30));
    const qint64 unknownProtocol = addRow(UnavailableStorageEventType, "http://ris/x", now.addSecs(-40));
    const qint64 untyped = addRow(UnknownEventType, "test://0", now.addSecs(-50));
    const qint64 badType = addRow(EventType(8), "test://0", now.addSecs(-60));
    const qint64 older = addRow(NewStudyReceivedEventType, "test://order", now.addSecs(-120));
    const qint64 newer = addRow(NewStudyReceivedEventType, "test://order", now.addSecs(-60));

    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    deliverAll();

    // "2" needs three calls to succeed, while "always-fails" stops at the limit of five.
    EXPECT_EQ(3, g_scripted->callsFor("2"));
    EXPECT_EQ(5, g_scripted->callsFor("always-fails"));
    // The attempts at one event wait for each other: two failures waited
    // 150 + 300 ms, four waited 150 + 300 + 600 + 1200 ms.
    EXPECT_GE(g_scripted->spanFor("2"), 450);
    EXPECT_GE(g_scripted->spanFor("always-fails"), 2250);
    EXPECT_EQ(0, g_scripted->callsFor("0"));
    // The newer row, 60 s old, is taken before the older one, which is 120 s old.
    EXPECT_EQ((QList<qint64>{newer, older}), g_scripted->idsFor("order")) << "newest first";

    const auto sent = row(retried);
    EXPECT_EQ(SentEventStatus, sent->status);
    EXPECT_TRUE(sent->deliveryTime.isValid());
    EXPECT_GE(sent->deliveryTime, before);
    for (qint64 id : {exhausted, noSeparator, unknownProtocol, untyped, badType})
        EXPECT_EQ(FailedEventStatus, row(id)->status) << id;
    EXPECT_EQ(SentEventStatus, row(older)->status);

    const QString log = logText();
    EXPECT_TRUE(log.contains("[ERROR] Notifications Module: Event (type 'unavailiable-storage') delivery error to "
                             "test://always-fails."))
        << log.toStdString();
    EXPECT_TRUE(log.contains("Could not find sender entity for address: admin@example.org"));
    EXPECT_TRUE(log.contains("Could not find sender entity for address: http://ris/x"));
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to process event with id %1").arg(untyped)));
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to process event with id %1").arg(badType)));

    // A failed row is never tried again.
    addRow(UnavailableStorageEventType, "test://0");
    deliverAll();
    EXPECT_EQ(5, g_scripted->callsFor("always-fails"));
    // The failed rows from the first pass are not called again; only the new row for "0" is.
    EXPECT_EQ(1, g_scripted->callsFor("0"));
}

// slow-1 is the newest row, so it is taken first. Freeing the manager during its 1 s send waits
// for that send and marks the row sent. slow-2 is left pending and never called, and a later pass
// delivers it.
TEST_F(EventDeliveryTest, StoppingWaitsForTheRowInHandAndLeavesTheRest)
{
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 first = addRow(UnavailableStorageEventType, "test://slow-1", now);
    const qint64 second = addRow(UnavailableStorageEventType, "test://slow-2", now.addSecs(-60));
    EventManager::createInstance();
    EventManager::getInstance()->startHandler();
    ASSERT_TRUE(TestSupport::waitFor([] { return g_scripted->callsFor("slow-1") == 1; }));
    EventManager::freeInstance();
    // The pass finished the row it held, then ended before the next one.
    EXPECT_EQ(SentEventStatus, row(first)->status);
    EXPECT_EQ(PendingEventStatus, row(second)->status);
    EXPECT_EQ(0, g_scripted->callsFor("slow-2"));
    deliverAll();
    EXPECT_EQ(SentEventStatus, row(second)->status);
}

// slow-3 is 10 s old and the older "restart" row is 100 s old, so slow-3 goes first. The newer row
// is stored during slow-3's sleep and is delivered before the older one.
TEST_F(EventDeliveryTest, TickDuringAPassRereadsThePendingRows)
{
    const QDateTime now = QDateTime::currentDateTime();
    addRow(UnavailableStorageEventType, "test://slow-3", now.addSecs(-10));
    const qint64 older = addRow(UnavailableStorageEventType, "test://restart", now.addSecs(-100));
    EventManager::createInstance();
    EventManager::getInstance()->startHandler();
    ASSERT_TRUE(TestSupport::waitFor([] { return g_scripted->callsFor("slow-3") == 1; }));
    // Stored while the pass is busy; the tick makes the pass read it before its next row.
    const qint64 newer = addRow(UnavailableStorageEventType, "test://restart", now);
    EventManager::getInstance()->processEvents();
    ASSERT_TRUE(TestSupport::waitFor([] { return pendingCount() == 0; }));
    EventManager::freeInstance();
    EXPECT_EQ((QList<qint64>{newer, older}), g_scripted->idsFor("restart"));
}

// claim writes another process's marker and a claim time straight into the table. A row claimed
// just now is skipped, while one claimed an hour ago is delivered once. An unclaimed row is
// delivered as usual. The held row is marked failed at the end so it is no longer pending.
TEST_F(EventDeliveryTest, RowsClaimedByAnotherRunningProcessAreLeftToIt)
{
    const auto claim = [](qint64 id, const QString& when) {
        SqlConnection c;
        c->prepare(QStringLiteral("UPDATE NOTIFICATION_EVENTS SET CLAIMED_BY = 'other:4:q', CLAIMED_AT = %1 WHERE ID = %2")
                       .arg(when)
                       .arg(id));
        return c->exec();
    };
    const qint64 held = addRow(UnavailableStorageEventType, "test://held");
    const qint64 abandoned = addRow(UnavailableStorageEventType, "test://abandoned");
    const qint64 free = addRow(UnavailableStorageEventType, "test://free");
    ASSERT_TRUE(claim(held, QStringLiteral("NOW()")));
    // A process that stopped refreshing its claims an hour ago has died.
    ASSERT_TRUE(claim(abandoned, SqlDialect::isMysql() ? QStringLiteral("DATE_SUB(NOW(), INTERVAL 1 HOUR)")
                                                       : QStringLiteral("NOW() - INTERVAL '1 HOUR'")));
    EventManager::createInstance();
    EventManager::getInstance()->startHandler();
    EXPECT_TRUE(TestSupport::waitFor([&] { return row(free)->status == SentEventStatus; }));
    EXPECT_TRUE(TestSupport::waitFor([&] { return row(abandoned)->status == SentEventStatus; }));
    EventManager::freeInstance();
    EXPECT_EQ(PendingEventStatus, row(held)->status);
    EXPECT_EQ(0, g_scripted->callsFor("held"));
    EXPECT_EQ(1, g_scripted->callsFor("abandoned"));
    EXPECT_EQ(1, g_scripted->callsFor("free"));
    DAOFacade::setEventFailed(held);
}

// With a 24 h lifetime, only the sent row whose event time is 48 h old is removed. All three rows
// were completed just now, so age is judged by event time, not delivery time. A sent row 1 h old
// and a failed row 48 h old both stay. The wait ends when getEvent succeeds but returns no record.
TEST_F(EventDeliveryTest, CleanerRemovesOnlyOldSentRows)
{
    ASSERT_TRUE(EventsSettings::instance()->setEventLifetime(24, nullptr));
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 oldSent = addRow(UnavailableStorageEventType, "test://0", now.addSecs(-48 * 3600));
    ASSERT_TRUE(DAOFacade::setEventCompleted(oldSent, now));
    const qint64 recentSent = addRow(UnavailableStorageEventType, "test://0", now.addSecs(-3600));
    ASSERT_TRUE(DAOFacade::setEventCompleted(recentSent, now));
    const qint64 oldFailed = addRow(UnavailableStorageEventType, "test://0", now.addSecs(-48 * 3600));
    ASSERT_TRUE(DAOFacade::setEventFailed(oldFailed));

    EventManager::createInstance();
    EventManager::getInstance()->startCleaner();
    EXPECT_TRUE(TestSupport::waitFor([&] {
        QSharedPointer<EventData> r;
        return DAOFacade::getEvent(oldSent, r) && !r;
    }));
    EventManager::freeInstance();
    EXPECT_TRUE(row(recentSent));
    EXPECT_TRUE(row(oldFailed));
}

// The settings point the sender at a local server started in plain mode, with connection type 0.
TEST_F(EventDeliveryTest, EmailNotificationReachesTheMailServer)
{
    const QString out = s_dir->path() + "/mail";
    SmtpPeer server;
    ASSERT_TRUE(startMailServer(server, out));
    SmtpSettings* smtp = SmtpSettings::instance();
    ASSERT_TRUE(smtp->setSmtpHost("127.0.0.1", nullptr));
    ASSERT_TRUE(smtp->setSmtpPort(server.port(), nullptr));
    ASSERT_TRUE(smtp->setSmtpUser("pacs@example.org", nullptr));
    ASSERT_TRUE(smtp->setSmtpConType(0, nullptr));

    // Without a password the sender does not even connect.
    ASSERT_TRUE(smtp->setSmtpPassword("", nullptr));
    EmailSender sender;
    EXPECT_FALSE(sender.sendNotify(UnavailableStorageEvent(1, "/x"), "admin@example.org"));

    ASSERT_TRUE(smtp->setSmtpPassword("m@il-pass", nullptr));
    // The context values appear in the body as "storage 3 (/data/s3)" and "512 MB".
    const qint64 id = addRow(RunningOutFreeSpaceEventType, "email://admin@example.org", QDateTime::currentDateTime(),
                             QJsonObject{{"storageId", 3}, {"freeSpace", 512}, {"storagePath", "/data/s3"}});
    deliverAll();
    EXPECT_EQ(SentEventStatus, row(id)->status);

    ReceivedMail mail;
    ASSERT_TRUE(waitForMail(out, 1, mail));
    EXPECT_EQ(QString("pacs@example.org"), mail.mailFrom);
    EXPECT_EQ(QStringList{"admin@example.org"}, mail.rcptTos);
    EXPECT_EQ(QString("pacs@example.org"), mail.login);
    const QByteArray data = mail.data;
    EXPECT_TRUE(data.contains("from:  PACS_Quarvine <pacs@example.org>\r\n")) << data.constData();
    EXPECT_TRUE(data.contains("to:  <admin@example.org>\r\n"));
    EXPECT_TRUE(data.contains("subject:  The server is running out of free space\r\n"));
    EXPECT_TRUE(data.contains("content-type: text/plain; charset=utf-8\r\n\r\n\xEF\xBB\xBF"
                              "The free space in storage 3 (/data/s3) on the server PACS_Quarvine is running out. "
                              "Remaining space: 512 MB.\r\n"));
    // The password must not appear in the log even after a real login.
    EXPECT_FALSE(logText().contains("m@il-pass"));

    // An address argument wins over the subscriber.
    UnavailableStorageEvent storage(2, "/data/s2");
    storage.record()->subscriber = "email://nobody@example.org";
    // The mail goes only to the address passed in, and it is stored as the second file.
    EXPECT_TRUE(sender.sendNotify(storage, "ops@example.org"));
    ASSERT_TRUE(waitForMail(out, 2, mail));
    EXPECT_EQ(QStringList{"ops@example.org"}, mail.rcptTos);

    // A kind without an e-mail form is never sent as an empty message; its
    // row fails at once instead of using up attempts.
    NewStudyReceivedEvent study("1.2.3");
    EXPECT_FALSE(sender.sendNotify(study, "ops@example.org"));
    const qint64 noForm = addRow(NewStudyReceivedEventType, "email://admin@example.org", QDateTime::currentDateTime(),
                                 QJsonObject{{"studyUid", "1.2.3"}});
    deliverAll();
    EXPECT_EQ(FailedEventStatus, row(noForm)->status);
    EXPECT_FALSE(QFile::exists(out + "/3.json"));
    EXPECT_TRUE(logText().contains("Event (type 'new-study-received') has no e-mail form; not sent to "
                                   "email://admin@example.org."));
}

// The server is paused before the first attempt, so every delivery fails. With no attempt limit
// set, the row is still pending after its seventh logged failure. Once the server resumes, a later
// retry succeeds, and only one mail file is written.
TEST_F(EventDeliveryTest, MailServerBackAfterALongOutageGetsTheEventOnce)
{
    const QString out = s_dir->path() + "/mail-outage";
    SmtpPeer server;
    // Away, not gone: its port refuses connections, and no other test's mail
    // server can take it before it comes back.
    ASSERT_TRUE(startMailServer(server, out, true));
    ASSERT_TRUE(server.pause());
    SmtpSettings* smtp = SmtpSettings::instance();
    ASSERT_TRUE(smtp->setSmtpHost("127.0.0.1", nullptr));
    ASSERT_TRUE(smtp->setSmtpPort(server.port(), nullptr));
    ASSERT_TRUE(smtp->setSmtpUser("pacs@example.org", nullptr));
    ASSERT_TRUE(smtp->setSmtpPassword("m@il-pass", nullptr));
    ASSERT_TRUE(smtp->setSmtpConType(0, nullptr));
    // No count of attempts configured: the event is retried for as long as
    // it lives, well past the five attempts that once ended it.
    ASSERT_TRUE(EventsSettings::instance()->set(SettingsKeys::Events::AttemptsProcess, "", nullptr, false));

    const qint64 id = addRow(UnavailableStorageEventType, "email://admin@example.org", QDateTime::currentDateTime(),
                             QJsonObject{{"storageId", 4}, {"storagePath", "/data/s4"}});
    EventManager::createInstance();
    EventManager::getInstance()->startHandler();
    // Waits up to 60 s for the log line of the seventh failed attempt.
    ASSERT_TRUE(TestSupport::waitFor(
        [] { return logText().contains("delivery to email://admin@example.org failed (attempt 7)"); }, 60000));
    EXPECT_EQ(PendingEventStatus, row(id)->status);
    // attempts counts the failed tries on the row itself, so it is at least 7 here.
    EXPECT_GE(row(id)->attempts, 7);
    ASSERT_TRUE(server.resume());
    EXPECT_TRUE(TestSupport::waitFor([id] { return row(id)->status == SentEventStatus; }, 30000));
    EventManager::freeInstance();
    ReceivedMail mail;
    EXPECT_TRUE(waitForMail(out, 1, mail));
    EXPECT_FALSE(QFile::exists(out + "/2.json")) << "the event was mailed twice";
}
