/*
 * Runs the settings groups against a real SETTINGS table and checks both the values they return
 * and the rows they leave. Helpers read and write rows directly through ensureConnection, behind
 * the groups' backs, and the fixture frees every group, empties the table and clears the shared
 * restart flag before each test, so each test begins as a first start. Groups are not ready at
 * once: tests wait for canChange, or for SettingsLoader::load to report every group made. After a
 * direct row change, SettingsLoader::resetSettings or reloadSettings reloads the groups in place;
 * setters instead write through the group and report to ServerState.
 */
#include "support/TestSupport.h"

#include "settings/ArchivingAndStorageSettings.h"
#include "settings/CertSettings.h"
#include "settings/EventsSettings.h"
#include "settings/ExchangeSettings.h"
#include "settings/HL7Settings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/LogingSettings.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/ServerState.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsChangeBatch.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsLoader.h"
#include "settings/SmtpSettings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// ------------------------------------------------------------ table access

bool execSql(const QString& sql, const SqlBindings& bindings = {})
{
    // When ensureConnection gives no connection, the statement is not run and false is returned.
    QSharedPointer<SqlConnection> connection;
    if (!ensureConnection(connection))
        return false;
    QSqlQuery query = connection->query();
    query.prepare(sql);
    for (const auto& binding : bindings)
        query.bindValue(binding.first, binding.second);
    // Only success is reported; any rows the statement returns are discarded.
    return query.exec();
}

int rowCount()
{
    QSharedPointer<SqlConnection> connection;
    EXPECT_TRUE(ensureConnection(connection));
    QSqlQuery query = connection->query();
    EXPECT_TRUE(query.exec(QStringLiteral("SELECT COUNT(*) FROM SETTINGS")));
    // Gives -1 when the count query returns no row, so that case cannot pass for an empty table.
    return query.next() ? query.value(0).toInt() : -1;
}

// The stored text of a key; a null QVariant when there is no row.
QVariant rowValue(const QString& key)
{
    QSharedPointer<SqlConnection> connection;
    EXPECT_TRUE(ensureConnection(connection));
    QSqlQuery query = connection->query();
    query.prepare(QStringLiteral("SELECT VALUE FROM SETTINGS WHERE PARAM = :key"));
    query.bindValue(QStringLiteral(":key"), key);
    EXPECT_TRUE(query.exec());
    if (!query.next())
        return QVariant();
    // Converting to text makes a stored empty value a valid QVariant holding "", which the tests
    // tell apart from the invalid QVariant of a missing row.
    return QVariant(query.value(0).toString());
}

void storeRaw(const QString& key, const QString& text)
{
    // Deleting first keeps one row per key; its result is ignored because the key may have no row
    // yet. An ASSERT inside this void helper ends only the helper, not the calling test.
    execSql(QStringLiteral("DELETE FROM SETTINGS WHERE PARAM = :key"), {{":key", key}});
    ASSERT_TRUE(execSql(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (:key, :value)"),
                        {{":key", key}, {":value", text}}));
}

void deleteRow(const QString& key)
{
    ASSERT_TRUE(execSql(QStringLiteral("DELETE FROM SETTINGS WHERE PARAM = :key"), {{":key", key}}));
}

void freeAllGroups()
{
    // Drops every group object, so the next instance() or load() builds them again from the table.
    SettingsLoader::freeSettings();
}

// A fresh object of the group, loaded from the table.
template <typename T>
T* freshGroup()
{
    // The old object is destroyed first, so instance() makes a new one that loads the table.
    SettingsSingltoneTemlate<T>::resetInstance();
    T* group = T::instance();
    // canChange turns true once the group has finished loading; EXPECT rather than ASSERT still
    // returns the group when the wait runs out.
    EXPECT_TRUE(TestSupport::waitFor([group] { return group->canChange(); }));
    return group;
}

bool loadAllGroups()
{
    // load() returns false while it is still creating groups, one per call, so it is polled until
    // it reports all of them, with 30000 as the wait's limit.
    return TestSupport::waitFor([] { return SettingsLoader::load(); }, 30000);
}

// The current stored form of the administrator password.
QRegularExpression storedHashForm()
{
    // Four fields split by "$": scheme, iteration count 600000, salt and hash. Base64 of 16 bytes
    // is 24 characters ending in "==", hence 22 free characters; of 32 bytes, the SHA-256 output
    // size, it is 44 characters ending in "=", hence 43.
    return QRegularExpression(
        QStringLiteral("^pbkdf2-sha256\\$600000\\$[A-Za-z0-9+/]{22}==\\$[A-Za-z0-9+/]{43}=$"));
}

class SettingsStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Groups go first, so none holds the values of the rows about to be deleted.
        freeAllGroups();
        // An empty table makes the first load in each test a first start.
        ASSERT_TRUE(execSql(QStringLiteral("DELETE FROM SETTINGS")));
        // The restart flag belongs to no single group object and outlives them all, so freeing the
        // groups does not clear it.
        BaseSettings::resetNeedRestartFlag();
    }
    // Frees them again so objects from this test do not reach the next.
    void TearDown() override { freeAllGroups(); }
};

// ------------------------------------------------------------ first start

const int fixedKeyCount = 4 + 6 + 4 + 17 + 8 + 10 + 16 + 26 + 7; // every group but HL7

TEST_F(SettingsStoreTest, FirstStartInsertsEveryKeyAndASecondStartInsertsNothing)
{
    ASSERT_TRUE(loadAllGroups());
    // The sum of the per-group key counts, 4 + 6 + 4 + 17 + 8 + 10 + 16 + 26 + 7 = 98 rows; HL7
    // adds none while there are no hosts.
    EXPECT_EQ(rowCount(), fixedKeyCount);

    const QString hash = rowValue(SettingsKeys::Http::WebPassword).toString();
    EXPECT_EQ(rowValue(SettingsKeys::Http::WebLogin).toString(), "admin");
    // The password row holds a hash in the current form, not the plain default.
    EXPECT_TRUE(storedHashForm().match(hash).hasMatch()) << hash.toStdString();
    // Inserting the defaults at first start does not ask for a restart.
    EXPECT_FALSE(ServerState::getInstance()->needRestart());

    // Every other key is there with an empty value.
    for (const QString& key : ServicesSettings::instance()->keys())
        EXPECT_EQ(rowValue(key), QVariant(QString(""))) << key.toStdString();
    EXPECT_EQ(rowValue(SettingsKeys::Services::ServiceSecUpsPort), QVariant(QString("")));
    EXPECT_EQ(rowValue(SettingsKeys::Autoremove::ByStorageConfirmed), QVariant(QString("")));
    EXPECT_EQ(rowValue(SettingsKeys::RegionalPacs::AssociationTimeout), QVariant(QString("")));
    // No row at all for the HL7 host list, unlike the empty rows of the other groups.
    EXPECT_FALSE(rowValue(QStringLiteral("hl7/host/hostIdStringList")).isValid());

    // A value written straight into the table before the second start must be read, not
    // overwritten by a default.
    storeRaw(SettingsKeys::Logging::Level, QStringLiteral("DEBUG"));
    freeAllGroups();
    ASSERT_TRUE(loadAllGroups());
    // Rows already present are left alone: the count and the password hash are unchanged, so the
    // password is not hashed again with a new salt.
    EXPECT_EQ(rowCount(), fixedKeyCount);
    EXPECT_EQ(rowValue(SettingsKeys::Logging::Level).toString(), "DEBUG");
    EXPECT_EQ(rowValue(SettingsKeys::Http::WebPassword).toString(), hash);
    EXPECT_EQ(LogingSettings::instance()->getLogLevel(), "DEBUG");
}

