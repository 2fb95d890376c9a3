/*
 * Archives three instances through the store pipeline, then has a C-MOVE handler built for a
 * series database ID send that series to a local storescp process. The test checks the handler's
 * counts, the files storescp wrote and its debug log. It also checks that the configured upstream
 * archive is never contacted and that no Move Originator appears. The fixture empties the archive
 * tables, loads the settings singletons and registers a storage device in a temporary directory
 * before each test. It launches storescp on demand and stops it afterwards.
 */
#include "../store/StoreTestSupport.h"
#include "support/TestSupport.h"

#include "core/pipeline/PipelineContext.h"
#include "database/DAOFacade.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/archive/DicomStorageDevicesDAO.h"
#include "dicom/retrieve/GetMoveHandlersFactory.h"
#include "dicom/retrieve/IGetMoveHandler.h"
#include "dicom/store/StoreDicomFileContextData.h"
#include "dicom/store/StoreDicomFileOperationHandler.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/ServicesSettings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A move as the administration API orders it: a series chosen by its
// database ID, sent to a DICOM peer, no requester behind it.
class MoveByDatabaseId : public ::testing::Test
{
public:
    void SetUp() override
    {
        qputenv("TCP_NODELAY", "1");
        ASSERT_TRUE(m_dir.isValid());
        // Each test starts from an empty archive: instances left by earlier tests would change the
        // series IDs looked up and the numbers of instances sent.
        for (const char* table : {"DICOM_OBJECTS", "DICOM_STUDIES", "DICOM_STORAGE_DEVICES"})
            ASSERT_TRUE(runSql(QStringLiteral("DELETE FROM ") + table));
        ASSERT_TRUE(ServicesSettings::instance()->loadSettings(nullptr));
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->loadSettings(nullptr));
        ASSERT_TRUE(RegionalPacsSettings::instance()->loadSettings(nullptr));
        ASSERT_TRUE(ServicesSettings::instance()->setFreeDiskSpaceLimit(1, nullptr));
        const QString storage = m_dir.filePath(QStringLiteral("storage"));
        ASSERT_TRUE(QDir().mkpath(storage));
        // The storage device's folder lies inside the temporary directory, so archived files go
        // away with the fixture.
        DicomStorageDevice device(-1, storage, true, 100000);
        int id = 0;
        ASSERT_TRUE(DicomStorageDevicesDAO::insert(device, id));
    }

    void TearDown() override
    {
        // A failed ASSERT can end a test before it kills storescp itself, so the process is
        // stopped here.
        if (m_storescp.state() != QProcess::NotRunning) {
            m_storescp.kill();
            m_storescp.waitForFinished(5000);
        }
    }

    // Archives an instance through the store pipeline, as a C-STORE would.
    void archive(const TestInstance& instance)
    {
        // A fresh UUID per file keeps the instances archived in one test from overwriting each
        // other's source files.
        const QString path = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        ASSERT_TRUE(writeDicomFile(path, instance));
        StoreDicomFileContextData record;
        record.filePath = path;
        PipelineContext context;
        context.setContextData(record);
        StoreDicomFileOperationHandler handler;
        // An ASSERT failure here returns only from archive(), not from the calling test.
        ASSERT_TRUE(handler.process(&context));
    }

    // storescp in debug mode on a free port, once it listens.
    AETitle startDestination()
    {
        // Listening on port 0 lets the system choose a free port, which is released at once so
        // storescp can bind it.
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        m_received = m_dir.filePath(QStringLiteral("received"));
        QDir().mkpath(m_received);
        // To a file: a full pipe that nobody reads would stop storescp.
        m_storescp.setProcessChannelMode(QProcess::MergedChannels);
        m_storescp.setStandardOutputFile(m_dir.filePath(QStringLiteral("storescp.log")));
        // The -aet value must equal destination.aeTitle below, and -od puts received files into
        // m_received, whose files are counted after the move.
        m_storescp.start(QStringLiteral("storescp"), {QStringLiteral("-d"), QStringLiteral("-aet"), QStringLiteral("DEST"),
                                                     QStringLiteral("-od"), m_received, QString::number(port)});
        EXPECT_TRUE(m_storescp.waitForStarted(5000));
        // Listening is seen by the port being taken, not by connecting: a
        // probe connection would hold storescp, which serves one at a time.
        for (int i = 0; i < 100; ++i) {
            QTcpServer taken;
            if (!taken.listen(QHostAddress::LocalHost, port))
                break;
            taken.close();
            QThread::msleep(100);
        }
        AETitle destination;
        destination.aeTitle = QStringLiteral("DEST");
        destination.address = QStringLiteral("127.0.0.1");
        destination.port = port;
        destination.rights = 7;
        return destination;
    }

    QTemporaryDir m_dir;
    QProcess m_storescp;
    QString m_received;
};

} // namespace

