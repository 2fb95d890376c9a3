#include "support/TestSupport.h"

#include "app/PACSServicesStarter.h"
#include "settings/ExchangeSettings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsLoader.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// What the services did, in order.
QStringList journal;

// A network service of the test: it really listens on its port.
class ListeningService : public IService
{
public:
    explicit ListeningService(const QString& name, bool failToStart = false)
        : m_name(name), m_failToStart(failToStart)
    {
        journal << "create " + m_name;
    }
    ~ListeningService() override { journal << "delete " + m_name; }

protected:
    bool startListener(unsigned port) override
    {
        if (m_failToStart)
            return false;
        const bool ok = m_server.listen(QHostAddress(QHostAddress::AnyIPv4), static_cast<quint16>(port));
        journal << "start " + m_name;
        return ok;
    }
    void stopListener() override
    {
        m_server.close();
        journal << "stop " + m_name;
    }

private:
    QString m_name;
    bool m_failToStart;
    QTcpServer m_server;
};

class ThrowingService : public IService
{
public:
    ThrowingService() { throw std::runtime_error("cannot build"); }

protected:
    bool startListener(unsigned) override { return true; }
    void stopListener() override {}
};

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::AnyIPv4), 0);
    return probe.serverPort();
}

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

class ServicesStarterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TestSupport::waitFor([] { return SettingsLoader::load(); }, 30000));
        journal.clear();
        starter = PACSServicesStarter::getInstance();
    }
    void TearDown() override { starter->stopAllServices(); }

    PACSServicesStarter* starter = nullptr;
};

TEST_F(ServicesStarterTest, FreshSettingsStartOnlyTheAdministrationServiceAndStopIt)
{
    const quint16 port = freePort();
    ASSERT_TRUE(HttpServiceSettings::instance()->setHttpPort(port, nullptr));
    starter->registerService<ListeningService>(ServiceKind::Http, QString("http"));
    int helperStarts = 0;
    starter->setStoreHelpers({[&helperStarts] { ++helperStarts; }, [] {}});

    starter->startAllServices();
    EXPECT_EQ(starter->services().size(), 1);
    EXPECT_TRUE(accepts(port));
    EXPECT_EQ(helperStarts, 0); // no store service enabled

    starter->stopAllServices();
    EXPECT_TRUE(starter->services().isEmpty());
    EXPECT_FALSE(accepts(port));
    EXPECT_EQ(journal, (QStringList{"create http", "start http", "stop http", "delete http"}));
}

TEST_F(ServicesStarterTest, ServicesStartInTheirOrderAndStopInTheSameOrder)
{
    auto* services = ServicesSettings::instance();
    ASSERT_TRUE(HttpServiceSettings::instance()->setHttpPort(freePort(), nullptr));
    ASSERT_TRUE(services->setServiceUnsecStoreEnable(true, nullptr));
    ASSERT_TRUE(services->setServiceUnsecStorePort(freePort(), nullptr));
    ASSERT_TRUE(services->setServiceUnsecMwlEnable(true, nullptr));
    ASSERT_TRUE(services->setServiceUnsecMwlPort(freePort(), nullptr));
    ASSERT_TRUE(services->setServiceUnsecWadoEnable(true, nullptr));
    ASSERT_TRUE(services->setServiceUnsecWadoPort(freePort(), nullptr));
    ASSERT_TRUE(services->setServiceUnsecUpsEnable(true, nullptr)); // enabled but not registered: skipped

    starter->registerService<ListeningService>(ServiceKind::Http, QString("http"));
    starter->registerService<ListeningService>(ServiceKind::StoreUnsecure, QString("store"));
    starter->registerService<ListeningService>(ServiceKind::MwlUnsecure, QString("mwl"));
    starter->registerService<ListeningService>(ServiceKind::WadoRs, QString("wado"));
    int helperStarts = 0, helperStops = 0;
    // The store's helpers start before any listener: a store that comes at
    // once finds the storage devices measured.
    starter->setStoreHelpers({[&helperStarts] {
                                  ++helperStarts;
                                  journal << "start store helpers";
                              },
                              [&helperStops] { ++helperStops; }});

    starter->startAllServices();
    EXPECT_EQ(starter->services().size(), 4);
    EXPECT_EQ(helperStarts, 1);
    starter->stopAllServices();
    EXPECT_EQ(helperStops, 1);
    EXPECT_EQ(journal, (QStringList{"start store helpers", "create http", "start http", "create wado",
                                    "start wado", "create mwl", "start mwl", "create store", "start store",
                                    "stop http", "delete http", "stop wado", "delete wado", "stop mwl", "delete mwl",
                                    "stop store", "delete store"}));

    ASSERT_TRUE(services->setServiceUnsecStoreEnable(false, nullptr));
    ASSERT_TRUE(services->setServiceUnsecMwlEnable(false, nullptr));
    ASSERT_TRUE(services->setServiceUnsecWadoEnable(false, nullptr));
    ASSERT_TRUE(services->setServiceUnsecUpsEnable(false, nullptr));
}

TEST_F(ServicesStarterTest, TheStoreSettingStartsTheBackgroundThreadsEvenWhenTheServiceFails)
{
    auto* services = ServicesSettings::instance();
    ASSERT_TRUE(HttpServiceSettings::instance()->setHttpPort(freePort(), nullptr));
    ASSERT_TRUE(services->setServiceSecStoreEnable(true, nullptr));
    ASSERT_TRUE(services->setServiceSecStorePort(freePort(), nullptr));
    starter->registerService<ListeningService>(ServiceKind::Http, QString("http"));
    starter->registerService<ListeningService>(ServiceKind::StoreSecure, QString("secure store"), true);
    int helperStarts = 0, helperStops = 0;
    starter->setStoreHelpers({[&helperStarts] { ++helperStarts; }, [&helperStops] { ++helperStops; }});

    starter->startAllServices();
    EXPECT_EQ(starter->services().size(), 1);
    EXPECT_EQ(helperStarts, 1);
    starter->stopAllServices();
    EXPECT_EQ(helperStops, 1);
    ASSERT_TRUE(services->setServiceSecStoreEnable(false, nullptr));
}

TEST_F(ServicesStarterTest, APortHeldByAnotherProcessLeavesTheServiceOut)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress(QHostAddress::AnyIPv4), 0));
    ASSERT_TRUE(HttpServiceSettings::instance()->setHttpPort(holder.serverPort(), nullptr));
    starter->registerService<ListeningService>(ServiceKind::Http, QString("http"));

    starter->startAllServices();
    EXPECT_TRUE(starter->services().isEmpty());
    EXPECT_TRUE(journal.isEmpty()); // the service was never created
}

TEST_F(ServicesStarterTest, AServiceThatFailsOrThrowsIsNotKept)
{
    ASSERT_TRUE(HttpServiceSettings::instance()->setHttpPort(freePort(), nullptr));
    starter->registerService<ListeningService>(ServiceKind::Http, QString("http"), true);
    starter->startAllServices();
    EXPECT_TRUE(starter->services().isEmpty());
    EXPECT_EQ(journal, (QStringList{"create http", "delete http"}));

    // The exchange service has port 0, which always passes the check.
    ASSERT_TRUE(ExchangeSettings::instance()->setExchangeIsEnabled(true, nullptr));
    starter->registerService<ThrowingService>(ServiceKind::Exchange);
    starter->startAllServices();
    EXPECT_TRUE(starter->services().isEmpty());
    ASSERT_TRUE(ExchangeSettings::instance()->setExchangeIsEnabled(false, nullptr));
}

} // namespace