TEST_F(SettingsStoreTest, LoaderCreatesOneGroupPerCallInItsOrder)
{
    // Each call creates only the next group: after the first, LogingSettings exists but
    // CertSettings does not, and load() reports false because the set is not complete.
    EXPECT_FALSE(SettingsLoader::load());
    EXPECT_TRUE(SettingsSingltoneTemlate<LogingSettings>::exists());
    EXPECT_FALSE(SettingsSingltoneTemlate<CertSettings>::exists());
    ASSERT_TRUE(TestSupport::waitFor([] { return LogingSettings::instance()->canChange(); }));
    // Called again once logging has loaded, it adds CertSettings while EventsSettings is still
    // missing.
    EXPECT_FALSE(SettingsLoader::load());
    EXPECT_TRUE(SettingsSingltoneTemlate<CertSettings>::exists());
    EXPECT_FALSE(SettingsSingltoneTemlate<EventsSettings>::exists());
}

// ------------------------------------------------------------ getters

struct GetterCase
{
    const char* description;
    QString key;       // stored before the read; empty: nothing stored
    QString stored;
    // Reads through the group's getter when the case is checked and wraps the result in a
    // QVariant, so cases of different types share one list.
    std::function<QVariant()> read;
    QVariant expected;
};

// Defaults on an empty table, then stored texts with their conversions.
std::vector<GetterCase> getterCases()
{
    // These accessors call instance() when a case runs, not when the list is built, so each read
    // reaches the group as it is after the latest reload.
    auto logging = [] { return LogingSettings::instance(); };
    auto services = [] { return ServicesSettings::instance(); };
    auto archiving = [] { return ArchivingAndStorageSettings::instance(); };
    auto regional = [] { return RegionalPacsSettings::instance(); };
    auto events = [] { return EventsSettings::instance(); };
    auto smtp = [] { return SmtpSettings::instance(); };
    auto exchange = [] { return ExchangeSettings::instance(); };
    auto http = [] { return HttpServiceSettings::instance(); };
    auto cert = [] { return CertSettings::instance(); };
    using namespace SettingsKeys;
    // An empty key marks a default case: nothing is stored and no reload happens. Some stored
    // texts are not read as given: an association timeout always reads 120000, "As it is" in that
    // exact case reads empty, and a certs folder ending in "/" yields a doubled slash before the
    // file name.
    const QString none;
    // The temporary folder default is the system temporary path followed by the application name.
    const QString tmpDefault = QDir::tempPath() + QStringLiteral("/") + qAppName();
    // Worked values: the log size is stored in megabytes, so "2047" reads 2047 × 1048576 =
    // 2146435072 and "4096" reads 4294967296, beyond a 32-bit int; the garbage collector frequency
    // is in hours, "1" giving 3600000 ms, while "1000000" clamps to 2147483647 and "-2" to 0. A
    // free space limit of 0, below 0 or text falls back to 2048 while 1 is kept; connection types
    // above 3 or below 0 read 0; an HTTP port of "-1" or text reads 8000 but "0" is kept; a web
    // lifetime of 0 reads 1800 while -60 is kept.
    return {
        // logging
        {"log level default", none, none, [=] { return logging()->getLogLevel(); }, "INFO"},
        {"log size default", none, none, [=] { return logging()->getLogMaxFileSize(); }, qint64(104857600)},
        {"log count default", none, none, [=] { return logging()->getLogMaxFileCount(); }, 20},
        {"log dir default", none, none, [=] { return logging()->getLogDir(); }, LogingSettings::defaultLogDir()},
        {"log size 2047 MB", Logging::MaxFileSize, "2047", [=] { return logging()->getLogMaxFileSize(); },
         qint64(2047) * 1048576},
        {"log size 4096 MB no overflow", Logging::MaxFileSize, "4096", [=] { return logging()->getLogMaxFileSize(); },
         qint64(4096) * 1048576},
        {"log size negative", Logging::MaxFileSize, "-5", [=] { return logging()->getLogMaxFileSize(); }, qint64(0)},
        {"log size not a number", Logging::MaxFileSize, "abc", [=] { return logging()->getLogMaxFileSizeMb(); }, 0},
        {"log level kept as stored", Logging::Level, "debug", [=] { return logging()->getLogLevel(); }, "debug"},
        // services
        {"store port default", none, none, [=] { return services()->serviceUnsecStorePort(); }, 3000},
        {"mwl port default", none, none, [=] { return services()->serviceUnsecMwlPort(); }, 3001u},
        {"ups port default", none, none, [=] { return services()->serviceUnsecUpsPort(); }, 3002u},
        {"secure store port default", none, none, [=] { return services()->serviceSecStorePort(); }, 3100},
        {"secure mwl port default", none, none, [=] { return services()->serviceSecMwlPort(); }, 3101u},
        {"wado port default", none, none, [=] { return services()->serviceUnsecWadoPort(); }, 8010u},
        {"store switch default", none, none, [=] { return services()->serviceUnsecStoreEnable(); }, false},
        {"ae title default", none, none, [=] { return services()->serverAeTitle(); }, "PACS_Quarvine"},
        {"importer title default", none, none, [=] { return services()->importAeTitle(); }, "dcm_import"},
        {"importer title as stored", Services::ImportAeTitle, "IMPORT_7",
         [=] { return services()->importAeTitle(); }, "IMPORT_7"},
        {"tmp folder default", none, none, [=] { return services()->tmpFolder(); }, tmpDefault},
        {"tmp folder as stored", Services::DicomTemporaryFolder, "/data/tmp/",
         [=] { return services()->tmpFolder(); }, "/data/tmp/"},
        {"free space default", none, none, [=] { return services()->freeDiskSpaceLimit(); }, 2048},
        {"free space 0", Services::FreeDiskSpaceLimit, "0", [=] { return services()->freeDiskSpaceLimit(); }, 2048},
        {"free space -100", Services::FreeDiskSpaceLimit, "-100", [=] { return services()->freeDiskSpaceLimit(); },
         2048},
        {"free space text", Services::FreeDiskSpaceLimit, "abc", [=] { return services()->freeDiskSpaceLimit(); },
         2048},
        {"free space 1", Services::FreeDiskSpaceLimit, "1", [=] { return services()->freeDiskSpaceLimit(); }, 1},
        {"bool FALSE", Services::ServiceUnsecStoreEnable, "FALSE",
         [=] { return services()->serviceUnsecStoreEnable(); }, false},
        {"bool no is true", Services::ServiceUnsecStoreEnable, "no",
         [=] { return services()->serviceUnsecStoreEnable(); }, true},
        {"int text is 0", Services::ServiceUnsecStorePort, "abc", [=] { return services()->serviceUnsecStorePort(); },
         0},
        // archiving
        {"compress after default", none, none, [=] { return archiving()->uncompresStoreDays(); }, 365},
        {"task counts default", none, none, [=] { return archiving()->removeOldSeriesByStorTaskCount(); }, 100},
        {"delay default", none, none, [=] { return archiving()->storWorkerTasksDelay(); }, 300000},
        {"check frequency default", none, none, [=] { return archiving()->diskFreeSpaceCheckTimeout(); }, 30},
        {"threshold default", none, none, [=] { return archiving()->removeOldSeriesByStorThresold(); }, 2048},
        {"notify limit default", none, none, [=] { return archiving()->notifyFreeSpaceLimit(); }, 4096},
        {"gc default ms", none, none, [=] { return archiving()->garbageCollectorStartTimeoutInMs(); }, 86400000},
        {"threshold 500", Autoremove::Threshold, "500", [=] { return archiving()->removeOldSeriesByStorThresold(); },
         500},
        {"threshold -3", Autoremove::Threshold, "-3", [=] { return archiving()->removeOldSeriesByStorThresold(); },
         2048},
        {"notify limit 0", Storage::NotifyFreeSpaceLimit, "0", [=] { return archiving()->notifyFreeSpaceLimit(); },
         0},
        {"gc 1 hour", Storage::GarbageCollectorStartFrequency, "1",
         [=] { return archiving()->garbageCollectorStartTimeoutInMs(); }, 3600000},
        {"gc huge clamped", Storage::GarbageCollectorStartFrequency, "1000000",
         [=] { return archiving()->garbageCollectorStartTimeoutInMs(); }, 2147483647},
        {"gc negative clamped", Storage::GarbageCollectorStartFrequency, "-2",
         [=] { return archiving()->garbageCollectorStartTimeoutInMs(); }, 0},
        // regional
        {"regional ae default", none, none, [=] { return regional()->aeTitle(); }, "AE_DEFAULT"},
        {"regional address default", none, none, [=] { return regional()->address(); }, "127.0.0.1"},
        {"regional port default", none, none, [=] { return regional()->port(); }, 3000},
        {"storcom interval default", none, none, [=] { return regional()->regionalStorComTimeInterval(); }, 60000},
        {"dcm timeout default", none, none, [=] { return regional()->regionalDcmConnTimeout(); }, 30000},
        {"tcp timeout default", none, none, [=] { return regional()->regionalTcpConnTimeout(); }, 10000},
        {"upload timeout default", none, none, [=] { return regional()->regionalUploadTimeout(); }, 15000},
        {"association lifetime fixed", RegionalPacs::AssociationTimeout, "5000",
         [=] { return regional()->regionalAssocLifetime(); }, 120000},
        {"as it is reads empty", RegionalPacs::PrefTransSyntax, "As it is",
         [=] { return regional()->regionalPrefTransSyntax().isEmpty(); }, true},
        {"as it is other case kept", RegionalPacs::PrefTransSyntax, "as it is",
         [=] { return regional()->regionalPrefTransSyntax(); }, "as it is"},
        // events
        {"event lifetime default", none, none, [=] { return events()->getEventLifetime(); }, 24},
        {"event interval default ms", none, none, [=] { return events()->getEventCheckIntervalMs(); }, 10000},
        // No count by default: an event is retried for as long as it lives.
        {"event attempts default", none, none, [=] { return events()->getProcessEventAttemptCount(); }, 0},
        {"event interval 30 s", Events::CheckInterval, "30", [=] { return events()->getEventCheckIntervalMs(); },
         30000},
        {"event interval huge clamped", Events::CheckInterval, "3000000",
         [=] { return events()->getEventCheckIntervalMs(); }, 2147483647},
        // smtp
        {"smtp host default", none, none, [=] { return smtp()->smtpHost(); }, "127.0.0.1"},
        {"smtp port default", none, none, [=] { return smtp()->smtpPort(); }, 0},
        {"smtp con type 3", Smtp::ConType, "3", [=] { return smtp()->smtpConType(); }, 3},
        {"smtp con type 4", Smtp::ConType, "4", [=] { return smtp()->smtpConType(); }, 0},
        {"smtp con type -1", Smtp::ConType, "-1", [=] { return smtp()->smtpConType(); }, 0},
        {"smtp port text", Smtp::Port, "abc", [=] { return smtp()->smtpPort(); }, 0},
        // exchange
        {"exchange port default", none, none, [=] { return exchange()->exchangePort(); }, 5672},
        {"exchange channel default", none, none, [=] { return exchange()->exchangeChannel(); }, 1},
        {"exchange url default", none, none, [=] { return exchange()->exchangeUrl(); }, "/"},
        {"exchange user default", none, none, [=] { return exchange()->exchangeUser(); }, "guest"},
        {"exchange password default", none, none, [=] { return exchange()->exchangePassword(); }, "guest"},
        {"exchange name default", none, none, [=] { return exchange()->exchangeName(); }, "def_name"},
        {"exchange enabled 1", Exchange::Enabled, "1", [=] { return exchange()->exchangeIsEnabled(); }, true},
        {"exchange port text", Exchange::Port, "abc", [=] { return exchange()->exchangePort(); }, 0},
        // http
        {"http port default", none, none, [=] { return http()->httpPort(); }, 8000u},
        {"http port 8080", Http::Port, "8080", [=] { return http()->httpPort(); }, 8080u},
        {"http port text", Http::Port, "abc", [=] { return http()->httpPort(); }, 8000u},
        {"http port -1", Http::Port, "-1", [=] { return http()->httpPort(); }, 8000u},
        {"http port 0", Http::Port, "0", [=] { return http()->httpPort(); }, 0u},
        {"web lifetime default", none, none, [=] { return http()->webLivetime(); }, 1800},
        {"web lifetime 0", Http::WebLifetime, "0", [=] { return http()->webLivetime(); }, 1800},
        {"web lifetime -60", Http::WebLifetime, "-60", [=] { return http()->webLivetime(); }, -60},
        {"payload default", none, none, [=] { return http()->maxHttpPayloadSize(); }, 512},
        {"import session default", none, none, [=] { return http()->importSessionTimeout(); }, 180},
        // certificates
        {"certs path default", none, none, [=] { return cert()->certsPath(); }, "/etc/quarvine-dicom-server/cert"},
        {"client key default", none, none, [=] { return cert()->certClientPrivatePath(); },
         "/etc/quarvine-dicom-server/cert/client_private.key"},
        {"server cert moves with folder", Cert::Path, "/srv/tls/",
         [=] { return cert()->certServerPublicPath(); }, "/srv/tls//server_public.crt"},
    };
}

