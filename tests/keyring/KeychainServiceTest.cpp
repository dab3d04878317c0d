// The Keychain item against a real Secret Service: a private gnome-keyring in a private D-Bus
// session (tests/support/with-keyring), or, for the "without" cases, no service at all.
#include "records/Keychain.h"

#include "platform/SecretStore.h"

#include "EventWait.h"
#include "TestEnv.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>

namespace {

// Runs secret-tool with `input` on its standard input; its standard output, or nothing on failure.
std::optional<QByteArray> secretTool(const QStringList& args, const QByteArray& input = {}) {
    QProcess tool;
    tool.start("secret-tool", args);
    if (!tool.waitForStarted(30000)) return std::nullopt;
    tool.write(input);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0) return std::nullopt;
    return tool.readAllStandardOutput();
}

const QStringList linkItem = {"service", "com.orvane.vantrel", "account", "link-secret-access-key"};

// A call to the test's keyring (gnome-keyring) on its own connection, as another program makes it.
QDBusMessage callKeyring(const QString& interface, const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                      QStringLiteral("/org/freedesktop/secrets"), interface, method);
    call.setArguments(arguments);
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("desktop"))
        .call(call, QDBus::Block, 60000);
}

QDBusObjectPath loginKeyring() {
    const QDBusMessage alias = callKeyring(QStringLiteral("org.freedesktop.Secret.Service"),
                                           QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    EXPECT_EQ(alias.type(), QDBusMessage::ReplyMessage) << alias.errorMessage().toStdString();
    return alias.arguments().value(0).value<QDBusObjectPath>();
}

// Locks the login keyring, as the desktop does.
void lockKeyring() {
    const QDBusMessage locked =
        callKeyring(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"),
                    {QVariant::fromValue(QList<QDBusObjectPath>{loginKeyring()})});
    ASSERT_EQ(locked.type(), QDBusMessage::ReplyMessage) << locked.errorMessage().toStdString();
}

// Unlocks the login keyring with its password (tests/support/with-keyring) through gnome-keyring's
// own interface, as the desktop's keyring tool does: no prompt.
void unlockKeyring() {
    const QDBusMessage session =
        callKeyring(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"),
                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    ASSERT_EQ(session.type(), QDBusMessage::ReplyMessage) << session.errorMessage().toStdString();
    QDBusArgument secret;
    secret.beginStructure();
    secret << session.arguments().value(1).value<QDBusObjectPath>() << QByteArray() << QByteArray("vantrel-test")
           << QStringLiteral("text/plain");
    secret.endStructure();
    const QDBusMessage unlocked =
        callKeyring(QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                    QStringLiteral("UnlockWithMasterPassword"),
                    {QVariant::fromValue(loginKeyring()), QVariant::fromValue(secret)});
    ASSERT_EQ(unlocked.type(), QDBusMessage::ReplyMessage) << unlocked.errorMessage().toStdString();
}

// Counts, through dbus-monitor, the calls on the session bus that ask the keyring to unlock: the
// Secret Service's Unlock and any call to a prompt.
class UnlockWatch {
public:
    UnlockWatch() {
        m_monitor.start(QStringLiteral("dbus-monitor"),
                        {QStringLiteral("--session"), QStringLiteral("type='method_call',member='Unlock'"),
                         QStringLiteral("type='method_call',interface='org.freedesktop.Secret.Prompt'")});
        EXPECT_TRUE(m_monitor.waitForStarted(30000));
        // A monitor once the bus told it that it lost its own name; then its own mark shows.
        EXPECT_TRUE(processUntil([&] { return seen().contains("member=NameLost"); }, 60000));
        mark();
    }
    ~UnlockWatch() {
        m_monitor.kill();
        m_monitor.waitForFinished(30000);
    }
    // Unlocks nothing and waits until the monitor saw it: every call before it has been seen.
    void mark() {
        ++m_marks;
        const QDBusMessage nothing = callKeyring(QStringLiteral("org.freedesktop.Secret.Service"),
                                                 QStringLiteral("Unlock"),
                                                 {QVariant::fromValue(QList<QDBusObjectPath>())});
        EXPECT_EQ(nothing.type(), QDBusMessage::ReplyMessage);
        EXPECT_TRUE(processUntil([&] { return unlocks() >= m_marks; }, 60000));
    }
    // The calls that asked to unlock, apart from the marks.
    int asked() { return unlocks() - m_marks + prompts(); }

private:
    const QByteArray& seen() {
        m_seen += m_monitor.readAllStandardOutput();
        return m_seen;
    }
    int unlocks() { return int(seen().count("member=Unlock")); }
    int prompts() { return int(seen().count("interface=org.freedesktop.Secret.Prompt")); }

    QProcess m_monitor;
    QByteArray m_seen;
    int m_marks = 0;
};

} // namespace

class KeychainService : public TempFolders {};

TEST_F(KeychainService, WriteReadReplaceAndRemove) {
    Keychain::remove("round-trip");
    EXPECT_EQ(Keychain::read("round-trip"), std::nullopt);
    EXPECT_TRUE(Keychain::write("round-trip", "first value é"));
    EXPECT_EQ(Keychain::read("round-trip"), "first value é");
    EXPECT_TRUE(Keychain::write("round-trip", "second"));
    EXPECT_EQ(Keychain::read("round-trip"), "second");
    EXPECT_TRUE(Keychain::write("round-trip", ""));
    EXPECT_EQ(Keychain::read("round-trip"), std::nullopt);
    Keychain::remove("round-trip");  // again: silent
    EXPECT_TRUE(events("keychain-write-failed").isEmpty());
}

TEST_F(KeychainService, DesktopToolsSeeTheSameItem) {
    ASSERT_TRUE(Keychain::write(Keychain::linkSecret, "from-vantrel"));
    EXPECT_EQ(secretTool(QStringList{"lookup"} + linkItem), "from-vantrel");

    ASSERT_TRUE(secretTool(QStringList{"store", "--label=Set by hand"} + linkItem, "set-by-hand").has_value());
    EXPECT_EQ(Keychain::read(Keychain::linkSecret), "set-by-hand");
    EXPECT_TRUE(Keychain::write(Keychain::linkSecret, "changed"));
    EXPECT_EQ(secretTool(QStringList{"lookup"} + linkItem), "changed");

    Keychain::remove(Keychain::linkSecret);
    EXPECT_EQ(secretTool(QStringList{"lookup"} + linkItem), std::nullopt);
}

TEST_F(KeychainService, ItemThatIsNotUtf8ReadsAsNothing) {
    ASSERT_EQ(SecretStore::system()->add("com.orvane.vantrel", "binary", QByteArray("\xff\xfe\x80", 3)), SecretStore::ok);
    EXPECT_EQ(Keychain::read("binary"), std::nullopt);
    Keychain::remove("binary");
}

// A shot's arrival, its card and a delivery read the keyring without asking: a locked login keyring
// answers "locked" at once, no Unlock call goes to the keyring and no prompt comes; unlocked by
// another program, the same read gives the secret.
TEST_F(KeychainService, AReadThatNeverAsksFindsALockedKeyringLockedWithoutAPrompt) {
    ASSERT_TRUE(Keychain::write(Keychain::linkSecret, "in-the-keyring"));
    UnlockWatch watch;
    lockKeyring();
    EXPECT_EQ(Keychain::find(Keychain::linkSecret, nullptr, Keychain::Asking::never),
              (Keychain::Found{std::nullopt, true}));
    EXPECT_TRUE(Keychain::knownLocked(Keychain::linkSecret));
    watch.mark();
    EXPECT_EQ(watch.asked(), 0) << "the read asked the keyring to unlock";

    unlockKeyring();
    EXPECT_EQ(Keychain::find(Keychain::linkSecret, nullptr, Keychain::Asking::never),
              (Keychain::Found{QStringLiteral("in-the-keyring"), false}));
    EXPECT_FALSE(Keychain::knownLocked(Keychain::linkSecret));
    watch.mark();
    EXPECT_EQ(watch.asked(), 0);
    Keychain::remove(Keychain::linkSecret);
}

// Run with DBUS_SESSION_BUS_ADDRESS pointing nowhere (the "keyring-absent" test).
class KeychainWithoutService : public TempFolders {};

TEST_F(KeychainWithoutService, ReadsNothingAndRefusesToWrite) {
    EXPECT_EQ(Keychain::read(Keychain::linkSecret), std::nullopt);
    EXPECT_FALSE(Keychain::write(Keychain::linkSecret, "never-stored-anywhere"));
    const QList<QJsonObject> records = events("keychain-write-failed");
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0]["status"].toString(), QString::number(int(SecretStore::unavailable)));
    EXPECT_FALSE(TestFiles::read(support() + "/diagnostics.jsonl").contains("never-stored-anywhere"));
}
