// The desktop's folder chooser through the XDG desktop portal, with the portal played by the test on
// the private session bus: what OpenFile is asked, and each answer of the request's Response.
#include "PaneFixture.h"

#include "platform/PortalFolderChooser.h"
#include "platform/PortalRequest.h"
#include "parts/FolderPicker.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>

namespace {

// org.freedesktop.portal.FileChooser as the test plays it: OpenFile's arguments are kept, and the
// test answers through the request object's Response signal.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
public:
    // One OpenFile call as it arrived. The handle is the object path that the call returned, and
    // the answer is signalled on that same path.
    struct Call {
        QString parent, title, handle;
        QVariantMap options;
    };

    // The portal sits on a connection of its own, so the bus sees it as a peer apart from the code
    // under test.
    explicit FakePortal(const QDBusConnection& bus) : m_bus(bus) {}
    ~FakePortal() override {
        m_bus.unregisterService(PortalRequest::service);
        m_bus.unregisterObject(PortalRequest::path);
    }
    // The object is exported before the service name is taken, so whoever sees the name finds the
    // object ready. If the export fails, the name is not asked for.
    bool start() {
        return m_bus.registerObject(PortalRequest::path, this, QDBusConnection::ExportAllSlots) &&
               m_bus.registerService(PortalRequest::service);
    }
    // Answers the latest call, so there must have been one: last() needs a list that is not empty.
    // The tests send 0 with the chosen addresses, or 1 and 2 with no results for a cancel.
    void respond(uint code, const QVariantMap& results = {}) {
        QDBusMessage signal = QDBusMessage::createSignal(
            calls.last().handle, PortalRequest::interface, QStringLiteral("Response"));
        // The order and the types make up the signal's signature, an unsigned number and then a
        // string-to-variant map. With an int in place of the uint the signature would be another
        // one.
        signal << code << results;
        m_bus.send(signal);
    }

    QList<Call> calls;

public Q_SLOTS:
    // QtDBus fills in the trailing QDBusMessage itself, so it is no argument of the D-Bus method.
    // It is here to tell who called.
    QDBusObjectPath OpenFile(const QString& parent, const QString& title, const QVariantMap& options,
                             const QDBusMessage& message) {
        // The request's path is built by the portal's rule from the caller's unique name and its
        // token: ":1.42" with token "t7" gives ".../request/1_42/t7". A caller can work out the
        // same path beforehand and listen there before the answer comes.
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender +
                               QLatin1Char('/') + options.value(QStringLiteral("handle_token")).toString();
        calls << Call{parent, title, handle, options};
        return QDBusObjectPath(handle);
    }

private:
    QDBusConnection m_bus;
};

class DesktopChooser : public PaneFixture {
protected:
    // The portal must own its name before a chooser is opened. The separately named connection
    // sends the calls through the bus daemon rather than sharing the session connection of the
    // application.
    void SetUp() override {
        PaneFixture::SetUp();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        portal = std::make_unique<FakePortal>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal")));
        ASSERT_TRUE(portal->start());
        FolderPicker::setDesktopChooser(FolderPicker::portalChooser());
    }
    // The portal goes first, since its destructor still needs the connection to give up the name
    // and the object. Dropping the named connection then lets the next test open a fresh one.
    void TearDown() override {
        portal.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
        PaneFixture::TearDown();
    }
    // Asks for a folder and waits for the portal's call.
    void pick(DestinationKind kind, const std::optional<QString>& suggestion = std::nullopt) {
        // The count is compared, not just checked for being above zero, because a test may pick
        // more than once: on the second round calls already holds the first.
        const qsizetype before = portal->calls.size();
        ASSERT_TRUE(FolderPicker::pick(kind, suggestion, *model, window.get()));
        ASSERT_TRUE(processUntil([&] { return portal->calls.size() > before; })) << "no OpenFile call";
    }

    std::unique_ptr<FakePortal> portal;
};