TEST_F(SettingsStoreTest, GettersApplyDefaultsAndConversions)
{
    // Loaded once; each case reloads only after its own write.
    ASSERT_TRUE(loadAllGroups());
    for (const GetterCase& c : getterCases()) {
        if (!c.key.isEmpty()) {
            // The first start already made this row, so storeRaw replaces its text.
            storeRaw(c.key, c.stored);
            SettingsLoader::resetSettings(); // reload every group in place
        }
        // The description names the failing case.
        EXPECT_EQ(c.read(), c.expected) << c.description;
        if (!c.key.isEmpty()) {
            // Empty text, not a deleted row, restores the state the first start left, so the next
            // case reads defaults again.
            storeRaw(c.key, QString(""));
            SettingsLoader::resetSettings();
        }
    }
}

// ------------------------------------------------------------ setters

TEST_F(SettingsStoreTest, SetterWritesOnlyRealChangesAndRaisesTheRestartFlag)
{
    ASSERT_TRUE(loadAllGroups());
    ServicesSettings* services = ServicesSettings::instance();
    int announcements = 0;
    // Counts ServerState's announcements, and below, the group's changed signals.
    const auto connection = QObject::connect(ServerState::getInstance(), &ServerState::updateServerState,
                                             [&announcements] { ++announcements; });
    int changes = 0;
    QObject::connect(services, &BaseSettings::changed, [&changes] { ++changes; });

    // A real change writes the new text, raises the restart flag in the group and in ServerState,
    // announces once and emits changed once.
    EXPECT_TRUE(services->setServiceUnsecStorePort(4000, nullptr));
    EXPECT_EQ(rowValue(SettingsKeys::Services::ServiceUnsecStorePort).toString(), "4000");
    EXPECT_TRUE(services->isNeedRestart());
    EXPECT_TRUE(ServerState::getInstance()->needRestart());
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(services->serviceUnsecStorePort(), 4000);

    // The same value again writes nothing: a row deleted behind our back stays gone.
    deleteRow(SettingsKeys::Services::ServiceUnsecStorePort);
    EXPECT_TRUE(services->setServiceUnsecStorePort(4000, nullptr));
    EXPECT_FALSE(rowValue(SettingsKeys::Services::ServiceUnsecStorePort).isValid());
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(changes, 1);

    // A changed value whose row is missing is inserted.
    EXPECT_TRUE(services->setServiceUnsecStorePort(4001, nullptr));
    EXPECT_EQ(rowValue(SettingsKeys::Services::ServiceUnsecStorePort).toString(), "4001");

    // The loader's reset clears the flag and announces it.
    SettingsLoader::resetSettings();
    EXPECT_FALSE(services->isNeedRestart());
    EXPECT_FALSE(ServerState::getInstance()->needRestart());
    // Announcements reach 3, so the 4001 write and the reset together added two.
    EXPECT_EQ(announcements, 3);
    QObject::disconnect(connection);
}

