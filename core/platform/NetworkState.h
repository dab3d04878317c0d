#pragma once

#include <QByteArray>
#include <QDBusConnection>

#include <optional>

// Whether this computer is offline: NetworkManager's own judgement over D-Bus where it runs (its
// connectivity "none", or, while that is unknown, a state short of any connection), else the routing
// tables: no default route that is up, outside the loopback interface, in /proc/net/route or
// /proc/net/ipv6_route. Asked only after a transfer failed, to word the failure. May be called from
// any thread; blocks for at most queryTimeoutMs.
class NetworkState {
public:
    static constexpr int queryTimeoutMs = 500;

    virtual ~NetworkState() = default;
    virtual bool isOffline() = 0;

    // The one every caller uses: the system's, unless a test put another in its place.
    static NetworkState& shared();
    static void setShared(NetworkState* state);
};

// The system's state: NetworkManager on `bus` (the system bus), else the routing tables.
class SystemNetworkState : public NetworkState {
public:
    explicit SystemNetworkState(QDBusConnection bus = QDBusConnection::systemBus());
    bool isOffline() override;

    // NetworkManager's answer on the bus: offline or not; nothing when it does not answer.
    std::optional<bool> offlineByNetworkManager();
    // Whether the tables (the text of /proc/net/route and of /proc/net/ipv6_route) hold a default
    // route that is up and not on the loopback interface.
    static bool hasDefaultRoute(const QByteArray& ipv4, const QByteArray& ipv6);

private:
    QDBusConnection m_bus;
};
