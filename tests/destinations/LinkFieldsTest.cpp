// The Link fields in the Destinations page on a real X display with a private gnome-keyring: the
// secret typed goes into the keyring (read back with secret-tool, its writes counted on the bus) once
// per edit and nowhere else, a refusal keeps the text and says so and is not tried again for the
// same edit, the window answers while the keyring holds a call, and the text fields store what is
// typed.
#include "PaneFixture.h"

#include "Latch.h"
#include "MemorySecretStore.h"

#include "deck/DeckField.h"
#include "deck/Card.h"
#include "deck/DeckLabel.h"
#include "deck/Row.h"
#include "deck/ScrollPage.h"
#include "deck/SecretField.h"
#include "deck/Stack.h"
#include "model/ShotCard.h"
#include "records/Keychain.h"
#include "settings/DestinationsPane.h"
#include "parts/LinkRows.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace {

// The writes that reach the keyring, counted on the session bus: a new item (CreateItem) or new data
// for one (SetSecret).
class KeyringWrites {
public:
    KeyringWrites() {
        m_monitor.setProcessChannelMode(QProcess::MergedChannels);
        m_monitor.start(
            "dbus-monitor",
            {"--session",
             "type='method_call',interface='org.freedesktop.Secret.Collection',member='CreateItem'",
             "type='method_call',interface='org.freedesktop.Secret.Item',member='SetSecret'"});
        m_monitor.waitForStarted(30000);
        // The monitor announces itself by losing its name once it listens.
        processUntil([&] {
            m_seen += m_monitor.readAll();
            return m_seen.contains("NameLost");
        });
    }
    ~KeyringWrites() {
        m_monitor.terminate();
        m_monitor.waitForFinished(10000);
    }
    int count() {
        m_monitor.waitForReadyRead(200);
        m_seen += m_monitor.readAll();
        return int(m_seen.count("member=CreateItem") + m_seen.count("member=SetSecret"));
    }

private:
    QProcess m_monitor;
    QByteArray m_seen;
};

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
        // Focus moves (leaving a field) only in the active window.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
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
        LinkRows::fields(*model, {[&] { return secret; }, [&](const QString& t) { secret = t; }, {}, {}, {}});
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

TEST_F(LinkFields, TheSecretGoesIntoTheKeyringOncePerEditAndTheReadyLineFollowsItAtOnce) {
    model->changeSettings([](AppSettings& s) {
        s.link.endpoint = "https://a.r2.cloudflarestorage.com";
        s.link.bucket = "shots";
        s.link.accessKeyID = "3f9a1c";
        s.link.publicBaseURL = "https://shots.example.com";
    });
    KeyringWrites writes;
    DestinationsPane* pane = showPane();
    ASSERT_TRUE(processUntil([&] { return pane->linkSecretAnswered(); }));
    EXPECT_FALSE(pane->showsReady());
    auto* secret = named<QLineEdit>(pane, "Secret access key");
    auto* bucket = named<QLineEdit>(pane, "Bucket");
    ASSERT_NE(secret, nullptr);

    // Seven keys, then a pause: one write, after the pause.
    type(secret, "wJ/k+ 9");
    EXPECT_TRUE(pane->showsReady());
    EXPECT_EQ(pane->linkSecret(), "wJ/k+ 9");
    time.advance(LinkRows::secretPauseMs - 1);
    pump();
    EXPECT_EQ(keyringItem(), std::nullopt);
    time.advance(1);
    ASSERT_TRUE(processUntil([&] { return keyringItem() == QByteArray("wJ/k+ 9"); }));
    EXPECT_EQ(writes.count(), 1);
    EXPECT_FALSE(model->linkSecretProblem());
    // Nothing of it in the settings file.
    EXPECT_FALSE(TestFiles::read(Paths::settings()).contains("wJ/k"));

    // Keys that never pause long enough, then leaving the field: one write when it is left, none
    // after it for the same edit.
    for (const char* key : {"a", "b", "c"}) {
        type(secret, key);
        time.advance(LinkRows::secretPauseMs / 2);
    }
    pump();
    EXPECT_EQ(keyringItem(), QByteArray("wJ/k+ 9"));
    bucket->setFocus();
    ASSERT_TRUE(processUntil([&] { return keyringItem() == QByteArray("wJ/k+ 9abc"); }));
    time.advance(10 * LinkRows::secretPauseMs);
    pump();
    EXPECT_EQ(writes.count(), 2);

    // A new page asks the keyring once and shows its answer.
    DestinationsPane* second = showPane();
    ASSERT_TRUE(processUntil([&] { return second->linkSecret() == "wJ/k+ 9abc"; }));
    EXPECT_EQ(named<QLineEdit>(second, "Secret access key")->text(), "wJ/k+ 9abc");
    EXPECT_TRUE(second->showsReady());

    // Emptying the field removes the item.
    secret->setFocus();
    secret->selectAll();
    QTest::keyClick(secret, Qt::Key_Backspace);
    EXPECT_FALSE(pane->showsReady());
    time.advance(LinkRows::secretPauseMs);
    ASSERT_TRUE(processUntil([&] { return !keyringItem(); }));
    EXPECT_EQ(writes.count(), 2);
}