TEST_F(SettingsStoreTest, SetterRefusesForeignKeysAndUnloadedGroups)
{
    ASSERT_TRUE(loadAllGroups());
    // A known key of another group is refused, and so is the empty key; nothing is written and no
    // restart is asked for.
    EXPECT_FALSE(ServicesSettings::instance()->set(SettingsKeys::Logging::Level, "DEBUG", nullptr, true));
    EXPECT_FALSE(ServicesSettings::instance()->set(QString(), "x", nullptr, true));
    EXPECT_EQ(rowValue(SettingsKeys::Logging::Level).toString(), "");
    EXPECT_FALSE(ServicesSettings::instance()->isNeedRestart());

    SettingsSingltoneTemlate<EventsSettings>::resetInstance();
    // Called right after the reset, before the new object has loaded, so the setter refuses.
    EXPECT_FALSE(EventsSettings::instance()->setEventLifetime(5, nullptr));
}

TEST_F(SettingsStoreTest, SettersThatAdjustTheirValue)
{
    ASSERT_TRUE(loadAllGroups());
    using namespace SettingsKeys;
    auto* archiving = ArchivingAndStorageSettings::instance();
    auto* events = EventsSettings::instance();
    auto* regional = RegionalPacsSettings::instance();

    EXPECT_TRUE(archiving->setDiskFreeSpaceCheckTimeout(5, nullptr));
    // A check frequency below 10 is raised to 10, while 60 is stored as given.
    EXPECT_EQ(rowValue(Storage::DiskFreeSpaceCheckFrequency).toString(), "10");
    EXPECT_TRUE(archiving->setDiskFreeSpaceCheckTimeout(60, nullptr));
    EXPECT_EQ(rowValue(Storage::DiskFreeSpaceCheckFrequency).toString(), "60");

    EXPECT_TRUE(ServicesSettings::instance()->setFreeDiskSpaceLimit(1000, nullptr));
    // -1 is not stored as such: the threshold takes the free disk space limit set just before,
    // 1000.
    EXPECT_TRUE(archiving->setRemoveOldSeriesByStorThresold(-1, nullptr));
    EXPECT_EQ(rowValue(Autoremove::Threshold).toString(), "1000");
    // Reads 2000 once both limits are 1000, twice that value.
    EXPECT_EQ(archiving->notifyFreeSpaceLimit(), 2000);

    EXPECT_TRUE(events->setProcessEventAttemptCount(0, nullptr));
    // Attempt counts below 1, here 0 and -2, are stored as "1", although an empty row reads 0.
    EXPECT_EQ(rowValue(Events::AttemptsProcess).toString(), "1");
    EXPECT_TRUE(events->setProcessEventAttemptCount(-2, nullptr));
    EXPECT_EQ(rowValue(Events::AttemptsProcess).toString(), "1");
    EXPECT_TRUE(events->setProcessEventAttemptCount(3, nullptr));
    EXPECT_EQ(rowValue(Events::AttemptsProcess).toString(), "3");

    // Another syntax first, so that the next write is a real change and reaches the table.
    EXPECT_TRUE(regional->setRegionalPrefTransSyntax(QStringLiteral("1.2.840.10008.1.2.4.70"), nullptr));
    EXPECT_TRUE(regional->setRegionalPrefTransSyntax(AS_IT_IS, nullptr));
    // The AS_IT_IS marker is stored as empty text, which reads back as empty.
    EXPECT_EQ(rowValue(RegionalPacs::PrefTransSyntax).toString(), "");
    EXPECT_TRUE(regional->regionalPrefTransSyntax().isEmpty());
}

TEST_F(SettingsStoreTest, PasswordsAreStoredScrambledAndReadBackPlain)
{
    ASSERT_TRUE(loadAllGroups());
    auto* smtp = SmtpSettings::instance();
    auto* exchange = ExchangeSettings::instance();
    EXPECT_TRUE(smtp->setSmtpPassword(QStringLiteral("s3cret-pass"), nullptr));
    const QString stored = rowValue(SettingsKeys::Smtp::Password).toString();
    EXPECT_FALSE(stored.isEmpty());
    // The stored text is not the password and does not contain it; the getter turns it back into
    // plain text.
    EXPECT_FALSE(stored.contains(QStringLiteral("s3cret")));
    EXPECT_EQ(smtp->smtpPassword(), "s3cret-pass");

    SettingsLoader::resetSettings();
    // The plain value survives a reload from the table.
    EXPECT_EQ(smtp->smtpPassword(), "s3cret-pass");
    // The same password again: same scrambled text, no write, no restart.
    EXPECT_TRUE(smtp->setSmtpPassword(QStringLiteral("s3cret-pass"), nullptr));
    // The same password gives the same stored text, so nothing is written; the reset above cleared
    // the flag, so false here shows no restart was asked for.
    EXPECT_FALSE(smtp->isNeedRestart());

    EXPECT_TRUE(exchange->setExchangePassword(QStringLiteral("amqp-pw"), nullptr));
    EXPECT_EQ(exchange->exchangePassword(), "amqp-pw");
    EXPECT_TRUE(exchange->setExchangePassword(QString(), nullptr));
    // An empty password reads back the default "guest".
    EXPECT_EQ(exchange->exchangePassword(), "guest");
}