TEST_F(DesktopChooser, OpenFileAsksForOneFolderForOurWindowStartingBesideTheSuggestion) {
    // With this folder there, the suggestion is Screenshots inside it, and the chooser is expected
    // to start one level up, in Dropbox itself.
    ASSERT_TRUE(QDir().mkpath(home() + "/Dropbox"));
    pick(DestinationKind::dropbox, FolderPicker::suggestion(DestinationKind::dropbox));
    const FakePortal::Call call = portal->calls.first();
    // The window id is written in hexadecimal without a "0x" prefix.
    EXPECT_EQ(call.parent, QStringLiteral("x11:") + QString::number(window->winId(), 16));
    EXPECT_EQ(call.title, "Choose the folder Vantrel copies Dropbox shots into.");
    EXPECT_EQ(call.options.value("directory"), QVariant(true));
    EXPECT_EQ(call.options.value("modal"), QVariant(true));
    EXPECT_EQ(call.options.value("multiple"), QVariant(false));
    EXPECT_EQ(call.options.value("accept_label"), QVariant(QStringLiteral("Choose")));
    EXPECT_FALSE(call.options.value("handle_token").toString().isEmpty());
    // The portal takes the folder as bytes ended by a zero byte. encodeName's result does not
    // count a terminator in its size, so one is added for the comparison.
    EXPECT_EQ(call.options.value("current_folder").toByteArray(),
              QFile::encodeName(home() + "/Dropbox") + QByteArray(1, '\0'));

    // While the desktop's chooser is up, the window holds nothing else.
    EXPECT_TRUE(FolderPicker::showsSheet(window.get()));
    EXPECT_FALSE(FolderPicker::pick(DestinationKind::folder, std::nullopt, *model, window.get()));
    EXPECT_FALSE(FolderPicker::confirm(DestinationKind::folder, home(), *model, window.get()));

    // Chosen: the confirmation, then the folder is stored.
    ASSERT_TRUE(QDir().mkpath(home() + "/Dropbox/Team Shots"));
    // toString leaves the blank in "Team Shots" as it is, so this address carries no "%20"; the
    // escaped form is tried in ParentWindowAndChosenAddresses.
    portal->respond(0, {{QStringLiteral("uris"),
                         QStringList{QUrl::fromLocalFile(home() + "/Dropbox/Team Shots").toString()}}});
    DeckQuestion* question = sheet<DeckQuestion>();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), "Copy Dropbox shots into this folder?");
    EXPECT_TRUE(question->informativeText().startsWith("~/Dropbox/Team Shots\n\n"));
    QTest::mouseClick(button(question, FolderPicker::useThisFolder), Qt::LeftButton);
    // The folder is stored with "~" for the home folder, although the portal gave a full path. The
    // click's effect is waited for, as saved() may lag behind it.
    ASSERT_TRUE(processUntil([&] {
        return saved().destination(DestinationKind::dropbox).folderPath ==
               QStringLiteral("~/Dropbox/Team Shots");
    }));
    // Still one call: the pick refused above while the chooser was up never reached the portal.
    EXPECT_EQ(portal->calls.size(), 1);
}

TEST_F(DesktopChooser, CancelInTheDesktopsChooserLeavesNoTraceAndOpensNoOtherChooser) {
    // 1: the chooser's Cancel; 2: Escape or the window's close button (GNOME's answer to Escape).
    for (const uint code : {1u, 2u}) {
        SCOPED_TRACE(code);
        // Taken anew in each round, so the comparison below covers just this round's cancel.
        const AppSettings before = model->settings();
        pick(DestinationKind::folder);
        EXPECT_EQ(portal->calls.last().options.value("current_folder").toByteArray(),
                  QFile::encodeName(home()) + QByteArray(1, '\0'))
            << "without a suggestion it asks for home";
        portal->respond(code);
        // The Response travels over the bus, so the window is free again some turns of the event
        // loop later, not when respond() returns.
        ASSERT_TRUE(processUntil([&] { return !FolderPicker::showsSheet(window.get()); }));
        // Qt's chooser would come on a later turn of the event loop: let the queue drain first.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(noSheet<DeckQuestion>());
        EXPECT_TRUE(noSheet<QFileDialog>()) << "a cancelled desktop chooser is a cancel";
        EXPECT_EQ(model->settings(), before);
        EXPECT_TRUE(events("destination-folder").isEmpty());
    }
}

TEST_F(DesktopChooser, WhenThereIsNoPortalQtsChooserOpensAtHomeNotTheWorkingFolder) {
    // Takes the place of the portal chooser put in by SetUp. The named connection was never
    // opened, so it is not connected and the request fails without touching the fake portal.
    FolderPicker::setDesktopChooser(
        [](const PortalFolderChooser::Request& request, PortalFolderChooser::Done done) {
            PortalFolderChooser::choose(QDBusConnection(QStringLiteral("no-bus")), request, std::move(done));
        });
    ASSERT_TRUE(FolderPicker::pick(DestinationKind::folder, std::nullopt, *model, window.get()));
    QFileDialog* dialog = sheet<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QDir::cleanPath(dialog->directory().absolutePath()), QDir::cleanPath(home()));
    // Keeps the check above honest: were the home folder also the working folder, a chooser opened
    // at the working folder would pass it too.
    EXPECT_NE(QDir::cleanPath(dialog->directory().absolutePath()), QDir::cleanPath(QDir::currentPath()));
    EXPECT_EQ(dialog->parentWidget(), window.get());
    dialog->reject();
    ASSERT_TRUE(noSheet<QFileDialog>());
}

TEST(PortalFolderChooserNames, ParentWindowAndChosenAddresses) {
    EXPECT_EQ(PortalFolderChooser::x11Parent(0x2a00007), "x11:2a00007");
    EXPECT_EQ(PortalRequest::localPath("file:///home/ann/My%20Shots"), "/home/ann/My Shots");
    // An address with another scheme than file has no local path, so there is no folder to store.
    EXPECT_EQ(PortalRequest::localPath("sftp://host/shots"), std::nullopt);
    EXPECT_EQ(PortalRequest::localPath("not an address"), std::nullopt);
}

} // namespace

#include "DesktopChooserTest.moc"