TEST_F(LinkFields, ARefusedWriteKeepsTheTextSaysSoAndIsNotTriedAgainForTheSameEdit) {
    auto store = std::make_shared<MemorySecretStore>();
    store->refuseWith = SecretStore::refused;
    SecretStore::setCurrent(store);
    DestinationsPane* pane = showPane();
    auto* secret = named<QLineEdit>(pane, "Secret access key");
    type(secret, "abc");
    time.advance(LinkRows::secretPauseMs);
    ASSERT_TRUE(processUntil([&] { return model->linkSecretProblem().has_value(); }));
    EXPECT_EQ(secret->text(), "abc");
    EXPECT_EQ(model->linkSecretProblem(), LinkRows::refusedSentence);
    pump();
    DeckLabel* line = nullptr;
    for (DeckLabel* label : pane->findChildren<DeckLabel*>())
        if (label->text() == LinkRows::refusedSentence) line = label;
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisible());
    EXPECT_TRUE(store->items.isEmpty());
    EXPECT_EQ(events("keychain-write-failed").size(), 1);
    EXPECT_EQ(store->updates, 1);

    // Leaving the field, or waiting, asks nothing more for that edit.
    named<QLineEdit>(pane, "Bucket")->setFocus();
    time.advance(10 * LinkRows::secretPauseMs);
    pump();
    EXPECT_EQ(store->updates, 1);
    EXPECT_EQ(events("keychain-write-failed").size(), 1);

    store->refuseWith = SecretStore::ok;
    type(secret, "d");
    time.advance(LinkRows::secretPauseMs);
    ASSERT_TRUE(processUntil([&] { return !model->linkSecretProblem(); }));
    pump();
    EXPECT_FALSE(line->isVisible());
    EXPECT_EQ(store->items.value({"com.orvane.vantrel", "link-secret-access-key"}), QByteArray("abcd"));
}

TEST_F(LinkFields, TheWindowAnswersWhileTheKeyringHoldsAWriteAndTheWriteLandsAfterwards) {
    auto store = std::make_shared<MemorySecretStore>();
    auto prompt = std::make_shared<Latch>();
    store->asking = [prompt] { prompt->wait(); };
    SecretStore::setCurrent(store);
    DestinationsPane* pane = showPane(); // its read waits behind the prompt: the page is there at once
    EXPECT_FALSE(pane->linkSecretAnswered());
    auto* secret = named<QLineEdit>(pane, "Secret access key");
    type(secret, "first");
    time.advance(LinkRows::secretPauseMs);
    // The prompt is up: the page still takes keys, and another edit waits its turn.
    type(secret, "-second");
    EXPECT_EQ(secret->text(), "first-second");
    EXPECT_EQ(pane->linkSecret(), "first-second");
    named<QLineEdit>(pane, "Bucket")->setFocus();
    pump();
    prompt->open();
    ASSERT_TRUE(processUntil([&] { return store->valueOf(Keychain::linkSecret) == "first-second"; }));
    // The late answer of the page's read does not replace what was typed.
    ASSERT_TRUE(processUntil([&] { return pane->linkSecretAnswered(); }));
    EXPECT_EQ(secret->text(), "first-second");
    EXPECT_EQ(store->read(store->updates), 2);
}