TEST_F(SettingsStoreTest, MaintenanceTaskStateFollowsScheduleAndSettings)
{
    ASSERT_TRUE(loadAllGroups());
    ServerState* state = ServerState::getInstance();
    auto* archiving = ArchivingAndStorageSettings::instance();
    auto* regional = RegionalPacsSettings::instance();

    // Under the defaults none of the functions is on, so neither a task nor a stop state is
    // reported, whatever types are listed.
    state->currentExistedTaskTypes({0, 1, 2, 3});
    EXPECT_FALSE(state->isServerHasUploadTask()); // upstream archive disabled
    EXPECT_FALSE(state->isServerInStopUploadTaskState());
    EXPECT_FALSE(state->isServerHasCompressionTask()); // level 0
    EXPECT_FALSE(state->isServerHasRemoveTask());      // store days 0

    // These writes turn the upload, compression and remove functions on.
    ASSERT_TRUE(archiving->setCompressLevel(3, nullptr));
    ASSERT_TRUE(archiving->setStoreDays(10, nullptr));
    ASSERT_TRUE(regional->setRegionalEnabled(true, nullptr));
    // With these types present, upload and remove tasks are found but no compression task;
    // compression is on without its task, which is its stop state, while remove has its task.
    state->currentExistedTaskTypes({0, 2});
    EXPECT_TRUE(state->isServerHasUploadTask());
    EXPECT_TRUE(state->isServerHasRemoveTask());
    EXPECT_FALSE(state->isServerHasCompressionTask());
    EXPECT_TRUE(state->isServerInStopCompressionTaskState());
    EXPECT_FALSE(state->isServerInStopRemoveTaskState());

    // With no task at all, each function that is on and lacks its task is in its stop state.
    state->currentExistedTaskTypes({});
    EXPECT_TRUE(state->isServerInStopUploadTaskState());
    EXPECT_TRUE(state->isServerInStopRemoveTaskState());

    auto* smtp = SmtpSettings::instance();
    // smtpReady needs a non-zero port and either both user and password or neither; the steps
    // below go through each of these cases.
    EXPECT_FALSE(state->smtpReady());
    ASSERT_TRUE(smtp->setSmtpPort(25, nullptr));
    ASSERT_TRUE(smtp->setSmtpUser(QStringLiteral("mailer"), nullptr));
    EXPECT_FALSE(state->smtpReady()); // no password
    ASSERT_TRUE(smtp->setSmtpPassword(QStringLiteral("pw"), nullptr));
    EXPECT_TRUE(state->smtpReady());
    ASSERT_TRUE(smtp->setSmtpPort(0, nullptr));
    EXPECT_FALSE(state->smtpReady());
    ASSERT_TRUE(smtp->setSmtpPort(25, nullptr));
    ASSERT_TRUE(smtp->setSmtpUser(QString(), nullptr));
    ASSERT_TRUE(smtp->setSmtpPassword(QString(), nullptr));
    EXPECT_TRUE(state->smtpReady()) << "a relay without credentials is used without AUTH";
}

// ------------------------------------------------------------ administrator login

TEST_F(SettingsStoreTest, AdministratorLoginAndPassword)
{
    ASSERT_TRUE(loadAllGroups());
    auto* http = HttpServiceSettings::instance();
    EXPECT_EQ(http->webLogin(), "admin");
    EXPECT_TRUE(http->checkWebPassword(HttpServiceSettings::defaultPassword()));
    // Case matters, and an empty password is refused.
    EXPECT_FALSE(http->checkWebPassword(HttpServiceSettings::defaultPassword().toLower()));
    EXPECT_FALSE(http->checkWebPassword(QString()));
    EXPECT_FALSE(http->isNeedRestart());


    // Changing login and password stores a new current-form hash; the old password stops working
    // and no restart is asked for.
    EXPECT_TRUE(http->changeLoginData(QStringLiteral("chief"), QStringLiteral("N3w-passw0rd"), nullptr));
    EXPECT_EQ(http->webLogin(), "chief");
    EXPECT_TRUE(http->checkWebPassword(QStringLiteral("N3w-passw0rd")));
    EXPECT_FALSE(http->checkWebPassword(QStringLiteral("n3w-passw0rd")));
    EXPECT_FALSE(http->checkWebPassword(HttpServiceSettings::defaultPassword()));
    EXPECT_TRUE(storedHashForm().match(rowValue(SettingsKeys::Http::WebPassword).toString()).hasMatch());
    EXPECT_FALSE(http->isNeedRestart());

    // An emptied login is refilled with the default on the next read.
    storeRaw(SettingsKeys::Http::WebLogin, QString(""));
    SettingsLoader::resetSettings();
    EXPECT_EQ(http->webLogin(), "admin");
    EXPECT_EQ(rowValue(SettingsKeys::Http::WebLogin).toString(), "admin");

    EXPECT_TRUE(http->setMasterCookie(QStringLiteral("cookie"), nullptr));
    EXPECT_EQ(http->masterCookie(), "cookie");
    // An empty cookie is accepted and stored, not refused.
    EXPECT_TRUE(http->setMasterCookie(QString(""), nullptr));
    EXPECT_TRUE(http->masterCookie().isEmpty());
}

TEST_F(SettingsStoreTest, PasswordHashesAreSaltedPerPasswordAndRefuseAnyOtherText)
{
    const QString password = QStringLiteral("Same-pass1");
    const QString first = hashPassword(password);
    const QString second = hashPassword(password);
    ASSERT_TRUE(storedHashForm().match(first).hasMatch()) << first.toStdString();
    ASSERT_TRUE(storedHashForm().match(second).hasMatch()) << second.toStdString();
    // Fields 2 and 3, split at "$", are salt and hash; both differ between the two runs, so each
    // hash got a fresh salt.
    EXPECT_NE(first.section('$', 2, 2), second.section('$', 2, 2)) << "salts differ";
    EXPECT_NE(first.section('$', 3, 3), second.section('$', 3, 3));
    EXPECT_TRUE(verifyPassword(password, first));
    EXPECT_TRUE(verifyPassword(password, second));

    // The hash's last byte changed: a compare that stopped early or looked at
    // a prefix would let it through.
    QByteArray lastByteChanged = QByteArray::fromBase64(first.section('$', 3, 3).toLatin1());
    lastByteChanged[lastByteChanged.size() - 1] = char(lastByteChanged.at(lastByteChanged.size() - 1) ^ 1);
    const QString lastChanged = first.section('$', 0, 2) + '$' + QString::fromLatin1(lastByteChanged.toBase64());
    // A stored hash in the older form, 128 characters long, which is what the outdated check below
    // keys on.
    const QString legacy = QStringLiteral(
        "bb2c0969aa2daeb9bde427f435cdcef0e3cf183248ebe0d166ba74de646fbbb0e52fa3b23fc463eeed74272005b0ad7ede97c1a985617526c98d9a932701a0b4");
    // Each case gives the password, the stored text and whether verifyPassword must accept; an
    // iteration count of 599999 is refused just as 0 is.
    struct Case {
        const char* what;
        QString password;
        QString stored;
        bool accepted;
    } cases[] = {
        {"wrong password", QStringLiteral("Same-pass2"), first, false},
        {"empty password", QString(), first, false},
        {"hash changed in its last character", password, lastChanged, false},
        {"hash cut short", password, first.left(first.size() - 4), false},
        {"other scheme name", password, QString(first).replace("pbkdf2-sha256", "pbkdf2-sha1"), false},
        {"no iterations", password, QString(first).replace("$600000$", "$0$"), false},
        {"fewer iterations than used", password, QString(first).replace("$600000$", "$599999$"), false},
        {"salt not base64", password, QString(first).replace(first.section('$', 2, 2), "!!!!"), false},
        {"nothing stored", password, QString(), false},
        {"older form, right password", QStringLiteral("Old-pass1"), legacy, true},
        {"older form, wrong password", QStringLiteral("Old-pass2"), legacy, false},
        {"older form in upper case", QStringLiteral("Old-pass1"), legacy.toUpper(), false},
        {"older form cut short", QStringLiteral("Old-pass1"), legacy.left(126), false},
        // Short passwords took the shared salt after them.
        {"older form, short password", QStringLiteral("abc12"),
         QStringLiteral("f1fd64b851c0f54b30e5303e15ad5a5bcf46d20a9359e68e50c980f1e56b01a77d56c9c8794726cd712c71cb92f3aada007bcbb9eedf9b38bcb8e4f8a32f6a8a"),
         true},
    };
    for (const Case& c : cases) {
        bool outdated = false;
        EXPECT_EQ(c.accepted, verifyPassword(c.password, c.stored, &outdated)) << c.what;
        // outdated is set only for an accepted hash in the older 128-character form; accepted
        // current hashes and every refusal leave it false.
        EXPECT_EQ(c.accepted && c.stored.size() == 128, outdated) << c.what;
    }
}

