/*
 * Judges whether the computer is offline from two sources, in order. NetworkManager is asked
 * first, and a definite answer from it, either way, ends the search. An absent or undecided answer
 * is passed on as an empty optional, and only then are the kernel's routing tables read and
 * parsed. The shared instance is the system's own unless another is installed through an atomic
 * pointer.
 */
#include "platform/NetworkState.h"

#include "platform/BusAnswer.h"
#include "records/PosixFile.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QList>

#include <atomic>

namespace {

// Not owned: an installed object must outlive its use by callers, and storing nullptr brings the
// system's state back.
std::atomic<NetworkState*> installed{nullptr};

// NetworkManager's values (NMConnectivityState and NMState).
constexpr uint connectivityUnknown = 0;
constexpr uint connectivityNone = 1;
constexpr uint stateConnectedLocal = 50;

constexpr unsigned routeUp = 0x0001;
constexpr unsigned routeReject = 0x0200;

std::optional<uint> managerProperty(QDBusConnection& bus, const char* name) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("/org/freedesktop/NetworkManager"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.NetworkManager") << QString::fromLatin1(name);
    const QDBusMessage reply = bus.call(call, QDBus::Block, NetworkState::queryTimeoutMs);
    // Both properties are numbers; an answer of another type says nothing of the network.
    const std::optional<QVariant> number = BusAnswer::valueOf(
        reply, QStringLiteral("u"), QStringLiteral("NetworkManager's %1 property").arg(QLatin1String(name)));
    if (!number) return std::nullopt;
    return number->toUInt();
}

// The columns of one line of a routing table, split at blanks.
QList<QByteArray> columns(const QByteArray& line) {
    // simplified() folds runs of blanks and tabs into one, so no empty column shifts the indexes;
    // an empty line gives a single column and fails the size checks.
    return line.simplified().split(' ');
}

} // namespace

NetworkState& NetworkState::shared() {
    if (NetworkState* state = installed.load()) return *state;
    static SystemNetworkState system;
    return system;
}

void NetworkState::setShared(NetworkState* state) {
    installed.store(state);
}

SystemNetworkState::SystemNetworkState(QDBusConnection bus) : m_bus(std::move(bus)) {}

std::optional<bool> SystemNetworkState::offlineByNetworkManager() {
    if (!m_bus.isConnected()) return std::nullopt;
    const std::optional<uint> connectivity = managerProperty(m_bus, "Connectivity");
    if (!connectivity) return std::nullopt;
    if (*connectivity == connectivityNone) return true;
    // Any other known value, such as limited connectivity, counts as online.
    if (*connectivity != connectivityUnknown) return false;
    // Not checked yet: go by the state of its connections.
    const std::optional<uint> state = managerProperty(m_bus, "State");
    // State 0 is unknown; without this test it would compare as below 50 and be reported as
    // offline.
    if (!state || *state == 0) return std::nullopt;
    return *state < stateConnectedLocal;
}

bool SystemNetworkState::hasDefaultRoute(const QByteArray& ipv4, const QByteArray& ipv6) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    const QList<QByteArray> v4 = ipv4.split('\n');
    // Row 0 holds the column titles; the IPv6 table has none, so its loop starts at the first
    // line.
    for (qsizetype i = 1; i < v4.size(); ++i) {
        const QList<QByteArray> c = columns(v4[i]);
        if (c.size() < 8 || c[0] == "lo") continue;
        bool ok = false;
        const unsigned flags = c[3].toUInt(&ok, 16);
        if (ok && c[1] == "00000000" && c[7] == "00000000" && (flags & routeUp) && !(flags & routeReject))
            return true;
    }
    // Destination PrefixLength Source SourcePrefixLength NextHop Metric RefCnt Use Flags Iface
    for (const QByteArray& line : ipv6.split('\n')) {
        const QList<QByteArray> c = columns(line);
        if (c.size() < 10 || c[9] == "lo") continue;
        bool ok = false;
        const unsigned flags = c[8].toUInt(&ok, 16);
        // Flags "00200200" fail here, because they carry the reject bit and lack the up bit.
        if (ok && c[0] == QByteArray(32, '0') && c[1] == "00" && (flags & routeUp) && !(flags & routeReject))
            return true;
    }
    return false;
}

bool SystemNetworkState::isOffline() {
    // This tests whether there is an answer, not what it says, so a firm "not offline" also
    // returns here.
    if (const std::optional<bool> offline = offlineByNetworkManager()) return *offline;
    // A table that cannot be read counts as empty, so it adds no route.
    return !hasDefaultRoute(
        PosixFile::readAll(QStringLiteral("/proc/net/route")).value_or(QByteArray()),
        PosixFile::readAll(QStringLiteral("/proc/net/ipv6_route")).value_or(QByteArray()));
}
