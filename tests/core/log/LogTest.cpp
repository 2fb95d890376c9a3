/*
 * Exercises the file logger: the line layout, session tags, level filtering, the streaming macro,
 * size limits, pruning of old files, file-name masks, capture of Qt messages, level parsing and
 * the per-second cached time stamp. Before each test the fixture opens a dated file in a fresh
 * temporary directory, with TRACE level, a 100 MiB cap and no pruning, so every test starts with
 * an empty file for today. Tests read the file back line by line through Log::currentFilePath().
 * Log is driven through static calls, so a setting changed in a test stays in force until the next
 * SetUp resets it.
 */
#include "core/Log.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>

namespace {

class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Log::setForceConsoleOutput(false);
        Log::setLevel(Log::TRACE);
        // 104857600 bytes is 100 MiB, far more than any test writes unless it lowers the cap
        // itself.
        Log::setMaxFileSize(104857600);
        // A count of zero keeps every file, so opening the log prunes nothing.
        Log::setMaxFilesCount(0, false);
        ASSERT_TRUE(Log::open(m_dir.path() + "/dicom_server_%1.log", "yyyy-MM-dd"));
    }

    void TearDown() override { Log::close(); }

    QString todaysFile() const
    {
        // Mirrors how the mask is filled: %1 is replaced by the current date in the format passed
        // to open().
        return m_dir.path() + "/dicom_server_" + QDate::currentDate().toString("yyyy-MM-dd") + ".log";
    }

    QStringList lines() const { return TestSupport::readLines(Log::currentFilePath()); }

    QTemporaryDir m_dir;
};

TEST_F(LogTest, LineCarriesTimePidThreadLevelSourceAndMessage)
{
    ASSERT_TRUE(Log::info("Server is ready"));
    ASSERT_EQ(Log::currentFilePath(), todaysFile());
    const QStringList written = lines();
    ASSERT_EQ(written.size(), 1);
    // The expected layout is the date as day.month.year, the time with milliseconds, the process
    // id, the thread id in lowercase hex, the bracketed level, the source tag (Main for the
    // default rank) and then the message.
    const QRegularExpression format(QStringLiteral(
        "^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} %1 [0-9a-f]+ \\[INFO\\] Main: Server is ready$")
                                        .arg(QCoreApplication::applicationPid()));
    EXPECT_TRUE(format.match(written.first()).hasMatch()) << written.first().toStdString();
}