TEST_F(SettingsStoreTest, OlderPasswordHashIsAcceptedAndReplacedAtTheNextSuccessfulCheck)
{
    // An installation that stored its hash in the older form.
    const QString legacy = QStringLiteral(
        "bb2c0969aa2daeb9bde427f435cdcef0e3cf183248ebe0d166ba74de646fbbb0e52fa3b23fc463eeed74272005b0ad7ede97c1a985617526c98d9a932701a0b4");
    // Rows stored before loading, so the first start keeps them instead of inserting defaults.
    storeRaw(SettingsKeys::Http::WebLogin, QStringLiteral("admin"));
    storeRaw(SettingsKeys::Http::WebPassword, legacy);
    ASSERT_TRUE(loadAllGroups());
    auto* http = HttpServiceSettings::instance();

    EXPECT_FALSE(http->checkWebPassword(QStringLiteral("Old-pass2")));
    EXPECT_EQ(rowValue(SettingsKeys::Http::WebPassword).toString(), legacy) << "a failed check changes nothing";

    // The right password against the older form succeeds and the row is replaced by a current-form
    // hash, without a restart request.
    EXPECT_TRUE(http->checkWebPassword(QStringLiteral("Old-pass1")));
    const QString renewed = rowValue(SettingsKeys::Http::WebPassword).toString();
    EXPECT_TRUE(storedHashForm().match(renewed).hasMatch()) << renewed.toStdString();
    EXPECT_FALSE(http->isNeedRestart());

    // The renewed hash holds for the same password, also after a reload, and
    // is not renewed again.
    EXPECT_TRUE(http->checkWebPassword(QStringLiteral("Old-pass1")));
    EXPECT_EQ(rowValue(SettingsKeys::Http::WebPassword).toString(), renewed);
    // New group objects read the renewed hash back from the table.
    freeAllGroups();
    ASSERT_TRUE(loadAllGroups());
    http = HttpServiceSettings::instance();
    EXPECT_TRUE(http->checkWebPassword(QStringLiteral("Old-pass1")));
    EXPECT_FALSE(http->checkWebPassword(QStringLiteral("Old-pass2")));

    // A change stores the current form as well.
    storeRaw(SettingsKeys::Http::WebPassword, legacy);
    freeAllGroups();
    ASSERT_TRUE(loadAllGroups());
    http = HttpServiceSettings::instance();
    ASSERT_TRUE(http->changeLoginData(QStringLiteral("admin"), QStringLiteral("Next-pass1"), nullptr));
    EXPECT_TRUE(storedHashForm().match(rowValue(SettingsKeys::Http::WebPassword).toString()).hasMatch());
    EXPECT_TRUE(http->checkWebPassword(QStringLiteral("Next-pass1")));
    EXPECT_FALSE(http->checkWebPassword(QStringLiteral("Old-pass1")));
}

TEST_F(SettingsStoreTest, MasterCookieCannotBeSetBeforeTheGroupLoaded)
{
    SettingsSingltoneTemlate<HttpServiceSettings>::resetInstance();
    // The new object has not loaded yet, so the setter refuses.
    EXPECT_FALSE(HttpServiceSettings::instance()->setMasterCookie(QStringLiteral("x"), nullptr));
}

// ------------------------------------------------------------ batches

TEST_F(SettingsStoreTest, BatchWriteWritesOwnKeysOnlyAndReloads)
{
    ASSERT_TRUE(loadAllGroups());
    auto* logging = LogingSettings::instance();
    int changes = 0;
    QObject::connect(logging, &BaseSettings::changed, [&changes] { ++changes; });

    QVariantHash foreign{{SettingsKeys::Smtp::Host, "mail"}};
    // A key of another group is skipped: no row changes and no restart is asked for, yet the call
    // reports success and the group emits changed once.
    EXPECT_TRUE(logging->updateListOfSettings(foreign, nullptr, true));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(rowValue(SettingsKeys::Smtp::Host).toString(), "");
    EXPECT_FALSE(logging->isNeedRestart());

    QVariantHash values{{SettingsKeys::Logging::MaxFileCount, 7}, {SettingsKeys::Logging::Level, "WARN"}};
    // The group's own keys are written and the group reloaded, so the getters return the new
    // values; the numeric 7 is stored as the text "7".
    EXPECT_TRUE(logging->updateListOfSettings(values, nullptr, true));
    EXPECT_EQ(logging->getLogMaxFileCount(), 7);
    EXPECT_EQ(logging->getLogLevel(), "WARN");
    EXPECT_EQ(rowValue(SettingsKeys::Logging::MaxFileCount).toString(), "7");
    // These logging keys ask for a restart.
    EXPECT_TRUE(logging->isNeedRestart());
}

