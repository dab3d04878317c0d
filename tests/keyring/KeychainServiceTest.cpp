// The Keychain item against a real Secret Service: a private gnome-keyring in a private D-Bus
// session (tests/support/with-keyring), or, for the "without" cases, no service at all.
#include "records/Keychain.h"

#include "platform/SecretStore.h"

#include "TestEnv.h"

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
