#include <QCoreApplication>
#include <gtest/gtest.h>

// Every test binary runs inside a QCoreApplication: Qt's SQL plugins, timers
// and queued signals need one.
int main(int argc, char** argv)
{
    qputenv("TCP_NODELAY", "1");
    // The fast mode's throw-away databases keep nothing through a power
    // loss: neither need the files that the tests store.
    if (qgetenv("QV_DB_FAST") == "1" && !qEnvironmentVariableIsSet("QUARVINE_FILE_FLUSH"))
        qputenv("QUARVINE_FILE_FLUSH", "off");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