TEST_F(LogTest, SessionNumberFollowsTheSourceTag)
{
    struct Case { qint64 sid; const char* expectedTail; };
    // A negative session id leaves out the bracketed number, while zero and positive ids are
    // printed.
    const Case cases[] = {
        {-1, "StoreService Module: hello"},
        {0, "StoreService Module: [0] hello"},
        {12, "StoreService Module: [12] hello"},
    };
    for (const Case& c : cases)
        Log::info("hello", LogRanks::storeService, c.sid);
    const QStringList written = lines();
    ASSERT_EQ(written.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(written[i].endsWith(cases[i].expectedTail)) << written[i].toStdString();
}

TEST_F(LogTest, PlaceholdersAndLineBreaksInMessagesStayAsTheyAre)
{
    // The text is written as it is: %1 is not substituted, and the newline splits the text over
    // two file lines, with only the first line carrying the prefix.
    Log::warning("value %1 and %2\nsecond line");
    const QStringList written = lines();
    ASSERT_EQ(written.size(), 2);
    EXPECT_TRUE(written[0].endsWith("[WARN] Main: value %1 and %2"));
    EXPECT_EQ(written[1], "second line");
}

TEST_F(LogTest, LinesBelowTheLevelAreDropped)
{
    // A call filtered out by the level returns false, which tells the caller that nothing was
    // written.
    Log::setLevel(Log::INFO);
    EXPECT_FALSE(Log::debug("hidden"));
    EXPECT_FALSE(Log::trace("hidden"));
    EXPECT_TRUE(Log::error("shown"));
    const QStringList written = lines();
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(written[0].endsWith("[ERROR] Main: shown"));
}

TEST_F(LogTest, StreamJoinsPiecesAndWritesOnceAndEmptyStreamWritesNothing)
{
    // The pieces are joined into one line, with bool printed as "true" and the unsigned short as a
    // number. The line is written once, when the temporary stream is destroyed at the end of the
    // statement.
    LOG_INFO(LogRanks::storage, 7) << "count=" << 42 << ' ' << true << " " << QString("x") << static_cast<unsigned short>(3);
    { auto unused = Log::logMessage(Log::INFO, nullptr, 0, -1, LogRanks::root, false); }
    const QStringList written = lines();
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(written[0].endsWith("Storage Module: [7] count=42 true x3")) << written[0].toStdString();
}

TEST_F(LogTest, ReachingMaximumSizeReopensTheSameDaysFileAndAppends)
{
    {
        QFile f(Log::currentFilePath());
        ASSERT_TRUE(f.open(QIODevice::Append));
        // Pads the file to 990 bytes, so the next line, shorter than 1000 bytes on its own, takes
        // the file past the cap.
        f.write(QByteArray(990 - f.size(), 'x'));
    }
    Log::setMaxFileSize(1000);
    // The line alone is shorter than the limit; file plus line reaches it.
    const QString message = "m";
    ASSERT_TRUE(Log::info(message));
    // On reaching the cap, the same day's file is reopened and appended to, so its size ends above
    // 1000 bytes instead of a new file being started.
    EXPECT_EQ(Log::currentFilePath(), todaysFile());
    EXPECT_GT(QFileInfo(todaysFile()).size(), 1000);
    EXPECT_TRUE(lines().last().endsWith("Main: m"));
}

TEST_F(LogTest, LineLongerThanMaximumNeverReachesTheFile)
{
    // A single line longer than the cap is refused and reported as false. A cap of zero refuses
    // every line.
    Log::setMaxFileSize(50);
    EXPECT_FALSE(Log::info(QString(60, 'y')));
    Log::setMaxFileSize(0);
    EXPECT_FALSE(Log::info("short"));
    EXPECT_TRUE(lines().isEmpty());
}

TEST_F(LogTest, OpeningPrunesOldestFilesBeyondTheCount)
{
    Log::close();
    // With today's file, five names match the mask. Only the three that sort last by name survive,
    // so the two oldest go.
    const QStringList old = {"dicom_server_2025-04-06.log", "dicom_server_2025-04-07.log",
                             "dicom_server_2025-04-08.log", "dicom_server_2025-04-09.log"};
    for (const QString& name : old) {
        QFile f(m_dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A file that does not match the mask must never be pruned.
    QFile other(m_dir.filePath("unrelated.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    Log::setMaxFilesCount(3, false);
    ASSERT_TRUE(Log::open(m_dir.path() + "/dicom_server_%1.log", "yyyy-MM-dd"));
    const QStringList left = QDir(m_dir.path()).entryList(QDir::Files, QDir::Name);
    // Today's file counts among the three kept.
    EXPECT_EQ(left, QStringList({"dicom_server_2025-04-08.log", "dicom_server_2025-04-09.log",
                                 QFileInfo(todaysFile()).fileName(), "unrelated.txt"}));
    // A count of zero turns pruning off again, and all four remaining files stay.
    Log::setMaxFilesCount(0, true);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), 4);
}

TEST_F(LogTest, MaskWithoutPlaceholderGetsTheDateBeforeTheExtension)
{
    const QString date = QDate::currentDate().toString("yyyy-MM-dd");
    struct Case { QString mask; QString expected; };
    // Without %1, the date is inserted with an underscore before the file name's extension. A dot
    // in a directory name is not taken for an extension.
    const Case cases[] = {
        {m_dir.path() + "/x/app.log", m_dir.path() + "/x/app_" + date + ".log"},
        {m_dir.path() + "/x.d/app", m_dir.path() + "/x.d/app_" + date},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Log::open(c.mask, "yyyy-MM-dd"));
        EXPECT_EQ(Log::currentFilePath(), c.expected);
    }
}

TEST_F(LogTest, QtMessagesLandInTheLog)
{
    // Qt's message output is routed into the log with its levels mapped: qWarning becomes WARN and
    // qInfo becomes INFO, both with the Main tag.
    qWarning("toolkit says %d", 5);
    qInfo() << "info from Qt";
    const QStringList written = lines();
    ASSERT_EQ(written.size(), 2);
    EXPECT_TRUE(written[0].endsWith("[WARN] Main: toolkit says 5"));
    EXPECT_TRUE(written[1].contains("[INFO] Main: info from Qt"));
}

TEST(LogLevelTest, LevelFromStringIgnoresCaseAndFallsBackToInfo)
{
    struct Case { const char* text; Log::LogLevel level; };
    // Matching ignores case but not surrounding spaces or longer words: "Warning", "" and " WARN"
    // all fall back to INFO.
    const Case cases[] = {
        {"TRACE", Log::TRACE}, {"debug", Log::DEBUG}, {"Info", Log::INFO}, {"warn", Log::WARN},
        {"ERROR", Log::ERROR}, {"fatal", Log::FATAL}, {"Warning", Log::INFO}, {"", Log::INFO}, {" WARN", Log::INFO},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Log::levelFromString(c.text), c.level) << c.text;
}

} // namespace

// Lines show local time to the millisecond; the stamp is converted once per
// second, so it must still agree with a full conversion on both sides of a
// second, of a change to daylight saving time, of the epoch, and when the
// clock goes back.
TEST(LogTimeStampTest, AgreesWithTheLocalTimeOfEachInstant)
{
    // TZ is saved and restored because tzset() changes the zone of the whole process, and with it
    // every later test.
    const QByteArray previousZone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    // Central European Summer Time began at 01:00 UTC on 29 March 2026.
    const qint64 summer = QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
    // The instants cover both sides of one-second boundaries around the switch, summer - 1 again
    // after summer + 59999 so that the cached second must move backwards, and values just before
    // the epoch, where -1 ms belongs to the second that starts at -1000. The last instant is about
    // forty years after the epoch.
    const qint64 instants[] = {summer - 1001, summer - 1, summer, summer + 1, summer + 999, summer + 1000,
                               summer + 59999, summer - 1, 0, -1, -999, -1000, -1001, 86400000LL * 365 * 40 + 7};
    for (const qint64 instant : instants)
        EXPECT_EQ(Log::timeStamp(instant).toStdString(),
                  QDateTime::fromMSecsSinceEpoch(instant).toString("dd.MM.yyyy hh:mm:ss.zzz").toStdString())
            << instant;
    // One millisecond apart, the local clock jumps a whole hour, from just before 02:00 to 03:00.
    EXPECT_EQ(Log::timeStamp(summer - 1).toStdString(), "29.03.2026 01:59:59.999");
    EXPECT_EQ(Log::timeStamp(summer).toStdString(), "29.03.2026 03:00:00.000");
    if (previousZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", previousZone);
    tzset();
}
