// The keyring when its Secret Service takes calls and does not answer them, or answers each with an
// error: the test plays that service on the private session bus (a program that owns the service's
// name), and the real libsecret module talks to it.
#include "DeliveryPrint.h"
#include "EventWait.h"
#include "HeldBusObject.h"
#include "TestEnv.h"

#include "delivery/Router.h"
#include "records/Keychain.h"
#include "records/Paths.h"

#include <QImage>

#include <atomic>
#include <thread>

namespace {

struct Silence {
    const char* name;
    // Every call gets an error at once; else no call is ever answered.
    bool errors;
};

void PrintTo(const Silence& silence, std::ostream* os) {
    *os << silence.name;
}

class SilentKeyring : public TempFolders, public ::testing::WithParamInterface<Silence> {
protected:
    // Runs the main thread until `done`, answering the calls the service holds when it answers with
    // errors.
    bool serveUntil(HeldBusObject& keyring, const std::function<bool()>& done) {
        return processUntil([&] {
            if (GetParam().errors)
                keyring.answer([](const QDBusMessage& call) -> std::optional<QDBusMessage> {
                    return call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                 QStringLiteral("the keyring is broken"));
                });
            return done();
        });
    }
};

} // namespace

// A read finds that the keyring did not answer (not that no secret is stored), and a Link delivery
// fails at once in words that name the keyring, instead of waiting out the bus's own limit for each
// of the keyring's calls.
TEST_P(SilentKeyring, AReadFailsAndALinkDeliverySaysTheKeyringDidNotAnswer) {
    HeldBusObject keyring(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"));
    ASSERT_TRUE(keyring.start(QDBusConnection::SubPath));

    QObject context;
    std::optional<Keychain::Found> found;
    Keychain::read(Keychain::linkSecret, &context, [&](const Keychain::Found& answer) { found = answer; },
                   Keychain::Asking::never);
    ASSERT_TRUE(serveUntil(keyring, [&] { return found.has_value(); }));
    EXPECT_EQ(*found, (Keychain::Found{std::nullopt, false, true}));
    EXPECT_FALSE(Keychain::knownLocked(Keychain::linkSecret));

    Paths::ensure();
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(picture.save(inbox() + "/a.png"));
    const Shot shot = *Shot::read(inbox() + "/a.png");
    AppSettings settings;
    settings.link.endpoint = "https://s3.example.com";
    settings.link.bucket = "shots";
    settings.link.accessKeyID = "AKID";
    settings.link.publicBaseURL = "https://cdn.example.com";
    std::optional<Delivery> delivery;
    std::atomic<bool> delivered{false};
    std::thread sending([&] {
        delivery = Router::deliverBounded(shot, DestinationKind::link, settings);
        delivered = true;
    });
    const bool ended = serveUntil(keyring, [&] { return delivered.load(); });
    sending.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(*delivery, Delivery(DestinationKind::link, false, std::nullopt, Router::keyringSilentSentence));
}

INSTANTIATE_TEST_SUITE_P(Services, SilentKeyring,
                         ::testing::Values(Silence{"NeverAnswers", false}, Silence{"AnswersWithErrors", true}),
                         [](const ::testing::TestParamInfo<Silence>& info) { return std::string(info.param.name); });
