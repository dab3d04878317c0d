// The Link fields in the Destinations page on a real X display with a private gnome-keyring: the
// secret typed goes into the keyring (read back with secret-tool) and nowhere else, a refusal keeps
// the text and says so, and the text fields store what is typed.
#include "PaneFixture.h"

#include "MemorySecretStore.h"

#include "deck/DeckField.h"
#include "deck/DeckLabel.h"
#include "deck/SecretField.h"
#include "deck/Stack.h"
#include "records/Keychain.h"
#include "settings/DestinationsPane.h"
#include "settings/LinkRows.h"

#include <QLineEdit>
#include <QProcess>
#include <QVBoxLayout>

namespace {

// secret-tool's answer for the Link item; nothing when it finds none.
std::optional<QByteArray> keyringItem() {
    QProcess tool;
    tool.start("secret-tool",
               {"lookup", "service", "com.orvane.vantrel", "account", "link-secret-access-key"});
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0) return std::nullopt;
    return tool.readAllStandardOutput();
}

class LinkFields : public PaneFixture {
protected:
    void SetUp() override {
        PaneFixture::SetUp();
        Keychain::remove(Keychain::linkSecret);
        window->setLayout(new QVBoxLayout);
    }
    void TearDown() override {
        SecretStore::setCurrent(SecretStore::system());
        Keychain::remove(Keychain::linkSecret);
        PaneFixture::TearDown();
    }
    DestinationsPane* showPane() {
        auto* pane = new DestinationsPane(nullptr, model.get());
        window->layout()->addWidget(pane);
        pump();
        return pane;
    }
    // A field of the page by its accessible name.
    template <class T> static T* named(QWidget* root, const QString& name) {
        for (T* widget : root->findChildren<T*>())
            if (widget->accessibleName() == name) return widget;
        return nullptr;
    }
    static void type(QLineEdit* field, const QString& text) {
        field->setFocus();
        QTest::keyClicks(field, text);
    }
};

TEST_F(LinkFields, TheSevenFieldsComeInOrderWithTheirNames) {
    QString secret;
    const QList<Stack*> stacks =
        LinkRows::fields(*model, {[&] { return secret; }, [&](const QString& t) { secret = t; }});
    ASSERT_EQ(stacks.size(), 7);
    EXPECT_EQ(LinkRows::titles(), QStringList({"Endpoint", "Bucket", "Region", "Folder in the bucket",
                                               "Access key ID", "Secret access key", "Public address"}));
    for (int i = 0; i < 7; ++i) {
        auto* edit = named<QLineEdit>(stacks[i], LinkRows::titles()[i]);
        EXPECT_NE(edit, nullptr) << i;
        if (i == 5) {
            EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        }
        const auto labels = stacks[i]->findChildren<DeckLabel*>();
        ASSERT_FALSE(labels.isEmpty());
        EXPECT_EQ(labels.first()->text(), LinkRows::titles()[i]);
    }
    EXPECT_EQ(named<QLineEdit>(stacks[0], "Endpoint")->placeholderText(), "https://…");
    EXPECT_EQ(named<QLineEdit>(stacks[2], "Region")->placeholderText(), "auto");
    const QStringList secretTexts = [&] {
        QStringList texts;
        for (DeckLabel* label : stacks[5]->findChildren<DeckLabel*>())
            texts << label->text();
        return texts;
    }();
    EXPECT_TRUE(secretTexts.contains("Shown once, when the key is made. Kept in your keyring."));
    qDeleteAll(stacks);
}

TEST_F(LinkFields, TheSecretTypedGoesIntoTheKeyringAfterEveryKeyAndTheReadyLineFollowsIt) {
    model->changeSettings([](AppSettings& s) {
        s.link.endpoint = "https://a.r2.cloudflarestorage.com";
        s.link.bucket = "shots";
        s.link.accessKeyID = "3f9a1c";
        s.link.publicBaseURL = "https://shots.example.com";
    });
    DestinationsPane* pane = showPane();
    EXPECT_FALSE(pane->showsReady());
    auto* secret = named<QLineEdit>(pane, "Secret access key");
    ASSERT_NE(secret, nullptr);
    type(secret, "w");
    EXPECT_EQ(keyringItem(), QByteArray("w"));
    EXPECT_TRUE(pane->showsReady());
    type(secret, "J/k+ 9");
    EXPECT_EQ(keyringItem(), QByteArray("wJ/k+ 9"));
    EXPECT_EQ(pane->linkSecret(), "wJ/k+ 9");
    EXPECT_FALSE(model->linkSecretProblem());
    // Nothing of it in the settings file.
    EXPECT_FALSE(TestFiles::read(Paths::settings()).contains("wJ/k"));

    // A new page reads the keyring once.
    DestinationsPane* second = showPane();
    EXPECT_EQ(second->linkSecret(), "wJ/k+ 9");
    EXPECT_TRUE(second->showsReady());

    // Emptying the field removes the item.
    secret->setFocus();
    secret->selectAll();
    QTest::keyClick(secret, Qt::Key_Backspace);
    EXPECT_FALSE(keyringItem());
    EXPECT_FALSE(pane->showsReady());
}

TEST_F(LinkFields, ARefusedWriteKeepsTheTextAndSaysSoUntilAWriteWorks) {
    auto store = std::make_shared<MemorySecretStore>();
    store->refuseWith = SecretStore::refused;
    SecretStore::setCurrent(store);
    DestinationsPane* pane = showPane();
    auto* secret = named<QLineEdit>(pane, "Secret access key");
    type(secret, "abc");
    EXPECT_EQ(secret->text(), "abc");
    EXPECT_EQ(model->linkSecretProblem(), LinkRows::refusedSentence);
    pump();
    DeckLabel* line = nullptr;
    for (DeckLabel* label : pane->findChildren<DeckLabel*>())
        if (label->text() == LinkRows::refusedSentence) line = label;
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisible());
    EXPECT_TRUE(store->items.isEmpty());
    EXPECT_EQ(events("keychain-write-failed").size(), 3);

    store->refuseWith = SecretStore::ok;
    type(secret, "d");
    EXPECT_FALSE(model->linkSecretProblem());
    pump();
    EXPECT_FALSE(line->isVisible());
    EXPECT_EQ(store->items.value({"com.orvane.vantrel", "link-secret-access-key"}), QByteArray("abcd"));
}

TEST_F(LinkFields, TextFieldsStoreWhatIsTypedAndFollowTheSettings) {
    DestinationsPane* pane = showPane();
    auto* bucket = named<DeckField>(pane, "Bucket");
    ASSERT_NE(bucket, nullptr);
    type(bucket, "shots ");
    ASSERT_TRUE(processUntil([&] { return saved().link.bucket == "shots "; }));
    model->changeSettings([](AppSettings& s) { s.link.publicBaseURL = "https://elsewhere.example.com"; });
    pump();
    EXPECT_EQ(named<DeckField>(pane, "Public address")->text(), "https://elsewhere.example.com");
}

} // namespace
