#include <QCoreApplication>
#include <gtest/gtest.h>

// Every test binary runs inside a QCoreApplication: Qt's SQL plugins, timers
// and queued signals need one.
int main(int argc, char** argv)
{
    qputenv("TCP_NODELAY", "1");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
