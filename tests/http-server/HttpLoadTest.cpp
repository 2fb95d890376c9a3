// 64 connections for 10 s from wrk against a trivial route: every answer
// right, and no thread or descriptor left behind afterwards.
#include "HttpTestServer.h"
#include "support/TestSupport.h"

#include "http-server/ResourceHandler.h"
#include "http-server/StandardMiddlewares.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Http;

namespace {
int countEntries(const char* folder)
{
    return QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}
int openDescriptors() { return countEntries("/proc/self/fd"); }
int threads() { return countEntries("/proc/self/task"); }
} // namespace

TEST(HttpLoad, SixtyFourConnectionsForTenSecondsWithoutErrorsOrLeaks)
{
    const int threadsBefore = threads();
    {
        HttpTestServer server([](Server& s) {
            auto ping = std::make_unique<ResourceHandler<QMap<QString, QString>>>(QStringLiteral("/ping"));
            ping->get([](const Request&, const QMap<QString, QString>&) { return text(QStringLiteral("pong")); });
            s.addRequestMiddleware(std::move(ping));
            s.addRequestMiddleware(std::make_unique<NotFoundMiddleware>());
        }, 4);
        ASSERT_NE(server.port(), 0);
        // Every worker runs after its first connection; open one on each.
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(HttpClient::answersOf(server.port(), "GET /ping HTTP/1.1\r\nHost: t\r\n\r\n").value(0).body, "pong");
        TestSupport::processEvents(200);
        const int descriptorsBefore = openDescriptors();
        const int threadsRunning = threads();

        QProcess wrk;
        wrk.start(QStringLiteral("wrk"), {QStringLiteral("-t4"), QStringLiteral("-c64"), QStringLiteral("-d10s"),
                                          server.url(QStringLiteral("/ping"))});
        ASSERT_TRUE(wrk.waitForStarted(5000));
        ASSERT_TRUE(wrk.waitForFinished(60000));
        const QString report = QString::fromUtf8(wrk.readAllStandardOutput());
        std::cout << report.toStdString();
        ASSERT_EQ(wrk.exitCode(), 0) << wrk.readAllStandardError().constData();

        const QRegularExpressionMatch total = QRegularExpression(QStringLiteral("(\\d+) requests in")).match(report);
        ASSERT_TRUE(total.hasMatch());
        EXPECT_GT(total.captured(1).toLongLong(), 1000);
        EXPECT_FALSE(report.contains(QStringLiteral("Socket errors")));
        EXPECT_FALSE(report.contains(QStringLiteral("Non-2xx")));

        // The server lets go of every connection once wrk has closed them.
        EXPECT_TRUE(TestSupport::waitFor([&] { return openDescriptors() <= descriptorsBefore; }, 10000))
            << openDescriptors() << " descriptors open, " << descriptorsBefore << " before";
        EXPECT_EQ(threads(), threadsRunning);
    }
    EXPECT_TRUE(TestSupport::waitFor([&] { return threads() <= threadsBefore; }, 10000))
        << threads() << " threads, " << threadsBefore << " before";
}