// The page in its scrolling column, as the settings window shows it, with the Link card far below,
// over a locked keyring: the keyring is read only when the Link fields come into view, and without
// asking it to unlock. The Ready row says the keyring is locked and how to unlock it, not that a
// field is empty, and the secret field says so and offers to unlock it. Scrolling past and tabbing
// through the field ask nothing; the offer asks (the prompt cancelled, it stays locked), and so does
// a click into the field, and the secret then shows.
TEST_F(LinkFields, TheLinkFieldsInViewReadTheKeyringWithoutAskingAndOnlyThePersonsActAsks) {
    model->changeSettings([](AppSettings& s) {
        s.link.endpoint = "https://s3.example.com";
        s.link.bucket = "shots";
        s.link.accessKeyID = "AKIA";
        s.link.publicBaseURL = "https://cdn.example.com";
    });
    auto store = std::make_shared<MemorySecretStore>();
    store->items.insert({"com.orvane.vantrel", "link-secret-access-key"}, "the-secret");
    store->isLocked = true;
    SecretStore::setCurrent(store);
    auto* page = new ScrollPage(Deck::Token::paper);
    auto* pane = new DestinationsPane(nullptr, model.get());
    page->setContent(pane);
    window->layout()->addWidget(page);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QWidget* link = pane->card(DestinationKind::link);
    ASSERT_GT(link->mapTo(pane, QPoint(0, 0)).y(), page->viewport()->height());
    // The page is on screen, its top in view: nothing reads the keyring.
    for (int i = 0; i < 5; ++i)
        pump();
    EXPECT_EQ(store->read(store->finds), 0);
    EXPECT_FALSE(pane->linkSecretAnswered());

    // Scrolled down to the Link fields: now it is read, and not asked to unlock.
    page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
    ASSERT_TRUE(processUntil([&] { return pane->linkSecretAnswered(); }));
    EXPECT_EQ(store->read(store->finds), 0) << "the keyring was asked to unlock";
    auto* secret = named<QLineEdit>(pane, "Secret access key");
    EXPECT_EQ(secret->text(), "");
    const auto readyLine = [&] { return qobject_cast<DeckLabel*>(pane->readyRow()->detailView())->text(); };
    const auto readyTitle = [&] { return pane->readyRow()->titleLabel()->text(); };
    EXPECT_EQ(readyLine(), DestinationsPane::keyringLocked);
    EXPECT_NE(readyLine(), DestinationsPane::readyDetail(false));
    // The row's title says the same as its line, not "Ready".
    EXPECT_EQ(readyTitle(), "Keyring locked");
    auto* lockedLine = pane->findChild<QWidget*>("secret-locked");
    ASSERT_TRUE(lockedLine);
    EXPECT_TRUE(lockedLine->isVisible());
    QAbstractButton* unlock = nullptr;
    for (auto* button : lockedLine->findChildren<QAbstractButton*>())
        if (button->text() == LinkRows::unlockTitle) unlock = button;
    ASSERT_TRUE(unlock);

    // Scrolling away and back, and tabbing through the secret field, ask nothing.
    page->verticalScrollBar()->setValue(0);
    pump();
    page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
    pump();
    named<QLineEdit>(pane, "Access key ID")->setFocus(Qt::MouseFocusReason);
    pump();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(processUntil([&] { return secret->hasFocus(); }));
    QTest::keyClick(secret, Qt::Key_Tab);
    for (int i = 0; i < 5; ++i)
        pump();
    EXPECT_EQ(store->read(store->finds), 0) << "the keyring was asked to unlock";

    // The offer asks; the prompt is cancelled and the keyring stays locked. The page has its answer
    // before the keyring is unlocked below (the answer also asks whether the item is locked).
    QSignalSpy answered(pane, &DestinationsPane::linkSecretRead);
    unlock->click();
    ASSERT_TRUE(processUntil([&] { return !answered.isEmpty(); }));
    EXPECT_EQ(store->read(store->finds), 1);
    for (int i = 0; i < 5; ++i)
        pump();
    EXPECT_TRUE(lockedLine->isVisible());
    EXPECT_EQ(readyTitle(), "Keyring locked");

    // The person clicks into the field, and unlocks the keyring when it asks (no call is under way).
    store->isLocked = false;
    QTest::mouseClick(secret, Qt::LeftButton);
    ASSERT_TRUE(processUntil([&] { return secret->text() == "the-secret"; }));
    EXPECT_EQ(store->read(store->finds), 2);
    EXPECT_FALSE(lockedLine->isVisible());
    EXPECT_EQ(readyLine(), DestinationsPane::readyDetail(true));
    EXPECT_EQ(readyTitle(), "Ready");
    // Emptied, the field leaves Link not filled in, and the title says so.
    secret->selectAll();
    QTest::keyClick(secret, Qt::Key_Delete);
    ASSERT_TRUE(processUntil([&] { return readyLine() == DestinationsPane::readyDetail(false); }));
    EXPECT_EQ(readyTitle(), "Not filled in yet");
}

