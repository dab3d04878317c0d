// NetworkManager's judgement of the network, played on a private D-Bus session by an object that
// owns NetworkManager's name and serves its two properties from a thread of its own.
#include "TestEnv.h"

#include "platform/NetworkState.h"

#include <QDBusConnection>
#include <QThread>

#include <atomic>

namespace {

class FakeNetworkManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint Connectivity READ connectivity)
    Q_PROPERTY(uint State READ state)
public:
    uint connectivity() const { return connectivityValue; }
    uint state() const { return stateValue; }

    std::atomic<uint> connectivityValue{4};
    std::atomic<uint> stateValue{70};
};

class NetworkManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        thread.start();
        manager.moveToThread(&thread);
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(service.registerService("org.freedesktop.NetworkManager"));
        ASSERT_TRUE(service.registerObject("/org/freedesktop/NetworkManager", &manager,
                                           QDBusConnection::ExportAllProperties));
    }
    void TearDown() override {
        service.unregisterObject("/org/freedesktop/NetworkManager");
        service.unregisterService("org.freedesktop.NetworkManager");
        QDBusConnection::disconnectFromBus("fake-network-manager");
        thread.quit();
        thread.wait();
    }

    QThread thread;
    FakeNetworkManager manager;
    QDBusConnection service =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-network-manager");
};

} // namespace

TEST_F(NetworkManagerTest, ItsConnectivityAndStateTellOffline) {
    SystemNetworkState state(QDBusConnection::sessionBus());
    const struct {
        uint connectivity, state;
        std::optional<bool> offline;
    } cases[] = {
        {4, 70, false},       // full
        {3, 70, false},       // limited: a network is there
        {2, 60, false},       // behind a portal
        {1, 20, true},        // none
        {1, 70, true},        // none, whatever the state says
        {0, 20, true},        // not checked yet, disconnected
        {0, 10, true},        // not checked yet, asleep
        {0, 70, false},       // not checked yet, connected
        {0, 0, std::nullopt}, // it does not know
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.connectivity << " " << c.state);
        manager.connectivityValue = c.connectivity;
        manager.stateValue = c.state;
        EXPECT_EQ(state.offlineByNetworkManager(), c.offline);
    }
}

TEST(NetworkManagerAbsentTest, NoAnswerLeavesItToTheRoutes) {
    SystemNetworkState state(QDBusConnection::sessionBus());
    EXPECT_EQ(state.offlineByNetworkManager(), std::nullopt);
    SystemNetworkState nowhere(QDBusConnection(QStringLiteral("nowhere")));
    EXPECT_EQ(nowhere.offlineByNetworkManager(), std::nullopt);
}

#include "NetworkManagerTest.moc"
