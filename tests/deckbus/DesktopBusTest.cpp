// The design kit against the session bus: the settings portal's colour scheme and the file manager's
// ShowItems, played by services this test registers on a private bus; and GNOME's colour-scheme
// setting through the real gsettings tool.
#include "deck/ColorScheme.h"
#include "deck/FileReveal.h"
#include "platform/Workspace.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "TestEnv.h"

#include <gtest/gtest.h>

namespace {

const QString portalService = "org.freedesktop.portal.Desktop";
const QString portalPath = "/org/freedesktop/portal/desktop";

// The settings portal: one appearance value that the test sets and announces.
class Portal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint scheme = 0;
    int reads = 0;

public Q_SLOTS:
    QDBusVariant Read(const QString& group, const QString& key, const QDBusMessage& message) {
        ++reads;
        if (group != "org.freedesktop.appearance" || key != "color-scheme") {
            QDBusConnection::sessionBus().send(message.createErrorReply(
                "org.freedesktop.portal.Error.NotFound", "Requested setting not found"));
            return {};
        }
        // The portal wraps the value in one more variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme))));
    }

public:
    void announce(const QString& group, const QString& key, uint value) {
        QDBusMessage signal =
            QDBusMessage::createSignal(portalPath, "org.freedesktop.portal.Settings", "SettingChanged");
        signal << group << key << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
        QDBusConnection::sessionBus().send(signal);
    }
};

// The file manager: remembers what it was asked to show.
class FileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;

public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

// A workspace that only notes what it was asked to open.
class NotingWorkspace : public Workspace {
public:
    QList<QUrl> opened;
    bool takes = true; // whether an application takes what is opened
    bool open(const QUrl& url) override {
        opened << url;
        return takes;
    }
};

class Bus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    }
};

TEST_F(Bus, ThePortalsSchemeIsReadAndFollowed) {
    Portal portal;
    portal.scheme = 1;
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(portalService));

    ColorScheme scheme;
    QSignalSpy settled(&scheme, &ColorScheme::settled);
    ASSERT_TRUE(settled.wait(10000));
    EXPECT_EQ(scheme.source(), ColorScheme::Source::portal);
    EXPECT_TRUE(scheme.prefersDark());

    QSignalSpy changed(&scheme, &ColorScheme::changed);
    portal.announce("org.freedesktop.appearance", "color-scheme", 2);
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_EQ(scheme.preference(), ColorScheme::Preference::light);

    // Another key of the group changes nothing; the scheme's own key does.
    portal.announce("org.freedesktop.appearance", "accent-color", 1);
    portal.announce("org.freedesktop.appearance", "color-scheme", 0);
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(scheme.preference(), ColorScheme::Preference::none);

    bus.unregisterService(portalService);
    bus.unregisterObject(portalPath);
}

TEST_F(Bus, WithoutAPortalGnomesSettingIsReadAndFollowed) {
    if (QStandardPaths::findExecutable("gsettings").isEmpty()) GTEST_SKIP() << "gsettings is not installed";
    // GNOME's settings in a key file of this test's own configuration folder.
    qputenv("GSETTINGS_BACKEND", "keyfile");
    const auto set = [](const QString& value) {
        QProcess p;
        p.start("gsettings", {"set", "org.gnome.desktop.interface", "color-scheme", value});
        return p.waitForFinished(30000) && p.exitCode() == 0;
    };
    ASSERT_TRUE(set("prefer-dark"));

    ColorScheme scheme;
    QSignalSpy settled(&scheme, &ColorScheme::settled);
    ASSERT_TRUE(settled.wait(15000));
    EXPECT_EQ(scheme.source(), ColorScheme::Source::gnome);
    EXPECT_TRUE(scheme.prefersDark());

    // The monitor may start after a change is made, and setting an unchanged value tells it nothing:
    // go back and forth until it hears both changes of one round, the default and then light.
    bool heard = false;
    for (int tries = 0; tries < 15 && !heard; ++tries) {
        ASSERT_TRUE(set("default"));
        const bool none =
            QTest::qWaitFor([&] { return scheme.preference() == ColorScheme::Preference::none; }, 2000);
        ASSERT_TRUE(set("prefer-light"));
        const bool light =
            QTest::qWaitFor([&] { return scheme.preference() == ColorScheme::Preference::light; }, 2000);
        heard = none && light;
    }
    EXPECT_TRUE(heard);
    EXPECT_EQ(scheme.source(), ColorScheme::Source::gnome);
    qunsetenv("GSETTINGS_BACKEND");
}

TEST_F(Bus, ShowInFilesAsksTheFileManagerForTheLocation) {
    FileManager manager;
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(
        bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));

    QTemporaryDir dir;
    const QString file = dir.filePath("shot one.png");
    ASSERT_TRUE(TestFiles::write(file, {}));
    NotingWorkspace workspace;
    std::optional<FileReveal::Shown> viaManager;
    FileReveal::show(
        file, nullptr, [&](FileReveal::Shown via) { viaManager = via; }, &workspace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viaManager.has_value(); }, 10000));
    EXPECT_EQ(*viaManager, FileReveal::Shown::inFileManager);
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(file).toString()});
    EXPECT_TRUE(workspace.opened.isEmpty());

    // A location that is gone shows its folder.
    viaManager.reset();
    FileReveal::show(
        dir.filePath("gone.png"), nullptr, [&](FileReveal::Shown via) { viaManager = via; }, &workspace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viaManager.has_value(); }, 10000));
    EXPECT_EQ(manager.shown.last(), QUrl::fromLocalFile(dir.path()).toString());

    bus.unregisterService("org.freedesktop.FileManager1");
    bus.unregisterObject("/org/freedesktop/FileManager1");
}

TEST_F(Bus, WithoutAFileManagerTheFolderIsOpened) {
    QTemporaryDir dir;
    const QString file = dir.filePath("shot.png");
    ASSERT_TRUE(TestFiles::write(file, {}));
    NotingWorkspace workspace;
    std::optional<FileReveal::Shown> viaManager;
    FileReveal::show(
        file, nullptr, [&](FileReveal::Shown via) { viaManager = via; }, &workspace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viaManager.has_value(); }, 10000));
    EXPECT_EQ(*viaManager, FileReveal::Shown::folderOpened);
    EXPECT_EQ(workspace.opened, QList<QUrl>{QUrl::fromLocalFile(dir.path())});

    // A folder that is gone, with the folder that would hold it: the nearest folder that exists opens.
    workspace.opened.clear();
    viaManager.reset();
    FileReveal::show(
        dir.filePath("gone/deeper"), nullptr, [&](FileReveal::Shown via) { viaManager = via; }, &workspace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viaManager.has_value(); }, 10000));
    EXPECT_EQ(workspace.opened, QList<QUrl>{QUrl::fromLocalFile(dir.path())});

    // Nothing on the computer opens folders either: the answer says so.
    workspace.takes = false;
    viaManager.reset();
    FileReveal::show(
        file, nullptr, [&](FileReveal::Shown via) { viaManager = via; }, &workspace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viaManager.has_value(); }, 10000));
    EXPECT_EQ(*viaManager, FileReveal::Shown::nothing);
}

} // namespace

#include "DesktopBusTest.moc"
