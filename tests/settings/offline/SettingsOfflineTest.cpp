// Without a reachable database a group keeps retrying its load, reads its
// defaults and refuses writes.
#include "support/TestSupport.h"

#include "settings/LogingSettings.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsLoader.h"

#include <gtest/gtest.h>

namespace {

TEST(SettingsOfflineTest, AGroupWithoutDatabaseReadsDefaultsAndRefusesWrites)
{
    // Connection parameters that lead nowhere: a closed port on loopback.
    qputenv("DB_ADDRESS", "127.0.0.1");
    qputenv("DB_PORT", "1");
    qputenv("DB_NAME", "nothing");
    qputenv("DB_USER", "nobody");
    qputenv("LL_SGWBRTTW", "nothing");
    qputenv("DB_DRIVER_NAME", "QPSQL");
    qputenv("DB_MAX_CONNECTION", "2");

    LogingSettings* logging = LogingSettings::instance();
    TestSupport::processEvents(1300); // the first load and two retries
    EXPECT_FALSE(logging->canChange());
    EXPECT_FALSE(SettingsLoader::load());

    EXPECT_EQ(logging->getLogLevel(), "INFO");
    EXPECT_EQ(logging->getLogMaxFileSize(), qint64(104857600));
    EXPECT_FALSE(logging->setLogLevel(QStringLiteral("DEBUG"), nullptr));
    EXPECT_FALSE(logging->updateOneSettings(SettingsKeys::Logging::Level, QStringLiteral("DEBUG"), nullptr));
    EXPECT_FALSE(logging->reload());
    EXPECT_FALSE(logging->isNeedRestart());
    SettingsLoader::freeSettings();
}

} // namespace