// Changes written inside an open transaction must not reach listeners
// before the commit: a rollback would leave them acting on values that never
// were.
TEST_F(SettingsStoreTest, ChangesInsideAChangeBatchNotifyOnlyWhenItCommits)
{
    ASSERT_TRUE(loadAllGroups());
    auto* logging = LogingSettings::instance();
    auto* services = ServicesSettings::instance();
    int announcements = 0, loggingChanges = 0, servicesChanges = 0;
    // The receivers go with this test: the senders outlive it.
    QObject receiver;
    QObject::connect(ServerState::getInstance(), &ServerState::updateServerState, &receiver, [&] { ++announcements; });
    QObject::connect(logging, &BaseSettings::changed, &receiver, [&] { ++loggingChanges; });
    QObject::connect(services, &BaseSettings::changed, &receiver, [&] { ++servicesChanges; });

    // The first pass rolls back, the second commits; the counters start from 0 in each.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "dropped");
        announcements = loggingChanges = servicesChanges = 0;
        // One connection with an open transaction is passed to every write, so all of them sit in
        // the same transaction.
        QSharedPointer<SqlConnection> connection(new SqlConnection);
        ASSERT_TRUE(connection->startTransaction());
        {
            // While the batch lives, changed signals, announcements and the restart flag are held
            // back.
            SettingsChangeBatch batch;
            EXPECT_TRUE(logging->updateListOfSettings({{SettingsKeys::Logging::Level, commit ? "WARN" : "ERROR"}},
                                                      connection, true));
            EXPECT_TRUE(services->setServerAeTitle(commit ? "AE_COMMIT" : "AE_DROP", connection));
            EXPECT_TRUE(services->setServiceUnsecStorePort(commit ? 4100 : 4200, connection));
            EXPECT_EQ(announcements, 0);
            EXPECT_EQ(loggingChanges, 0);
            EXPECT_EQ(servicesChanges, 0);
            EXPECT_FALSE(logging->isNeedRestart());
            if (commit) {
                // The database commit comes first; batch.commit() then releases what was held.
                ASSERT_TRUE(connection->commitTransaction());
                batch.commit();
            } else {
                // The batch leaves scope without a commit, so what it held is dropped.
                connection->rollbackTransaction();
            }
        }
        if (commit) {
            // Each group once, the restart flag once, whatever the number of writes.
            EXPECT_EQ(loggingChanges, 1);
            EXPECT_EQ(servicesChanges, 1);
            EXPECT_EQ(announcements, 1);
            EXPECT_TRUE(logging->isNeedRestart());
            EXPECT_EQ(rowValue(SettingsKeys::Services::DicomAeTitle).toString(), "AE_COMMIT");
        } else {
            EXPECT_EQ(loggingChanges + servicesChanges + announcements, 0);
            EXPECT_FALSE(logging->isNeedRestart());
            // The caller's reload puts the running values back and notifies.
            SettingsLoader::reloadSettings();
            // AE title and port are back at their defaults, and the log level is not the
            // rolled-back ERROR.
            EXPECT_EQ(services->serverAeTitle(), "PACS_Quarvine");
            EXPECT_EQ(services->serviceUnsecStorePort(), 3000);
            EXPECT_NE(logging->getLogLevel(), "ERROR");
            EXPECT_GE(servicesChanges, 1);
        }
    }
    // Outside a batch, changes notify at once again.
    announcements = 0;
    EXPECT_TRUE(services->setServiceUnsecStorePort(4300, nullptr));
    // The restart flag is already up from the committed pass, yet the write still announces.
    EXPECT_EQ(announcements, 1);
}

// A reload that undoes a failed import keeps a restart that earlier,
// committed changes still need.
TEST_F(SettingsStoreTest, ReloadKeepsTheRestartFlagWhileResetClearsIt)
{
    ASSERT_TRUE(loadAllGroups());
    auto* logging = LogingSettings::instance();
    // A committed write asks for a restart, and the flag is shared: logging reports it too.
    EXPECT_TRUE(ServicesSettings::instance()->setServiceUnsecStorePort(4400, nullptr));
    ASSERT_TRUE(logging->isNeedRestart());
    // reloadSettings keeps the flag, ServerState's as well; only resetSettings clears it.
    SettingsLoader::reloadSettings();
    EXPECT_TRUE(logging->isNeedRestart());
    EXPECT_TRUE(ServerState::getInstance()->needRestart());
    SettingsLoader::resetSettings();
    EXPECT_FALSE(logging->isNeedRestart());
}

// ------------------------------------------------------------ certificates

TEST_F(SettingsStoreTest, RegionalCertificateIsReadOnlyInsideTheCertificateFolders)
{
    ASSERT_TRUE(loadAllGroups());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString certs = dir.filePath(QStringLiteral("certs"));
    // Setting the certs path also leaves a trusted subfolder under it.
    ASSERT_TRUE(CertSettings::instance()->setCertsPath(certs, nullptr));
    const QString trusted = CertSettings::instance()->certTrustedDirPath();
    EXPECT_EQ(trusted, certs + QStringLiteral("/trusted"));
    ASSERT_TRUE(QFileInfo(trusted).isDir());

    auto* regional = RegionalPacsSettings::instance();
    EXPECT_FALSE(regional->removeRegionalCert(nullptr)); // no path stored

    const QString outside = dir.filePath(QStringLiteral("outside.crt"));
    QFile out(outside);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("outside");
    out.close();
    // The path outside the trusted folder is stored, but no certificate is read from it, and
    // remove leaves that file in place.
    ASSERT_TRUE(regional->setRegionalCertificateFilePath(outside, nullptr));
    EXPECT_TRUE(regional->getRegionalCertificate().isEmpty());
    EXPECT_FALSE(regional->removeRegionalCert(nullptr));
    EXPECT_TRUE(QFile::exists(outside));

    const QString inside = trusted + QStringLiteral("/regional.crt");
    // A path inside the trusted folder; its bytes are read once the file exists.
    ASSERT_TRUE(regional->setRegionalCertificateFilePath(inside, nullptr));
    EXPECT_TRUE(regional->regionalAeTitle().certificate.isEmpty()); // file missing yet
    QFile in(inside);
    ASSERT_TRUE(in.open(QIODevice::WriteOnly));
    in.write("CERTIFICATE");
    in.close();
    const AETitle title = regional->regionalAeTitle();
    EXPECT_EQ(title.certificate, QByteArray("CERTIFICATE"));
    // The other fields come from the regional defaults; rights 7 and id -1 are what the record
    // gets here.
    EXPECT_EQ(title.aeTitle, "AE_DEFAULT");
    EXPECT_EQ(title.port, 3000);
    EXPECT_EQ(title.rights, 7);
    EXPECT_EQ(title.id, -1);

    // Remove deletes the file and clears the stored path.
    EXPECT_TRUE(regional->removeRegionalCert(nullptr));
    EXPECT_FALSE(QFile::exists(inside));
    EXPECT_TRUE(regional->getRegionalCertificateFilePath().isEmpty());
    EXPECT_EQ(regional->getRegionalCertificate(), QByteArray("CERTIFICATE")); // kept until re-created
}

TEST_F(SettingsStoreTest, TrustedCertificatesAreTheCrtAndCerFilesOfTheFolder)
{
    ASSERT_TRUE(loadAllGroups());
    QTemporaryDir dir;
    // The temporary directory itself becomes the certs path; its trusted subfolder is where the
    // files go.
    ASSERT_TRUE(CertSettings::instance()->setCertsPath(dir.path(), nullptr));
    const QString trusted = CertSettings::instance()->certTrustedDirPath();
    const auto touch = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly);
    };
    ASSERT_TRUE(touch(trusted + "/a.crt"));
    ASSERT_TRUE(touch(trusted + "/b.cer"));
    ASSERT_TRUE(touch(trusted + "/c.pem"));
    ASSERT_TRUE(QDir().mkpath(trusted + "/sub"));
    ASSERT_TRUE(touch(trusted + "/sub/d.crt"));
    // A symbolic link named .cer that points at a.crt.
    ASSERT_TRUE(QFile::link(trusted + "/a.crt", trusted + "/link.cer"));
    QStringList found = CertSettings::instance()->getTrustedCertificates();
    found.sort();
    // Only regular .crt and .cer files directly in the folder count: c.pem, the subfolder's d.crt
    // and the link are left out.
    EXPECT_EQ(found, (QStringList{trusted + "/a.crt", trusted + "/b.cer"}));
}

// ------------------------------------------------------------ HL7 hosts

Hl7Host makeHost(int id, bool enabled = true, char startByte = 0x0B, const QByteArray& endByte = QByteArray())
{
    // Every field is fixed except id, enabled and the start and end bytes, so hosts differ only
    // where a test wants; the end byte is empty unless given.
    return Hl7Host(id, enabled, QStringLiteral("RIS %1").arg(id), QStringLiteral("PACS-HL7"),
                   {QStringLiteral("MIS1"), QStringLiteral("MIS3")}, QStringLiteral("UTF-8"),
                   QStringLiteral("ISO-8859-1"), startByte, endByte, 0x0D, QStringLiteral("2.5.1"), Hl7Host::Server,
                   QStringLiteral("0.0.0.0"), 2575, false, true, true, false, false, false, true, false, false, 300);
}

