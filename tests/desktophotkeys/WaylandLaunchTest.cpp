// The application's global shortcuts in a GNOME Wayland session, end to end: the running
// application writes its keys where GNOME's settings daemon reads them (GSettings, here its keyfile
// backend in the private home), the command of a binding, run as the daemon runs it on a press,
// does what the key does in the running instance, and quitting takes the bindings out again. The
// test holds the daemon's media-keys name on the private bus, as the running daemon does; where no
// one holds it, the keys are X key grabs that reach only X windows, until the daemon appears.
#include "../launch/LaunchFixture.h"

#include "platform/DesktopHotKeys.h"

#include <QDBusConnection>

namespace {

class WaylandShortcuts : public Launch {
protected:
    void SetUp() override {
        Launch::SetUp();
        env.insert("XDG_SESSION_TYPE", "wayland");
        env.insert("XDG_CURRENT_DESKTOP", "GNOME");
        env.insert("GSETTINGS_BACKEND", "keyfile");
    }
    static bool daemonRuns() { return QDBusConnection::sessionBus().registerService(GnomeHotKeyBackend::daemonName); }
    void TearDown() override {
        QDBusConnection::sessionBus().unregisterService(GnomeHotKeyBackend::daemonName);
        Launch::TearDown();
    }
    QString keyfile() const { return scratch() + "/home/.config/glib-2.0/settings/keyfile"; }
    // The value of `key` in the keyfile group of `path` ("/a/b/" is the group "a/b").
    QString stored(const QString& path, const QString& key) const {
        const QString group = "[" + path.mid(1).chopped(path.endsWith('/') ? 1 : 0) + "]";
        bool in = false;
        for (const QString& line : QString::fromUtf8(TestFiles::read(keyfile())).split('\n')) {
            if (line.startsWith('[')) in = line == group;
            else if (in && line.startsWith(key + "=")) return line.mid(key.size() + 1);
        }
        return {};
    }
    QString listed() const { return stored("/org/gnome/settings-daemon/plugins/media-keys/", "custom-keybindings"); }
};

TEST_F(WaylandShortcuts, ARecordedKeyIsAGnomeShortcutThatTakesTheShot) {
    // Shift+Super+3 for the screen.
    tourSeen(", \"captureScreenKeys\": {\"keyCode\": 20, \"modifiers\": 1179648}");
    ASSERT_TRUE(daemonRuns());
    launchAndWait();
    const QString path = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vantrel-capture-screen/";
    ASSERT_TRUE(until([&] { return listed().contains(path); })) << TestFiles::read(keyfile()).toStdString();
    EXPECT_EQ(stored(path, "binding"), "'<Shift><Super>3'");
    EXPECT_TRUE(records("hotkey-refused").isEmpty());

    // The daemon runs the command on a press: the program and its switch, split as GLib splits it.
    QString command = stored(path, "command");
    ASSERT_TRUE(command.startsWith('\'') && command.endsWith('\'')) << command.toStdString();
    const QStringList words = command.mid(1).chopped(1).split(' ');
    ASSERT_EQ(words, (QStringList{program(), "--capture", "screen"}));
    const Finished press = runOnce(words.mid(1));
    EXPECT_EQ(press.status, 0) << press.err.toStdString();
    ASSERT_TRUE(until([&] { return !records("hotkey").isEmpty(); })) << names().join(" ").toStdString();
    EXPECT_EQ(records("hotkey").last()["mode"].toString(), "screen");

    terminate();
    EXPECT_FALSE(listed().contains("vantrel-")) << listed().toStdString();
}

// The settings daemon is not chosen once: started after the application, it gets the keys, and
// until then the event log says they reach only X windows; gone again, the keys go back to X.
TEST_F(WaylandShortcuts, ASettingsDaemonThatComesLaterGetsTheKeys) {
    tourSeen(", \"captureScreenKeys\": {\"keyCode\": 20, \"modifiers\": 1179648}");
    launchAndWait();
    ASSERT_TRUE(until([&] { return !records("hotkey-only-x-windows").isEmpty(); })) << names().join(" ").toStdString();
    EXPECT_EQ(records("hotkey-only-x-windows").last()["modes"].toString(), "paste-other,screen");
    const QString path = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vantrel-capture-screen/";
    EXPECT_FALSE(listed().contains(path));

    ASSERT_TRUE(daemonRuns());
    ASSERT_TRUE(until([&] { return listed().contains(path); })) << TestFiles::read(keyfile()).toStdString();
    EXPECT_EQ(stored(path, "binding"), "'<Shift><Super>3'");

    QDBusConnection::sessionBus().unregisterService(GnomeHotKeyBackend::daemonName);
    ASSERT_TRUE(until([&] { return records("hotkey-only-x-windows").size() == 2 && !listed().contains(path); }))
        << listed().toStdString();
    terminate();
}

} // namespace
