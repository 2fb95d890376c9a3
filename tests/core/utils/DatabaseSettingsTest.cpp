/*
 * Checks that DatabaseSettings loads its connection settings from environment variables and
 * refuses an incomplete or invalid set. Also checks that isContainer looks for a marker file at
 * the path that QUARVINE_DOCKER_MARKER gives. setValidEnvironment must run before each
 * DatabaseSettings is built, so every case starts from one known, complete environment.
 */
#include "core/DatabaseSettings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The lower-case db_address is listed so it is cleared too, since the case-sensitivity test sets
// it.
const char* const allNames[] = {"DB_ADDRESS", "DB_PORT", "DB_NAME", "DB_USER", "LL_SGWBRTTW", "DB_DRIVER_NAME",
                                "DB_MAX_CONNECTION", "db_address"};

void setValidEnvironment()
{
    for (const char* name : allNames)
        qunsetenv(name);
    qputenv("DB_ADDRESS", "127.0.0.1");
    qputenv("DB_PORT", "5432");
    qputenv("DB_NAME", "pacs");
    qputenv("DB_USER", "pacs_user");
    qputenv("LL_SGWBRTTW", "pw");
    qputenv("DB_DRIVER_NAME", "QPSQL");
    qputenv("DB_MAX_CONNECTION", "20");
}

TEST(DatabaseSettingsTest, EnvironmentCasesAreAcceptedOrRefused)
{
    struct Case { const char* name; const char* value; bool loaded; };
    const Case cases[] = {
        {nullptr, nullptr, true},
        {"DB_PORT", "abc", false},
        {"DB_PORT", "0", false},
        {"DB_PORT", "-5", false},
        {"DB_PORT", "70000", false},
        {"DB_MAX_CONNECTION", "0", false},
        {"DB_MAX_CONNECTION", "-1", false},
        {"DB_MAX_CONNECTION", "many", false},
        {"DB_DRIVER_NAME", "QODBC", false},
        {"DB_DRIVER_NAME", "QMYSQL", true},
        {"DB_ADDRESS", "", false},
        {"LL_SGWBRTTW", "", false},
    };
    for (const Case& c : cases) {
        // Each case changes at most one variable of a fresh valid set; a null name keeps the valid
        // set unchanged, and that set must load.
        setValidEnvironment();
        if (c.name)
            qputenv(c.name, c.value);
        DatabaseSettings settings;
        EXPECT_EQ(settings.settingsIsLoaded(), c.loaded) << (c.name ? c.name : "valid") << "=" << (c.value ? c.value : "");
        // No case, loaded or not, lets the settings be changed.
        EXPECT_FALSE(settings.canChanded());
    }
}

TEST(DatabaseSettingsTest, ValuesAreTakenWholeAndNamesAreCaseSensitive)
{
    setValidEnvironment();
    // A value holding '=' signs must be taken whole, not split.
    qputenv("LL_SGWBRTTW", "a=b=c");
    qunsetenv("DB_ADDRESS");
    qputenv("db_address", "10.0.0.1");
    {
        DatabaseSettings settings;
        EXPECT_FALSE(settings.settingsIsLoaded()) << "db_address is not DB_ADDRESS";
        // The other values are still read even though loading failed.
        EXPECT_EQ(settings.getDatabasePass(), "a=b=c");
    }
    qputenv("DB_ADDRESS", "db.local");
    DatabaseSettings settings;
    ASSERT_TRUE(settings.settingsIsLoaded());
    EXPECT_EQ(settings.getDatabaseHost(), "db.local");
    EXPECT_EQ(settings.getDatabasePort(), 5432);
    EXPECT_EQ(settings.getMaxConnectionsNumber(), 20);
    EXPECT_EQ(settings.getDatabaseName(), "pacs");
    EXPECT_EQ(settings.getDatabaseUser(), "pacs_user");
    EXPECT_EQ(settings.getDatabaseDriverName(), "QPSQL");
    // The location is fixed and follows none of the variables set here.
    EXPECT_EQ(settings.settingsLocation(), "/etc/quarvine-dicom-server/env.conf");
}

TEST(DatabaseSettingsTest, ContainerMarkerIsAFile)
{
    QTemporaryDir dir;
    qputenv("QUARVINE_DOCKER_MARKER", (dir.path() + "/.docker").toUtf8());
    // The variable names a path where no file exists yet, so this stays false until the file is
    // made.
    EXPECT_FALSE(isContainer());
    QFile marker(dir.path() + "/.docker");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    EXPECT_TRUE(isContainer());
    // Cleared so later tests see no marker path.
    qunsetenv("QUARVINE_DOCKER_MARKER");
}

} // namespace