int hostKeyRows(int id)
{
    // Counts the host's keys that have a row; a saved host has all 23.
    int count = 0;
    for (const QString& key : HL7Settings::hostKeys(id))
        count += rowValue(key).isValid() ? 1 : 0;
    return count;
}

TEST_F(SettingsStoreTest, Hl7HostsAreSavedLoadedAndRemoved)
{
    ASSERT_TRUE(loadAllGroups());
    HL7Settings* hl7 = HL7Settings::instance();
    EXPECT_EQ(hl7->getHostCount(), 0);
    // No hosts: count 0 and next free id 1; a change in this group does not ask for a restart.
    EXPECT_EQ(hl7->getNewHostId(), 1);
    EXPECT_FALSE(hl7->needRestartOnChange());

    // Hosts with ids 1, 10 and 100; host 1 gets start byte 0xFF.
    ASSERT_TRUE(hl7->saveHost(makeHost(1, true, char(0xFF)), nullptr));
    ASSERT_TRUE(hl7->saveHost(makeHost(10), nullptr));
    ASSERT_TRUE(hl7->saveHost(makeHost(100), nullptr));
    EXPECT_EQ(hostKeyRows(1), 23);
    // 0xFF held in a char is stored as "-1", and the empty end byte is stored as the text "1c0d".
    EXPECT_EQ(rowValue("hl7/host/1/startByte").toString(), "-1");
    EXPECT_EQ(rowValue("hl7/host/1/endByte").toString(), "1c0d");
    // The next id follows the largest one, 100 + 1 = 101, not the count of hosts.
    EXPECT_EQ(hl7->getNewHostId(), 101);

    SettingsSingltoneTemlate<HL7Settings>::resetInstance();
    hl7 = HL7Settings::instance();
    // A fresh object from the table, ready once it has loaded all three hosts.
    ASSERT_TRUE(TestSupport::waitFor([hl7] { return hl7->canChange() && hl7->getHostCount() == 3; }));
    const QList<Hl7Host> hosts = hl7->getHl7Hosts();
    const Hl7Host* first = nullptr;
    for (const Hl7Host& host : hosts)
        if (host.id() == 1)
            first = &host;
    ASSERT_NE(first, nullptr);
    // Hl7Host offers operator!=, so equality is checked through it.
    EXPECT_FALSE(*first != makeHost(1, true, char(0xFF)));
    EXPECT_EQ(first->startByte(), char(0xFF));
    EXPECT_EQ(first->externalClientsIdentificators(), (QStringList{"MIS1", "MIS3"}));
    EXPECT_FALSE(hl7->isNeedRestart());

    // Changing only `enabled` writes only that key.
    deleteRow("hl7/host/1/description");
    ASSERT_TRUE(hl7->saveHost(makeHost(1, false, char(0xFF)), nullptr));
    EXPECT_EQ(rowValue("hl7/host/1/enabled").toString(), "false");
    EXPECT_FALSE(rowValue("hl7/host/1/description").isValid());

    // Removing host 1 deletes its 23 rows and leaves the other hosts whole.
    ASSERT_TRUE(hl7->removeHost(1, nullptr));
    EXPECT_EQ(hostKeyRows(1), 0);
    EXPECT_EQ(hostKeyRows(10), 23);
    EXPECT_EQ(hostKeyRows(100), 23);
    EXPECT_EQ(hl7->getHostCount(), 2);

    const QHash<QString, QVariant> exported = hl7->exportSettingsMap();
    // 47 entries: the two remaining hosts' 23 keys each, plus one more.
    EXPECT_EQ(exported.size(), 2 * 23 + 1);
    EXPECT_EQ(exported.value("hl7/host/10/port").toInt(), 2575);
}

TEST_F(SettingsStoreTest, Hl7HostWithoutKeysGetsTheDefaults)
{
    // The id list names host 5, which has only two rows, one of them unreadable as an end byte.
    storeRaw("hl7/host/hostIdStringList", "5");
    storeRaw("hl7/host/5/endByte", "zz");
    storeRaw("hl7/host/5/externalClientsIdentificators", "");
    HL7Settings* hl7 = freshGroup<HL7Settings>();
    ASSERT_EQ(hl7->getHostCount(), 1);
    const Hl7Host host = hl7->getHl7Hosts().first();
    EXPECT_EQ(host.id(), 5);
    // Missing keys give defaults: disabled, port 2300, version 2.3.1; the unreadable end byte
    // gives DEFAULT_END_SEQUENCE.
    EXPECT_FALSE(host.enabled());
    EXPECT_EQ(host.endByte(), DEFAULT_END_SEQUENCE);
    EXPECT_EQ(host.serviceIdentifier(), "PACS-HL7-Service1");
    // Empty text splits into a list with one empty entry, not an empty list.
    EXPECT_EQ(host.externalClientsIdentificators(), QStringList{QString()});
    EXPECT_EQ(host.port(), 2300);
    EXPECT_EQ(host.hl7Version(), "2.3.1");
}

// ------------------------------------------------------------ reset and threads

TEST_F(SettingsStoreTest, ResetReloadsGroupsInPlace)
{
    ASSERT_TRUE(loadAllGroups());
    ServicesSettings* before = ServicesSettings::instance();
    storeRaw(SettingsKeys::Services::DicomAeTitle, "CHANGED_AE");
    // A row changed behind the group's back is not seen until a reset.
    EXPECT_EQ(before->serverAeTitle(), "PACS_Quarvine");
    SettingsLoader::resetSettings();
    // The same object is reloaded, so pointers held elsewhere see the new value.
    EXPECT_EQ(ServicesSettings::instance(), before);
    EXPECT_EQ(before->serverAeTitle(), "CHANGED_AE");
    // Every group now exists, so load() reports true.
    EXPECT_TRUE(SettingsLoader::load());
}

TEST_F(SettingsStoreTest, ReadersOnOtherThreadsSeeWholeValuesWhileWritersChangeThem)
{
    ASSERT_TRUE(loadAllGroups());
    ServicesSettings* services = ServicesSettings::instance();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        // Each reader accepts only the default and the two values the writer uses, and a settings
        // map as large as the key list; anything else, such as a half-built value or map during a
        // reload, counts as bad.
        readers.emplace_back([&] {
            while (!stop) {
                const QString ae = services->serverAeTitle();
                if (ae != "PACS_Quarvine" && ae != "AE_A" && ae != "AE_B")
                    ++bad;
                const int port = services->serviceUnsecStorePort();
                if (port != 3000 && port != 5000 && port != 5001)
                    ++bad;
                if (services->getAllSettingsMap().size() != services->keys().size())
                    ++bad;
            }
        });
    }
    // 30 rounds alternate between AE_A with 5000 and AE_B with 5001, with a reset at rounds 0, 10
    // and 20.
    for (int i = 0; i < 30; ++i) {
        EXPECT_TRUE(services->setServerAeTitle(i % 2 ? "AE_A" : "AE_B", nullptr));
        EXPECT_TRUE(services->setServiceUnsecStorePort(i % 2 ? 5000 : 5001, nullptr));
        if (i % 10 == 0)
            SettingsLoader::resetSettings();
    }
    // Readers are stopped and joined before the count is checked, so no thread still adds to bad.
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