namespace {

const QString secretsService = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString loginKeyring = QStringLiteral("/org/freedesktop/secrets/collection/login");

// The private gnome-keyring's login keyring locked, as the desktop locks it.
bool lockLoginKeyring() {
    QDBusMessage lock = QDBusMessage::createMethodCall(secretsService, secretsPath,
                                                       QStringLiteral("org.freedesktop.Secret.Service"),
                                                       QStringLiteral("Lock"));
    lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(loginKeyring)});
    return QDBusConnection::sessionBus().call(lock, QDBus::Block, 30000).type() == QDBusMessage::ReplyMessage;
}

// Unlocked again with its password (tests/support/with-keyring), as its unlock prompt would, but in
// another program's name: through gnome-keyring's own interface.
bool unlockLoginKeyring() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage open = QDBusMessage::createMethodCall(secretsService, secretsPath,
                                                       QStringLiteral("org.freedesktop.Secret.Service"),
                                                       QStringLiteral("OpenSession"));
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = bus.call(open, QDBus::Block, 30000);
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2) return false;
    const QDBusObjectPath session = opened.arguments().at(1).value<QDBusObjectPath>();
    QDBusMessage unlock = QDBusMessage::createMethodCall(
        secretsService, secretsPath, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"));
    QDBusArgument secret;
    secret.beginStructure();
    secret << session << QByteArray() << QByteArray("vantrel-test") << QStringLiteral("text/plain");
    secret.endStructure();
    unlock << QVariant::fromValue(QDBusObjectPath(loginKeyring)) << QVariant::fromValue(secret);
    return bus.call(unlock, QDBus::Block, 30000).type() == QDBusMessage::ReplyMessage;
}

} // namespace

// The real keyring locked by the desktop after the page read the secret: Link is not ready any more,
// and the page says the keyring is locked, at once and without a prompt; unlocked elsewhere, it is
// ready again.
TEST_F(LinkFields, AKeyringThatLocksAfterThePageReadTheSecretIsSaidSo) {
    model->changeSettings([](AppSettings& s) {
        s.link = {"https://s3.example.com", "shots", "", "AKIA", "https://cdn.example.com", ""};
        s.destinations[DestinationKind::link] = AppSettings::defaultDestinations().value(DestinationKind::link);
        s.destinations[DestinationKind::link].onByDefault = true;
    });
    ASSERT_TRUE(Keychain::write(Keychain::linkSecret, QStringLiteral("the-secret")));
    model->followKeyring();
    DestinationsPane* pane = showPane();
    ASSERT_TRUE(processUntil([&] { return pane->linkSecret() == "the-secret"; }));
    const auto readyTitle = [&] { return pane->readyRow()->titleLabel()->text(); };
    const auto readyLine = [&] { return qobject_cast<DeckLabel*>(pane->readyRow()->detailView())->text(); };
    const auto defaultLine = [&] {
        return qobject_cast<DeckLabel*>(pane->defaultRow(DestinationKind::link)->detailView())->text();
    };
    EXPECT_EQ(readyTitle(), "Ready");
    EXPECT_TRUE(pane->showsReady());
    EXPECT_EQ(defaultLine(), DestinationsPane::onByDefaultDetail(DestinationKind::link, true, CardDefaults::switches));

    ASSERT_TRUE(lockLoginKeyring());
    ASSERT_TRUE(processUntil([&] { return readyTitle() == "Keyring locked"; }));
    EXPECT_FALSE(pane->showsReady());
    EXPECT_EQ(readyLine(), DestinationsPane::keyringLocked);
    EXPECT_EQ(defaultLine(),
              DestinationsPane::onByDefaultDetail(DestinationKind::link, true, CardDefaults::switches, false));
    EXPECT_TRUE(ShotCard::keptOff(model->settings()).contains(DestinationKind::link));

    ASSERT_TRUE(unlockLoginKeyring());
    ASSERT_TRUE(processUntil([&] { return readyTitle() == "Ready"; }));
    EXPECT_TRUE(pane->showsReady());
    EXPECT_FALSE(ShotCard::keptOff(model->settings()).contains(DestinationKind::link));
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
