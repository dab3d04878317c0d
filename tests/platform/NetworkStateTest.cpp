// Telling an offline computer apart: the routing tables as /proc shows them, and the wording of an
// upload that failed while offline.
#include "FixedNetwork.h"
#include "TestEnv.h"

#include "delivery/Router.h"
#include "platform/NetworkState.h"
#include "records/CoreError.h"

#include <curl/curl.h>

namespace {

// Starts the IPv4 table in each case but the last. By itself it stands for a table that lists no
// route at all.
const QByteArray v4Header =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// The kernel's own unreachable default route on the loopback interface, always present.
const QByteArray v6Unreachable =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";

} // namespace

// hasDefaultRoute gets both tables as text, so the result does not depend on the routes of the
// computer running the test. One usable default route in either table is enough. In the IPv4 rows
// the flags are hexadecimal bits: 0003 is up and through a gateway, 0002 has the gateway bit
// without the up bit, and 0201 is up but rejects, so only the first counts as online.
TEST(NetworkStateTest, ADefaultRouteThatIsUpOutsideLoopbackMeansOnline) {
    const struct {
        const char* name;
        QByteArray v4, v6;
        // The expected answer. When both tables are empty it is false: what cannot be read counts
        // as offline.
        bool online;
    } cases[] = {
        {"nothing at all", v4Header, v6Unreachable, false},
        {"a default route through a gateway",
         v4Header + "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                    "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
         v6Unreachable, true},
        {"only the local network", v4Header + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
         v6Unreachable, false},
        {"a default route that is down",
         v4Header + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", v6Unreachable, false},
        {"a rejecting default route",
         v4Header + "eth0\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n", v6Unreachable, false},
        {"a default route on loopback",
         v4Header + "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", v6Unreachable, false},
        {"an IPv6 default route", v4Header,
         "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
         "fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n" +
             v6Unreachable,
         true},
        {"an IPv6 route that is not the default", v4Header,
         "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 "
         "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n" +
             v6Unreachable,
         false},
        {"unreadable tables", "", "", false},
    };
    // EXPECT rather than ASSERT, so one wrong case does not hide the ones after it.
    for (const auto& c : cases)
        EXPECT_EQ(SystemNetworkState::hasDefaultRoute(c.v4, c.v6), c.online) << c.name;
}

// A transfer that could not reach the bucket while this computer is offline says so; a correct
// setting is not blamed.
TEST(NetworkStateTest, AnUploadThatFailedOfflineSaysSo) {
    const QUrl remote("https://s3.example.com");
    // Builds the error of a failed transfer with curl's code as its own code. Its text matches
    // none of the expected sentences, so the words must be chosen by the code.
    const auto transport = [](CURLcode code) {
        return CoreError("curl's text", CoreError::Domain::Transport, long(code));
    };
    const QString notFound = "The Endpoint's address was not found. Check it in Settings → Destinations.";
    // The offline sentence needs three things together: no network, a failure to resolve, connect
    // or finish in time, and an endpoint elsewhere. An endpoint on this computer needs no network,
    // so it keeps the wording used online, and so does a failed secure connection.
    const struct {
        const char* name;
        CURLcode code;
        QUrl endpoint;
        bool offline;
        QString sentence;
    } cases[] = {
        {"name not found, offline", CURLE_COULDNT_RESOLVE_HOST, remote, true, Router::offlineSentence},
        {"no connection, offline", CURLE_COULDNT_CONNECT, remote, true, Router::offlineSentence},
        {"timed out, offline", CURLE_OPERATION_TIMEDOUT, remote, true, Router::offlineSentence},
        {"name not found, online", CURLE_COULDNT_RESOLVE_HOST, remote, false, notFound},
        {"a bucket on this computer", CURLE_COULDNT_CONNECT, QUrl("http://127.0.0.1:9000"), true,
         "The bucket could not be reached."},
        {"a bucket at localhost", CURLE_COULDNT_RESOLVE_HOST, QUrl("http://localhost:9000"), true, notFound},
        {"a bucket at ::1", CURLE_COULDNT_CONNECT, QUrl("http://[::1]:9000"), true,
         "The bucket could not be reached."},
        {"a secure connection that failed", CURLE_SSL_CONNECT_ERROR, remote, true,
         "The bucket's secure connection failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // uploadWords takes no network argument, so the fixed state has to exist before the call
        // and stay alive through it. Each round makes its own and drops it at the end.
        FixedNetwork network(c.offline);
        EXPECT_EQ(Router::uploadWords(transport(c.code), c.endpoint), c.sentence);
    }
    // A refusal by the bucket never asks about the network.
    FixedNetwork network(true);
    // An error from the bucket's domain comes back with its own text unchanged, even though the
    // network is set to offline here.
    EXPECT_EQ(
        Router::uploadWords(CoreError("The bucket answered 403.", CoreError::Domain::Bucket, 1), remote),
        "The bucket answered 403.");
    EXPECT_EQ(network.asked, 0);
}
