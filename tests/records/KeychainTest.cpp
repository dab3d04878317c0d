// The Keychain item over an in-memory keyring.
#include "records/Keychain.h"

#include "MemorySecretStore.h"
#include "TestEnv.h"

class KeychainTest : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        store = std::make_shared<MemorySecretStore>();
        SecretStore::setCurrent(store);
    }
    void TearDown() override {
        SecretStore::setCurrent(nullptr);
        TempFolders::TearDown();
    }
    std::shared_ptr<MemorySecretStore> store;
};

TEST_F(KeychainTest, WriteAddsThenReplacesAndReadGivesTheLastValue) {
    EXPECT_EQ(Keychain::read(Keychain::linkSecret), std::nullopt);
    EXPECT_TRUE(Keychain::write(Keychain::linkSecret, "first/secret+é"));
    EXPECT_EQ(store->adds, 1);
    EXPECT_TRUE(Keychain::write(Keychain::linkSecret, "second"));
    EXPECT_EQ(store->adds, 1) << "the second write updates the item";
    EXPECT_EQ(Keychain::read(Keychain::linkSecret), "second");
    EXPECT_EQ(store->items.keys(), (QList<QPair<QString, QString>>{{"com.orvane.vantrel", "link-secret-access-key"}}));
    EXPECT_EQ(store->items.first(), "second");
}

TEST_F(KeychainTest, EmptyValueRemovesTheItem) {
    ASSERT_TRUE(Keychain::write("account", "value"));
    EXPECT_TRUE(Keychain::write("account", ""));
    EXPECT_EQ(Keychain::read("account"), std::nullopt);
    EXPECT_TRUE(store->items.isEmpty());
}

TEST_F(KeychainTest, RemovingAnAbsentItemIsSilent) {
    Keychain::remove("nothing-here");
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(KeychainTest, DataThatIsNotUtf8ReadsAsNothing) {
    store->items.insert({"com.orvane.vantrel", "broken"}, QByteArray("\xff\xfe\x80", 3));
    EXPECT_EQ(Keychain::read("broken"), std::nullopt);
}

TEST_F(KeychainTest, RefusedWriteAnswersFalseAndRecordsNoValue) {
    store->refuseWith = SecretStore::unavailable;
    EXPECT_FALSE(Keychain::write(Keychain::linkSecret, "top-secret-value"));
    const QList<QJsonObject> records = events("keychain-write-failed");
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0]["account"].toString(), "link-secret-access-key");
    EXPECT_EQ(records[0]["status"].toString(), "2");
    EXPECT_FALSE(TestFiles::read(support() + "/diagnostics.jsonl").contains("top-secret-value"));
}