TEST_F(MoveByDatabaseId, SendsTheSeriesWithoutMoveOriginatorAndNeverAsksUpstream)
{
    TestInstance first;
    // The copy shares the first instance's study and series and differs only in its SOP UID, so
    // the series holds two instances.
    TestInstance second = first;
    second.sopUid = first.seriesUid + QStringLiteral(".2");
    TestInstance otherSeries = first;
    // This third instance is in the same study but in another series, so a series-level move must
    // leave it out; two sends are expected, not three.
    otherSeries.seriesUid = first.studyUid + QStringLiteral(".9");
    otherSeries.sopUid = otherSeries.seriesUid + QStringLiteral(".1");
    for (const TestInstance& instance : {first, second, otherSeries})
        archive(instance);
    int seriesId = 0;
    // The ID is read back after archiving because the database assigns it when the series is
    // stored.
    ASSERT_TRUE(DAOFacade::getDicomSeriesID(first.seriesUid, seriesId));

    // An upstream archive enabled for extended search: a selection by
    // database ID must not contact it.
    QTcpServer upstream;
    ASSERT_TRUE(upstream.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(RegionalPacsSettings::instance()->setAeTitle(QStringLiteral("UPSTREAM"), nullptr));
    ASSERT_TRUE(RegionalPacsSettings::instance()->setAddress(QStringLiteral("127.0.0.1"), nullptr));
    ASSERT_TRUE(RegionalPacsSettings::instance()->setPort(upstream.serverPort(), nullptr));
    ASSERT_TRUE(RegionalPacsSettings::instance()->setRegionalEnabled(true, nullptr));
    ASSERT_TRUE(RegionalPacsSettings::instance()->setRegionalExtSearch(true, nullptr));

    const AETitle destination = startDestination();
    std::unique_ptr<IGetMoveHandler> move(GetMoveHandlersFactory::createCMoveHandler(&destination, nullptr, 0));
    ASSERT_TRUE(move->initialize(SeriesLevel, seriesId));
    int result = 0;
    int rounds = 0;
    // Stops when sendNextImage returns 1, when the handler stops being initialised, or after 10
    // calls. The last return value stays in result and is checked below.
    while (move->isInitialized() && (result = move->sendNextImage()) != 1 && ++rounds < 10) {
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(move->getNumCompletedOperations(), 2);
    EXPECT_EQ(move->getNumFailedOperations(), 0);
    EXPECT_EQ(move->getNumRemainingOperations(), 0);
    // Any connection the handler made to the upstream listener would be pending here and accepted
    // within 200 ms.
    EXPECT_FALSE(upstream.waitForNewConnection(200)) << "the upstream archive was contacted";

    move.reset();
    // storescp is stopped before its log is read, so the log holds everything it wrote for this
    // move.
    m_storescp.kill();
    m_storescp.waitForFinished(5000);
    QFile logFile(m_dir.filePath(QStringLiteral("storescp.log")));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QString log = QString::fromLocal8Bit(logFile.readAll());
    EXPECT_EQ(QDir(m_received).entryList(QDir::Files).size(), 2) << log.toStdString();
    // Counts exact lines of storescp's debug output: one C-STORE request per instance, matching
    // the two files received.
    EXPECT_EQ(log.count(QStringLiteral("Message Type                  : C-STORE RQ")), 2) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Move Originator")), 0) << "an administration move names no originator";

    // The settings are singletons, so the regional flags are switched back off for the tests that
    // follow.
    ASSERT_TRUE(RegionalPacsSettings::instance()->setRegionalEnabled(false, nullptr));
    ASSERT_TRUE(RegionalPacsSettings::instance()->setRegionalExtSearch(false, nullptr));
}

TEST_F(MoveByDatabaseId, NothingUnderTheIdIsNotInitialised)
{
    const AETitle destination = startDestination();
    std::unique_ptr<IGetMoveHandler> move(GetMoveHandlersFactory::createCMoveHandler(&destination, nullptr, 0));
    // No series has this ID in the emptied archive, so initialisation fails and the handler
    // reports itself uninitialised.
    EXPECT_FALSE(move->initialize(SeriesLevel, 987654));
    EXPECT_FALSE(move->isInitialized());
    std::unique_ptr<IGetMoveHandler> nowhere(GetMoveHandlersFactory::createCMoveHandler(nullptr, nullptr, 0));
    EXPECT_FALSE(nowhere->initialize(SeriesLevel, 1));
}
