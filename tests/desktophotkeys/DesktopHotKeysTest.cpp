// Global shortcuts through the desktops' own shortcut services, as in a Wayland session: GNOME's
// custom keybindings through GSettings (its keyfile backend in the private home, with the installed
// schemas), and KDE's real kglobalaccel daemon on this program's private session bus and virtual X
// display, where a key pressed through XTest runs what the shortcut names. Run under with-xvfb and
// dbus-run-session with a bus that starts no service.
#include "FakeHotKeyBackend.h"
#include "HeldBusObject.h"
#include "TestEnv.h"
#include "VirtualTime.h"

#include "intake/DesktopShortcuts.h"
#include "model/HotKeys.h"
#include "model/ShortcutRule.h"
#include "platform/DesktopEntry.h"
#include "platform/DesktopHotKeys.h"
#include "platform/SystemLog.h"
#include "settings/ShellOverview.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gio/gio.h>
#include <glib.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <functional>

namespace {

constexpr int generousMs = 60000;
constexpr quint64 shift = KeyCombo::shift, control = KeyCombo::control, alt = KeyCombo::option,
                  super = KeyCombo::command;
const KeyCombo selectionKeys(18, shift | super); // Shift+Super+1
const KeyCombo windowKeys(19, shift | super);    // Shift+Super+2
const KeyCombo pasteKeys(9, control | alt | super);

bool waitFor(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(generousMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Keys changed on the desktop's page go into `settings` and the set is registered again after, as
// the model does; a registration still queued when `scope` ends (with its test) is dropped.
void takeDesktopChanges(HotKeys& hotKeys, AppSettings& settings, QObject& scope) {
    hotKeys.setDesktopChangeHandler(
        [&hotKeys, &settings, &scope](const std::function<void(AppSettings&)>& change) {
            change(settings);
            QMetaObject::invokeMethod(
                &scope, [&hotKeys, &settings] { hotKeys.apply(settings); }, Qt::QueuedConnection);
        });
}

// A stand-in for the application: writes its arguments, one a line, into `record`.
QString standIn(const QString& folder, const QString& record) {
    const QString path = folder + "/vantrel stand-in";
    TestFiles::write(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + record.toUtf8() + "'\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Folders whose names hold what a path may hold and a command line must carry: blanks, quotes,
// field codes, a backslash, a dollar, a back quote, a line break.
const char* const awkwardFolders[] = {"my apps", "ann's", "100%u %f", "a\\b \"q\" $HOME `x`", "line\nbreak"};

// The stand-in inside each awkward folder, each writing to its own record.
QList<std::pair<QString, QString>> awkwardStandIns(const QString& scratch) {
    QList<std::pair<QString, QString>> out;
    int n = 0;
    for (const char* name : awkwardFolders) {
        const QString folder = scratch + "/" + QString::fromUtf8(name);
        QDir().mkpath(folder);
        const QString record = scratch + "/ran" + QString::number(n++);
        out << std::pair{standIn(folder, record), record};
    }
    return out;
}

TEST(DesktopHotKeysWords, CommandLinesAndKeyNames) {
    EXPECT_EQ(DesktopHotKeys::commandLine("/usr/bin/vantrel", {"--capture", "selection"}),
              "/usr/bin/vantrel --capture selection");
    EXPECT_EQ(DesktopHotKeys::commandLine("/home/ann/my apps/vantrel", {"--paste-other"}),
              "'/home/ann/my apps/vantrel' --paste-other");
    // GLib expands field codes before it splits a command line: a "%" is written "%%".
    EXPECT_EQ(DesktopHotKeys::commandLine("/home/ann's/100%u/vantrel", {}), "'/home/ann'\\''s/100%%u/vantrel'");

    // The GTK accelerators that GNOME reads back as the same keys.
    EXPECT_EQ(DesktopHotKeys::gtkAccelerator(selectionKeys), "<Shift><Super>1");
    EXPECT_EQ(DesktopHotKeys::gtkAccelerator(pasteKeys), "<Control><Alt><Super>v");
    EXPECT_EQ(DesktopHotKeys::gtkAccelerator(KeyCombo(105, shift)), "<Shift>Print");
    EXPECT_EQ(DesktopHotKeys::gtkAccelerator(KeyCombo(122, control)), "<Control>F1");
    EXPECT_EQ(DesktopHotKeys::gtkAccelerator(KeyCombo(43, super)), "<Super>comma");
    EXPECT_EQ(DesktopHotKeys::gtkAccelerator(KeyCombo(200, super)), "");
    // KDE takes Shift into a shifted digit's character.
    EXPECT_EQ(DesktopHotKeys::qtKey(selectionKeys), int(Qt::MetaModifier) | Qt::Key_Exclam);
    EXPECT_EQ(DesktopHotKeys::qtKey(KeyCombo(0, shift | super)), int(Qt::ShiftModifier | Qt::MetaModifier) | Qt::Key_A);
    EXPECT_EQ(DesktopHotKeys::qtKey(KeyCombo(105, shift)), int(Qt::ShiftModifier) | Qt::Key_Print);
    EXPECT_EQ(DesktopHotKeys::qtKey(pasteKeys),
              int(Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier) | Qt::Key_V);
    EXPECT_EQ(DesktopHotKeys::qtKey(KeyCombo(200, super)), 0);
    // And back, as the service gives the keys a person chose on its page.
    for (const KeyCombo& combo : {selectionKeys, windowKeys, pasteKeys, KeyCombo(0, shift | super), KeyCombo(105, shift),
                                  KeyCombo(122, control), KeyCombo(43, super | shift)})
        EXPECT_EQ(DesktopHotKeys::comboOfQtKey(DesktopHotKeys::qtKey(combo)), combo) << combo.display().toStdString();
    EXPECT_EQ(DesktopHotKeys::comboOfQtKey(int(Qt::MetaModifier) | Qt::Key_Exclam), selectionKeys);
    EXPECT_EQ(DesktopHotKeys::comboOfQtKey(int(Qt::MetaModifier) | Qt::Key_Eacute), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// The session: the desktop's service while its bus name has an owner, else X key grabs

class SessionKeys : public TempFolders {};

TEST_F(SessionKeys, AServiceThatAppearsLaterIsUsedFromThenAndOneThatGoesIsLeft) {
    const QString name = "org.example.ShortcutService";
    auto desktopOwned = std::make_unique<FakeHotKeyBackend>();
    auto x11Owned = std::make_unique<FakeHotKeyBackend>();
    FakeHotKeyBackend& desktop = *desktopOwned;
    FakeHotKeyBackend& x11 = *x11Owned;
    x11.xOnly = true;
    SessionHotKeyBackend session(std::move(desktopOwned), name, std::move(x11Owned));
    HotKeys hotKeys({{}, {}}, session);
    AppSettings settings;
    settings.pasteOtherEnabled = false;
    settings.captureSelectionKeys = selectionKeys;
    hotKeys.apply(settings);
    // Until the bus answers, X key grabs, not yet said to reach only X windows.
    EXPECT_EQ(x11.live().size(), 1);
    EXPECT_FALSE(session.onlyXWindows());
    // No service: the keys are X key grabs that reach only X windows.
    ASSERT_TRUE(waitFor([&] { return x11.attempts.size() == 2; }));
    EXPECT_TRUE(hotKeys.onlyXWindows());
    EXPECT_TRUE(desktop.live().isEmpty());

    // The service appears: the keys go to it.
    ASSERT_TRUE(QDBusConnection::sessionBus().registerService(name));
    ASSERT_TRUE(waitFor([&] { return desktop.live().size() == 1; }));
    EXPECT_TRUE(x11.live().isEmpty());
    EXPECT_FALSE(hotKeys.onlyXWindows());
    // Its later refusal reaches the set.
    ASSERT_TRUE(desktop.refuseLater(selectionKeys, HotKeyBackend::heldByDesktop));
    EXPECT_EQ(hotKeys.refusal(Capture::Mode::selection), HotKeyBackend::heldByDesktop);

    // It goes: back to X key grabs.
    QDBusConnection::sessionBus().unregisterService(name);
    ASSERT_TRUE(waitFor([&] { return x11.live().size() == 1; }));
    EXPECT_TRUE(hotKeys.onlyXWindows());
    EXPECT_EQ(events("hotkey-only-x-windows").size(), 2);
}

// ---------------------------------------------------------------------------------------------
// GNOME

class GnomeKeys : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        ASSERT_TRUE(GnomeHotKeyBackend::present())
            << "GNOME's settings daemon schemas (gnome-settings-daemon-common) are not installed";
        record = scratch() + "/ran";
        program = standIn(scratch(), record);
    }

    // The keyfile GSettings writes in this private home (GNOME's dconf takes its place on a desktop).
    static QString keyfile() {
        return QString::fromUtf8(g_get_user_config_dir()) + "/glib-2.0/settings/keyfile";
    }
    // One value of the keyfile, as GSettings wrote it ("'<Shift><Super>1'").
    static QString stored(const QString& group, const char* key) {
        GKeyFile* file = g_key_file_new();
        QString value;
        if (g_key_file_load_from_file(file, keyfile().toUtf8().constData(), G_KEY_FILE_NONE, nullptr)) {
            gchar* v = g_key_file_get_value(file, group.toUtf8().constData(), key, nullptr);
            value = QString::fromUtf8(v);
            g_free(v);
        }
        g_key_file_free(file);
        return value;
    }
    static QString group(const QString& path) { return path.mid(1).chopped(1); }
    // Another custom shortcut ("Terminal", Shift+Super+1), and one of the window manager's own
    // keybindings (Shift+Super+2).
    static void desktopsOwnKeys() {
        ASSERT_TRUE(TestFiles::write(
            keyfile(), "[org/gnome/settings-daemon/plugins/media-keys]\n"
                       "custom-keybindings=['/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/']\n"
                       "[org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0]\n"
                       "name='Terminal'\ncommand='xterm'\nbinding='<Super><Shift>1'\n"
                       "[org/gnome/desktop/wm/keybindings]\nswitch-to-workspace-2=['<Super><Shift>2']\n"));
        // GSettings' keyfile backend notices the file through a file monitor on the main context.
        ASSERT_TRUE(waitFor([] {
            g_main_context_iteration(nullptr, FALSE);
            return GnomeHotKeyBackend(QString()).available(windowKeys) == HotKeyBackend::heldByDesktop;
        }));
    }
    static QString listed() { return stored("org/gnome/settings-daemon/plugins/media-keys", "custom-keybindings"); }

    // Runs a command line as GNOME's settings daemon does: an application of GLib made from it,
    // launched without files.
    static void run(const QString& commandLine) {
        GError* error = nullptr;
        GAppInfo* app = g_app_info_create_from_commandline(commandLine.toUtf8().constData(), nullptr,
                                                           G_APP_INFO_CREATE_NONE, &error);
        ASSERT_NE(app, nullptr) << (error ? error->message : "");
        const bool launched = g_app_info_launch(app, nullptr, nullptr, &error);
        g_object_unref(app);
        ASSERT_TRUE(launched) << (error ? error->message : "");
    }
    // The command stored for the binding at `path`.
    static QString commandAt(const QString& path) {
        const QString command = stored(group(path), "command");
        GVariant* value = g_variant_parse(G_VARIANT_TYPE_STRING, command.toUtf8().constData(), nullptr, nullptr, nullptr);
        if (!value) return {};
        const QString line = QString::fromUtf8(g_variant_get_string(value, nullptr));
        g_variant_unref(value);
        return line;
    }

    QString record, program;
};

TEST_F(GnomeKeys, AShortcutBecomesACustomKeybindingThatRunsItsSwitch) {
    GnomeHotKeyBackend backend(program);
    const HotKeyBackend::Registration registration =
        backend.registerHotKey(selectionKeys, {}, HotKeys::launch(Capture::Mode::selection));
    ASSERT_EQ(registration.status, HotKeyBackend::accepted);
    ASSERT_TRUE(registration.ref);

    const QString path = GnomeHotKeyBackend::pathOf("capture-selection");
    EXPECT_EQ(path, "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vantrel-capture-selection/");
    EXPECT_TRUE(listed().contains("'" + path + "'")) << listed().toStdString();
    EXPECT_EQ(stored(group(path), "binding"), "'<Shift><Super>1'");
    // Listed on GNOME's shortcut page with whose key it is.
    EXPECT_EQ(stored(group(path), "name"), "'Vantrel: Capture Selection'");

    // What GNOME runs for the key is the application with the switch of the key.
    run(commandAt(path));
    ASSERT_TRUE(waitFor([&] { return TestFiles::read(record) == "--capture\nselection\n"; }))
        << TestFiles::read(record).toStdString();

    // Its own keys are not free for it, and nothing else changed meanwhile.
    EXPECT_EQ(backend.available(selectionKeys), HotKeyBackend::heldHere);
    EXPECT_EQ(backend.available(windowKeys), HotKeyBackend::accepted);

    backend.unregisterHotKey(*registration.ref);
    EXPECT_FALSE(listed().contains(path)) << listed().toStdString();
    EXPECT_EQ(stored(group(path), "binding"), "");
    EXPECT_EQ(backend.available(selectionKeys), HotKeyBackend::accepted);
}

TEST_F(GnomeKeys, KeysOfOtherShortcutsOfTheDesktopAreRefusedAsTheDesktops) {
    ASSERT_NO_FATAL_FAILURE(desktopsOwnKeys());
    GnomeHotKeyBackend backend(program);
    EXPECT_EQ(backend.available(selectionKeys), HotKeyBackend::heldByDesktop);
    EXPECT_EQ(backend.registerHotKey(selectionKeys, {}, HotKeys::launch(Capture::Mode::selection)).status,
              HotKeyBackend::heldByDesktop);
    EXPECT_EQ(backend.registerHotKey(windowKeys, {}, HotKeys::launch(Capture::Mode::window)).status,
              HotKeyBackend::heldByDesktop);
    EXPECT_EQ(listed(), "['/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/']")
        << "a refusal writes nothing";

    // Through the application's set: the refusal keeps the desktop as its reason.
    HotKeys hotKeys({{}, {}}, backend);
    AppSettings settings;
    settings.pasteOtherEnabled = false;
    settings.captureSelectionKeys = selectionKeys;
    settings.captureScreenKeys = KeyCombo(20, shift | super);
    hotKeys.apply(settings);
    EXPECT_EQ(hotKeys.refusal(Capture::Mode::selection), HotKeyBackend::heldByDesktop);
    EXPECT_NE(hotKeys.key(Capture::Mode::screen), nullptr);
    // The other custom shortcut is kept beside the application's.
    EXPECT_TRUE(listed().contains("custom0")) << listed().toStdString();
    EXPECT_TRUE(listed().contains("vantrel-capture-screen")) << listed().toStdString();
}

TEST_F(GnomeKeys, TheCommandRunsWhateverTheProgramsPathHolds) {
    ASSERT_TRUE(TestFiles::write(keyfile(), ""));
    ASSERT_TRUE(waitFor([] {
        g_main_context_iteration(nullptr, FALSE);
        return GnomeHotKeyBackend(QString()).available(selectionKeys) == HotKeyBackend::accepted;
    }));
    for (const auto& [path, ran] : awkwardStandIns(scratch())) {
        GnomeHotKeyBackend backend(path);
        const HotKeyBackend::Registration registration =
            backend.registerHotKey(selectionKeys, {}, HotKeys::launch(Capture::Mode::selection));
        ASSERT_EQ(registration.status, HotKeyBackend::accepted) << path.toStdString();
        run(commandAt(GnomeHotKeyBackend::pathOf("capture-selection")));
        EXPECT_TRUE(waitFor([&ran = ran] { return TestFiles::read(ran) == "--capture\nselection\n"; }))
            << path.toStdString() << ": " << TestFiles::read(ran).toStdString();
        backend.unregisterHotKey(*registration.ref);
    }
}

TEST_F(GnomeKeys, TheDesktopsShortcutThatHoldsAKeyIsNamed) {
    ASSERT_NO_FATAL_FAILURE(desktopsOwnKeys());
    GnomeHotKeyBackend backend(program);
    const auto holder = [&backend](const KeyCombo& combo) {
        std::optional<std::pair<HotKeyBackend::Status, QString>> answer;
        backend.ask(combo, [&answer](HotKeyBackend::Status why, const QString& name) { answer = {why, name}; });
        return answer;
    };
    EXPECT_EQ(holder(selectionKeys), std::pair(HotKeyBackend::heldByDesktop, QString("Terminal")));
    EXPECT_EQ(holder(windowKeys), std::pair(HotKeyBackend::heldByDesktop, QString("Switch to workspace 2")));
    EXPECT_EQ(holder(KeyCombo(20, shift | super)), std::pair(HotKeyBackend::accepted, QString()));
}

// A binding's keys changed on GNOME's shortcut page (another program writes the settings): the
// desktop's keys win and go into the settings, as the model takes them (registered again after);
// keys cleared there turn the shortcut off. Keys GNOME itself holds are refused: the settings and
// the binding keep the person's keys.
TEST_F(GnomeKeys, KeysChangedOnTheDesktopsPageGoIntoTheSettings) {
    ASSERT_TRUE(TestFiles::write(keyfile(), ""));
    ASSERT_TRUE(waitFor([] {
        g_main_context_iteration(nullptr, FALSE);
        return GnomeHotKeyBackend(QString()).available(selectionKeys) == HotKeyBackend::accepted;
    }));
    GnomeHotKeyBackend backend(program);
    QObject scope; // outlives the set: what it queued goes with it
    HotKeys hotKeys({{}, {}}, backend);
    AppSettings settings;
    settings.pasteOtherEnabled = true;
    settings.pasteOtherKeys = pasteKeys;
    settings.captureSelectionKeys = selectionKeys;
    takeDesktopChanges(hotKeys, settings, scope);
    hotKeys.apply(settings);
    ASSERT_NE(hotKeys.key(Capture::Mode::selection), nullptr);

    const auto setBinding = [](const QString& name, const QString& accelerator) {
        QProcess gsettings;
        gsettings.start("gsettings", {"set", "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" +
                                                 GnomeHotKeyBackend::pathOf(name),
                                      "binding", accelerator});
        return gsettings.waitForFinished(generousMs) && gsettings.exitCode() == 0;
    };
    const auto settled = [](const std::function<bool()>& done) {
        return waitFor([&done] {
            g_main_context_iteration(nullptr, FALSE);
            return done();
        });
    };
    const std::optional<KeyCombo> nine = DesktopShortcuts::fromGtk("<Super><Shift>9");
    ASSERT_TRUE(nine);
    ASSERT_TRUE(setBinding("capture-selection", "<Super><Shift>9"));
    EXPECT_TRUE(settled([&] { return settings.captureSelectionKeys == nine; }));
    const std::optional<KeyCombo> y = DesktopShortcuts::fromGtk("<Control><Alt>y");
    ASSERT_TRUE(y);
    ASSERT_TRUE(setBinding("paste-other", "<Control><Alt>y"));
    EXPECT_TRUE(settled([&] { return settings.pasteOtherKeys == *y; }));
    EXPECT_TRUE(settings.pasteOtherEnabled);
    const QString paste = group(GnomeHotKeyBackend::pathOf("paste-other"));
    EXPECT_TRUE(settled([&] { return stored(paste, "binding") == "'<Control><Alt>y'"; }));

    // Ctrl+Alt+F5 is mutter's own (the fifth virtual terminal).
    ASSERT_TRUE(setBinding("paste-other", "<Control><Alt>F5"));
    ASSERT_TRUE(settled([&] { return !events("hotkey-change-on-desktop-refused").isEmpty(); }));
    const QJsonObject refused = events("hotkey-change-on-desktop-refused").constFirst();
    EXPECT_EQ(refused["mode"].toString(), "paste-other");
    EXPECT_TRUE(refused["reason"].toString().startsWith("The desktop's shortcut \u201C"))
        << refused["reason"].toString().toStdString();
    EXPECT_TRUE(refused["reason"].toString().contains("\u201D holds Ctrl+Alt+F5."))
        << refused["reason"].toString().toStdString();
    EXPECT_TRUE(settled([&] { return stored(paste, "binding") == "'<Control><Alt>y'"; }))
        << stored(paste, "binding").toStdString();
    EXPECT_EQ(settings.pasteOtherKeys, *y);
    EXPECT_EQ(hotKeys.desktopRefusals().size(), 1);

    ASSERT_TRUE(setBinding("capture-selection", ""));
    EXPECT_TRUE(settled([&] { return !settings.captureSelectionKeys; }));
    const QList<QJsonObject> changes = events("hotkey-changed-on-desktop");
    ASSERT_EQ(changes.size(), 3);
    EXPECT_EQ(changes[0]["mode"].toString(), "selection");
    EXPECT_EQ(changes[1]["mode"].toString(), "paste-other");
    EXPECT_EQ(changes[2]["keys"].toString(), "");
    EXPECT_EQ(events("hotkey-change-on-desktop-refused").size(), 1);
}

// Turning a key off, and quitting, take out what the application put in; what a run that ended
// without its steps left behind goes at the next registration.
TEST_F(GnomeKeys, KeysOffAndQuittingRemoveWhatTheApplicationAdded) {
    // A leftover of the application's own, and another program's binding whose name only begins
    // like the application's.
    const QString leftover = GnomeHotKeyBackend::pathOf("capture-window");
    const QString foreign = GnomeHotKeyBackend::pathOf("mine");
    ASSERT_TRUE(TestFiles::write(keyfile(), "[org/gnome/settings-daemon/plugins/media-keys]\n"
                                            "custom-keybindings=['" + leftover.toUtf8() + "', '" + foreign.toUtf8() + "']\n"
                                            "[" + group(leftover).toUtf8() + "]\n"
                                            "name='Capture Window'\ncommand='vantrel --capture window'\n"
                                            "binding='<Super><Shift>2'\n"
                                            "[" + group(foreign).toUtf8() + "]\n"
                                            "name='Mine'\ncommand='mine'\nbinding='<Super><Shift>9'\n"));
    ASSERT_TRUE(waitFor([&] {
        g_main_context_iteration(nullptr, FALSE);
        return listed().contains(leftover) &&
               GnomeHotKeyBackend(QString()).available(windowKeys) == HotKeyBackend::accepted;
    }));
    const QString onlyForeign = "['" + foreign + "']";
    auto backend = std::make_unique<GnomeHotKeyBackend>(program);
    {
        HotKeys hotKeys({{}, {}}, *backend);
        AppSettings settings;
        settings.pasteOtherEnabled = true;
        settings.pasteOtherKeys = pasteKeys;
        settings.captureSelectionKeys = selectionKeys;
        hotKeys.apply(settings);
        EXPECT_FALSE(listed().contains(leftover)) << listed().toStdString();
        EXPECT_TRUE(listed().contains(foreign)) << listed().toStdString();
        EXPECT_EQ(stored(group(foreign), "binding"), "'<Super><Shift>9'");
        EXPECT_TRUE(listed().contains(GnomeHotKeyBackend::pathOf("capture-selection")));
        EXPECT_TRUE(listed().contains(GnomeHotKeyBackend::pathOf("paste-other")));

        settings.captureSelectionKeys.reset(); // the key turned off
        hotKeys.apply(settings);
        EXPECT_FALSE(listed().contains(GnomeHotKeyBackend::pathOf("capture-selection"))) << listed().toStdString();
        EXPECT_TRUE(listed().contains(GnomeHotKeyBackend::pathOf("paste-other")));
    } // quitting: the model's set goes
    EXPECT_EQ(listed(), onlyForeign);
    backend.reset();
    EXPECT_EQ(listed(), onlyForeign);
    EXPECT_EQ(stored(group(foreign), "binding"), "'<Super><Shift>9'");
}

// ---------------------------------------------------------------------------------------------
// KDE

// Another program's connection to the virtual X display, pressing keys through XTest.
class Keyboard {
public:
    Keyboard() : m_c(xcb_connect(nullptr, nullptr)) {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_symbols = xcb_key_symbols_alloc(m_c);
    }
    ~Keyboard() {
        xcb_key_symbols_free(m_symbols);
        xcb_disconnect(m_c);
    }
    bool ok() const { return !xcb_connection_has_error(m_c); }
    void chord(const QList<quint32>& syms) {
        for (quint32 sym : syms)
            key(XCB_KEY_PRESS, sym);
        for (auto it = syms.rbegin(); it != syms.rend(); ++it)
            key(XCB_KEY_RELEASE, *it);
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    }

private:
    void key(quint8 type, quint32 sym) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_symbols, sym);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        xcb_test_fake_input(m_c, type, code, XCB_CURRENT_TIME, m_root, 0, 0, 0);
    }
    xcb_connection_t* m_c;
    xcb_window_t m_root = 0;
    xcb_key_symbols_t* m_symbols = nullptr;
};

// kglobalaccel5 on this program's private bus, with its files in the private home.
class KdeKeys : public TempFolders {
protected:
    static void SetUpTestSuite() {
        const QString daemon = QStandardPaths::findExecutable("kglobalaccel5");
        if (daemon.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY")) return;
        s_daemon = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        s_daemon->setProcessEnvironment(env);
        s_daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        s_daemon->start(daemon, {});
        waitFor([] {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered("org.kde.kglobalaccel");
        });
    }
    static void TearDownTestSuite() {
        if (!s_daemon) return;
        s_daemon->terminate();
        s_daemon->waitForFinished(generousMs);
        delete s_daemon;
        s_daemon = nullptr;
    }
    void SetUp() override {
        TempFolders::SetUp();
        ASSERT_TRUE(s_daemon) << "kglobalaccel5 (libkf5globalaccel-bin) or the X display is missing";
        ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered("org.kde.kglobalaccel"))
            << "kglobalaccel5 did not come up on the private bus";
        record = scratch() + "/ran";
        program = standIn(scratch(), record);
    }

    static QDBusMessage call(const QString& method, const QVariantList& arguments) {
        QDBusMessage m = QDBusMessage::createMethodCall("org.kde.kglobalaccel", "/kglobalaccel",
                                                        "org.kde.KGlobalAccel", method);
        m.setArguments(arguments);
        return QDBusConnection::sessionBus().call(m);
    }

    static inline QProcess* s_daemon = nullptr;
    QString record, program;
};

// The components the service lists for `key`.
QStringList holdersOf(int key) {
    QDBusMessage m = QDBusMessage::createMethodCall("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel",
                                                    "getGlobalShortcutsByKey");
    m.setArguments({key});
    QStringList out;
    const auto shortcuts = KdeHotKeyBackend::shortcutsOf(QDBusConnection::sessionBus().call(m));
    for (const KdeHotKeyBackend::Shortcut& shortcut : shortcuts.value_or(QList<KdeHotKeyBackend::Shortcut>()))
        out << shortcut.component;
    return out;
}

// The backend's answer to ask(), waited for.
std::pair<HotKeyBackend::Status, QString> asked(HotKeyBackend& backend, const KeyCombo& combo) {
    auto answer = std::make_shared<std::optional<std::pair<HotKeyBackend::Status, QString>>>();
    backend.ask(combo, [answer](HotKeyBackend::Status why, const QString& holder) { *answer = std::pair(why, holder); });
    waitFor([&] { return answer->has_value(); });
    return answer->value_or(std::pair(HotKeyBackend::accepted, QString("no answer")));
}

TEST_F(KdeKeys, AShortcutIsACommandShortcutThatRunsItsSwitchWhenPressed) {
    Keyboard keyboard;
    ASSERT_TRUE(keyboard.ok());
    KdeHotKeyBackend backend(QDBusConnection::sessionBus(), program);
    EXPECT_EQ(asked(backend, selectionKeys), std::pair(HotKeyBackend::accepted, QString()));
    const HotKeyBackend::Registration registration =
        backend.registerHotKey(selectionKeys, {}, HotKeys::launch(Capture::Mode::selection));
    ASSERT_EQ(registration.status, HotKeyBackend::accepted);
    const QString entry = KdeHotKeyBackend::entryFolder() + "/vantrel-capture-selection.desktop";
    EXPECT_TRUE(TestFiles::read(entry).contains("\nExec=\"" + program.toUtf8() + "\" --capture selection\n"))
        << TestFiles::read(entry).toStdString();
    EXPECT_EQ(backend.available(selectionKeys), HotKeyBackend::heldHere);
    const int key = DesktopHotKeys::qtKey(selectionKeys);
    ASSERT_TRUE(waitFor([&] { return holdersOf(key) == QStringList{"vantrel-capture-selection.desktop"}; }));

    // The key pressed anywhere: the service runs the application with the switch.
    constexpr quint32 xkShiftL = 0xffe1, xkSuperL = 0xffeb, xk1 = 0x31;
    keyboard.chord({xkShiftL, xkSuperL, xk1});
    ASSERT_TRUE(waitFor([&] { return TestFiles::read(record) == "--capture\nselection\n"; }))
        << TestFiles::read(record).toStdString();

    // Off: the key is free again and the entry is gone.
    backend.unregisterHotKey(*registration.ref);
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_TRUE(waitFor([&] { return holdersOf(key).isEmpty(); })) << holdersOf(key).join(", ").toStdString();
    KdeHotKeyBackend other(QDBusConnection::sessionBus(), program);
    EXPECT_EQ(asked(other, selectionKeys), std::pair(HotKeyBackend::accepted, QString()));
}

// The service reads the Exec line with the key-file escapes undone and splits it as a shell does,
// without field codes: every program path comes back whole. Read by our own parser, and by KDE's
// service itself: the shortcut invoked through it runs the program at that path with the switches.
TEST_F(KdeKeys, TheEntryCarriesWhateverTheProgramsPathHolds) {
    const QString component = "vantrel-capture-selection.desktop";
    const QString entry = KdeHotKeyBackend::entryFolder() + "/" + component;
    for (const auto& [path, ran] : awkwardStandIns(scratch())) {
        // The service reads a component's entry once, when it first meets the component: a fresh
        // service for each path, as at the start of a session.
        TearDownTestSuite();
        SetUpTestSuite();
        ASSERT_TRUE(s_daemon && QDBusConnection::sessionBus().interface()->isServiceRegistered("org.kde.kglobalaccel"));
        KdeHotKeyBackend backend(QDBusConnection::sessionBus(), path);
        const HotKeyBackend::Registration registration =
            backend.registerHotKey(selectionKeys, {}, HotKeys::launch(Capture::Mode::selection));
        ASSERT_EQ(registration.status, HotKeyBackend::accepted) << path.toStdString();
        const std::optional<QMap<QString, QString>> keys = DesktopEntry::group(TestFiles::read(entry));
        ASSERT_TRUE(keys) << TestFiles::read(entry).toStdString();
        EXPECT_EQ(DesktopEntry::split(DesktopEntry::unescape(keys->value("Exec"))),
                  (QStringList{path, "--capture", "selection"}))
            << keys->value("Exec").toStdString();

        const int key = DesktopHotKeys::qtKey(selectionKeys);
        ASSERT_TRUE(waitFor([&] { return holdersOf(key) == QStringList{component}; }));
        const QDBusMessage found = call("getComponent", {component});
        ASSERT_EQ(found.type(), QDBusMessage::ReplyMessage) << found.errorMessage().toStdString();
        ASSERT_EQ(found.signature(), "o");
        QDBusMessage invoke = QDBusMessage::createMethodCall(
            "org.kde.kglobalaccel", qdbus_cast<QDBusObjectPath>(found.arguments().value(0)).path(),
            "org.kde.kglobalaccel.Component", "invokeShortcut");
        invoke.setArguments({QString("_launch"), QString("default")});
        const QDBusMessage invoked = QDBusConnection::sessionBus().call(invoke);
        ASSERT_EQ(invoked.type(), QDBusMessage::ReplyMessage) << invoked.errorMessage().toStdString();
        EXPECT_TRUE(waitFor([&ran = ran] { return TestFiles::read(ran) == "--capture\nselection\n"; }))
            << path.toStdString() << ": " << TestFiles::read(ran).toStdString();
        backend.unregisterHotKey(*registration.ref);
        ASSERT_TRUE(waitFor([&] { return holdersOf(key).isEmpty(); }));
    }
}

TEST_F(KdeKeys, AKeyAnotherShortcutHoldsIsRefusedAsTheDesktops) {
    const QStringList id = {"org.example.other", "action", "Other", "Other Action"};
    call("doRegister", {id});
    const QDBusMessage set = call("setShortcut", {id, QVariant::fromValue(QList<int>{DesktopHotKeys::qtKey(windowKeys)}),
                                                  uint(2 | 4)});
    ASSERT_EQ(set.type(), QDBusMessage::ReplyMessage) << set.errorMessage().toStdString();

    KdeHotKeyBackend backend(QDBusConnection::sessionBus(), program);
    // The recorder hears which shortcut holds the keys.
    EXPECT_EQ(asked(backend, windowKeys), std::pair(HotKeyBackend::heldByDesktop, QString("Other Action (Other)")));
    {
        HotKeys hotKeys({{}, {}}, backend);
        AppSettings settings;
        settings.pasteOtherEnabled = false;
        settings.captureWindowKeys = windowKeys;
        hotKeys.apply(settings);
        // The service's answer comes later: the key leaves the set then.
        ASSERT_TRUE(waitFor([&] { return hotKeys.refusal(Capture::Mode::window) == HotKeyBackend::heldByDesktop; }));
        EXPECT_EQ(hotKeys.refused(), QList<Capture::Mode>{Capture::Mode::window});
        EXPECT_EQ(hotKeys.key(Capture::Mode::window), nullptr);
    }
    EXPECT_FALSE(QFile::exists(KdeHotKeyBackend::entryFolder() + "/vantrel-capture-window.desktop"));
    EXPECT_EQ(holdersOf(DesktopHotKeys::qtKey(windowKeys)), QStringList{"org.example.other"});
    call("unRegister", {id});

    // Quitting: every key the set held goes with it; another program's entry whose name begins like
    // the application's stays.
    const QString foreign = KdeHotKeyBackend::entryFolder() + "/vantrel-mine.desktop";
    QDir().mkpath(KdeHotKeyBackend::entryFolder());
    ASSERT_TRUE(TestFiles::write(foreign, "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n"));
    {
        KdeHotKeyBackend fresh(QDBusConnection::sessionBus(), program);
        HotKeys hotKeys({{}, {}}, fresh);
        AppSettings settings;
        settings.pasteOtherEnabled = false;
        settings.captureScreenKeys = KeyCombo(20, shift | super);
        hotKeys.apply(settings);
        ASSERT_NE(hotKeys.key(Capture::Mode::screen), nullptr);
        EXPECT_TRUE(QFile::exists(KdeHotKeyBackend::entryFolder() + "/vantrel-capture-screen.desktop"));
        ASSERT_TRUE(waitFor([] { return !holdersOf(DesktopHotKeys::qtKey(KeyCombo(20, shift | super))).isEmpty(); }));
    }
    EXPECT_FALSE(QFile::exists(KdeHotKeyBackend::entryFolder() + "/vantrel-capture-screen.desktop"));
    EXPECT_TRUE(waitFor([] { return holdersOf(DesktopHotKeys::qtKey(KeyCombo(20, shift | super))).isEmpty(); }));
    EXPECT_TRUE(QFile::exists(foreign));
}

// Keys given to a binding on KDE's Shortcuts page (which sets them as another program's): the
// desktop's keys win and go into the settings, as the model takes them (registered again after);
// keys taken off there turn the shortcut off. Keys another shortcut of the service holds, which the
// service then gives to none, are refused: the settings and the service keep the person's keys.
TEST_F(KdeKeys, KeysChangedOnTheShortcutsPageGoIntoTheSettings) {
    KdeHotKeyBackend backend(QDBusConnection::sessionBus(), program);
    QObject scope; // outlives the set: what it queued goes with it
    HotKeys hotKeys({{}, {}}, backend);
    AppSettings settings;
    settings.pasteOtherEnabled = false;
    settings.captureSelectionKeys = selectionKeys;
    takeDesktopChanges(hotKeys, settings, scope);
    hotKeys.apply(settings);
    ASSERT_TRUE(waitFor([&] {
        return holdersOf(DesktopHotKeys::qtKey(selectionKeys)) == QStringList{"vantrel-capture-selection.desktop"};
    }));
    const QStringList id = KdeHotKeyBackend::actionId("capture-selection", "Capture Selection");
    const KeyCombo other(0, control | alt | super); // Ctrl+Alt+Super+A
    QDBusMessage set = call("setForeignShortcut", {id, QVariant::fromValue(QList<int>{DesktopHotKeys::qtKey(other)})});
    ASSERT_EQ(set.type(), QDBusMessage::ReplyMessage) << set.errorMessage().toStdString();
    EXPECT_TRUE(waitFor([&] { return settings.captureSelectionKeys == other; }));
    ASSERT_TRUE(waitFor([&] {
        return holdersOf(DesktopHotKeys::qtKey(other)) == QStringList{"vantrel-capture-selection.desktop"};
    }));

    // Another program's shortcut holds Shift+Super+2.
    const QStringList foreign = {"org.example.other", "action", "Other", "Other Action"};
    call("doRegister", {foreign});
    set = call("setShortcut", {foreign, QVariant::fromValue(QList<int>{DesktopHotKeys::qtKey(windowKeys)}), uint(2 | 4)});
    ASSERT_EQ(set.type(), QDBusMessage::ReplyMessage) << set.errorMessage().toStdString();
    set = call("setForeignShortcut", {id, QVariant::fromValue(QList<int>{DesktopHotKeys::qtKey(windowKeys)})});
    ASSERT_EQ(set.type(), QDBusMessage::ReplyMessage) << set.errorMessage().toStdString();
    ASSERT_TRUE(waitFor([&] { return !events("hotkey-change-on-desktop-refused").isEmpty(); }));
    EXPECT_EQ(events("hotkey-change-on-desktop-refused")[0]["reason"].toString(),
              "Another shortcut of the desktop holds those keys. Choose other keys.");
    EXPECT_TRUE(waitFor([&] {
        return holdersOf(DesktopHotKeys::qtKey(other)) == QStringList{"vantrel-capture-selection.desktop"};
    })) << holdersOf(DesktopHotKeys::qtKey(other)).join(", ").toStdString();
    EXPECT_EQ(settings.captureSelectionKeys, other);
    call("unRegister", {foreign});

    set = call("setForeignShortcut", {id, QVariant::fromValue(QList<int>{})});
    ASSERT_EQ(set.type(), QDBusMessage::ReplyMessage) << set.errorMessage().toStdString();
    EXPECT_TRUE(waitFor([&] { return !settings.captureSelectionKeys; }));
    EXPECT_EQ(events("hotkey-changed-on-desktop").size(), 2);
    EXPECT_EQ(events("hotkey-change-on-desktop-refused").size(), 1);
}

// A KDE session of this program's own: the desktop named KDE, the configuration folder in the
// test's scratch folder and a search path without Spectacle; all put back at its end.
class KdeDesktop {
public:
    explicit KdeDesktop(const QString& folder)
        : m_desktop(qgetenv("XDG_CURRENT_DESKTOP")), m_config(qgetenv("XDG_CONFIG_HOME")),
          m_path(qgetenv("PATH")) {
        QDir().mkpath(folder + "/config");
        QDir().mkpath(folder + "/bin");
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder + "/config"));
        qputenv("PATH", QFile::encodeName(folder + "/bin"));
        m_shortcuts = folder + "/config/kglobalshortcutsrc";
    }
    ~KdeDesktop() {
        qputenv("XDG_CURRENT_DESKTOP", m_desktop);
        qputenv("XDG_CONFIG_HOME", m_config);
        qputenv("PATH", m_path);
    }
    // KDE's file of global shortcuts, as read for the desktop's screenshot keys.
    QString shortcuts() const { return m_shortcuts; }

private:
    QByteArray m_desktop, m_config, m_path;
    QString m_shortcuts;
};

// The shortcut rule's verdict on `combo`, asking `backend` as the recorder does, waited for.
ShortcutRule::Verdict judged(const KeyCombo& combo, HotKeyBackend& backend) {
    auto verdict = std::make_shared<std::optional<ShortcutRule::Verdict>>();
    ShortcutRule::judge(
        combo.keyCode, combo.modifiers, {AppSettings(), std::nullopt, ShortcutRule::readSystemKeys()},
        [&backend](const KeyCombo& c, HotKeyBackend::Answer answer) {
            HotKeys::ask(c, std::move(answer), backend);
        },
        [verdict](const ShortcutRule::Verdict& v) { *verdict = v; });
    waitFor([&] { return verdict->has_value(); });
    return verdict->value_or(ShortcutRule::Verdict{std::nullopt, QString("no answer")});
}

// On KDE a screenshot key is the desktop's only where its shortcut service holds it. With Spectacle
// not installed, its keys still named in the shortcuts file, the PrintScreen keys are free: the
// recorder takes them, and so does a binding given one on the Shortcuts page. A key another shortcut
// of the service holds is refused, naming that shortcut.
TEST_F(KdeKeys, PrintScreenKeysAreTheDesktopsOnlyWhereItsServiceHoldsThem) {
    const KdeDesktop desktop(scratch());
    ASSERT_TRUE(TestFiles::write(desktop.shortcuts(),
                                 "[org.kde.spectacle.desktop]\n"
                                 "ActiveWindowScreenShot=Meta+Print,Meta+Print,Capture Active Window\n"
                                 "FullScreenScreenShot=Shift+Print,Shift+Print,Capture Entire Desktop\n"
                                 "_launch=Print,Print,Spectacle\n"));
    ASSERT_EQ(ShortcutRule::readSystemKeys().desktop, "kde");
    constexpr quint16 print = 105;
    const KeyCombo shiftPrint(print, shift), superPrint(print, super),
        controlSuperPrint(print, control | super);
    KdeHotKeyBackend backend(QDBusConnection::sessionBus(), program);
    for (const KeyCombo& combo : {shiftPrint, superPrint, controlSuperPrint}) {
        const ShortcutRule::Verdict verdict = judged(combo, backend);
        EXPECT_EQ(verdict.take, combo)
            << combo.display().toStdString() << ": " << verdict.refusal.value_or("").toStdString();
    }

    // Given on the Shortcuts page to a binding of the application: taken into the settings.
    {
        QObject scope; // outlives the set: what it queued goes with it
        HotKeys hotKeys({{}, {}}, backend);
        AppSettings settings;
        settings.pasteOtherEnabled = false;
        settings.captureScreenKeys = KeyCombo(0, control | alt | super);
        takeDesktopChanges(hotKeys, settings, scope);
        hotKeys.apply(settings);
        ASSERT_TRUE(waitFor([&] {
            return holdersOf(DesktopHotKeys::qtKey(*settings.captureScreenKeys)) ==
                   QStringList{"vantrel-capture-screen.desktop"};
        }));
        const QDBusMessage set =
            call("setForeignShortcut", {KdeHotKeyBackend::actionId("capture-screen", "Capture Screen"),
                                        QVariant::fromValue(QList<int>{DesktopHotKeys::qtKey(shiftPrint)})});
        ASSERT_EQ(set.type(), QDBusMessage::ReplyMessage) << set.errorMessage().toStdString();
        EXPECT_TRUE(waitFor([&] { return settings.captureScreenKeys == shiftPrint; }))
            << events("hotkey-change-on-desktop-refused").value(0)["reason"].toString().toStdString();
        EXPECT_TRUE(events("hotkey-change-on-desktop-refused").isEmpty());
        ASSERT_TRUE(waitFor([&] {
            return holdersOf(DesktopHotKeys::qtKey(shiftPrint)) ==
                   QStringList{"vantrel-capture-screen.desktop"};
        }));
    }
    ASSERT_TRUE(waitFor([&] { return holdersOf(DesktopHotKeys::qtKey(shiftPrint)).isEmpty(); }));

    // Held by another shortcut of the service: refused with its name.
    const QStringList id = {"org.example.shooter", "screen", "Shooter", "Shoot the Screen"};
    call("doRegister", {id});
    const QDBusMessage set = call(
        "setShortcut", {id, QVariant::fromValue(QList<int>{DesktopHotKeys::qtKey(shiftPrint)}), uint(2 | 4)});
    ASSERT_EQ(set.type(), QDBusMessage::ReplyMessage) << set.errorMessage().toStdString();
    EXPECT_EQ(judged(shiftPrint, backend).refusal,
              "The desktop's shortcut \u201CShoot the Screen (Shooter)\u201D holds [[\u21E7PrintScreen]]. "
              "Change it in "
              "System Settings \u2192 Shortcuts, or choose other keys.");
    call("unRegister", {id});
}

// Its refusals are recorded in the event log of its own folders.
class KdeKeysWithoutTheService : public TempFolders {};

TEST_F(KdeKeysWithoutTheService, EveryRegistrationIsRefusedForTheMissingService) {
    // A bus without the service: nothing answers on a connection to nowhere.
    KdeHotKeyBackend backend(QDBusConnection("no such bus"), "/usr/bin/vantrel");
    EXPECT_EQ(asked(backend, selectionKeys), std::pair(HotKeyBackend::noService, QString()));
    HotKeys hotKeys({{}, {}}, backend);
    AppSettings settings;
    settings.pasteOtherEnabled = false;
    settings.captureSelectionKeys = selectionKeys;
    hotKeys.apply(settings);
    EXPECT_TRUE(waitFor([&] { return hotKeys.refusal(Capture::Mode::selection) == HotKeyBackend::noService; }));
}

class KdeKeysWithAServiceThatHangs : public TempFolders {};

// Registering the keys never waits for the service: the answers to every call are still held when
// apply() returns, and they decide the keys after.
TEST_F(KdeKeysWithAServiceThatHangs, RegisteringNeverWaitsForTheService) {
    ASSERT_TRUE(waitFor([] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered("org.kde.kglobalaccel"); }));
    // KDE's shortcut service, holding every call until told to answer; answered, setShortcut gives
    // the keys asked for.
    HeldBusObject service("org.kde.kglobalaccel", "/kglobalaccel");
    ASSERT_TRUE(service.start());
    KdeHotKeyBackend backend(QDBusConnection::sessionBus(), "/usr/bin/vantrel");
    HotKeys hotKeys({{}, {}}, backend);
    AppSettings settings;
    settings.pasteOtherEnabled = true;
    settings.pasteOtherKeys = pasteKeys;
    settings.captureSelectionKeys = selectionKeys;
    settings.captureWindowKeys = windowKeys;
    hotKeys.apply(settings);
    EXPECT_TRUE(hotKeys.refused().isEmpty());
    ASSERT_TRUE(waitFor([&] { return service.held().count("setShortcut") == 3; })) << service.held().join(", ").toStdString();
    service.answer([](const QDBusMessage& m) {
        return m.member() == "setShortcut" ? m.createReply(QVariantList{m.arguments().at(1)}) : m.createReply();
    });
    // Answered in time, every key is taken.
    ASSERT_TRUE(waitFor([&] { return service.held().isEmpty(); }));
    // A round trip through the bus after the answers, and the answers' work done.
    const QDBusMessage ping = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));
    ASSERT_EQ(ping.type(), QDBusMessage::ReplyMessage);
    QCoreApplication::processEvents();
    EXPECT_TRUE(hotKeys.refused().isEmpty());
    EXPECT_FALSE(hotKeys.pasteOtherRefused());
    EXPECT_NE(hotKeys.key(Capture::Mode::selection), nullptr);
    EXPECT_NE(hotKeys.key(Capture::Mode::window), nullptr);

    // Never answered: each key is listed as unanswered once its call runs out of time.
    settings.captureScreenKeys = KeyCombo(20, shift | super);
    hotKeys.apply(settings);
    ASSERT_TRUE(waitFor([&] { return hotKeys.refused().size() == 3 && hotKeys.pasteOtherRefused(); }));
    EXPECT_EQ(hotKeys.refusal(Capture::Mode::window), HotKeyBackend::noAnswer);
    EXPECT_EQ(hotKeys.pasteOtherRefusal(), HotKeyBackend::noAnswer);
}

// The setShortcut calls held by the service that give keys (not those that take keys off).
int keysAsked(const HeldBusObject& service, const KeyCombo& combo) {
    int n = 0;
    for (const QDBusMessage& m : service.heldCalls())
        if (m.member() == "setShortcut" && m.arguments().size() == 3 &&
            qdbus_cast<QList<int>>(m.arguments().at(1)) == QList<int>{DesktopHotKeys::qtKey(combo)})
            ++n;
    return n;
}

// A service silent for longer than a call may take (a busy compositor): a key it leaves unanswered
// is listed so, not refused, asked again after a wait, and at once when the service answers
// anything; taken when the service answers it.
TEST_F(KdeKeysWithAServiceThatHangs, AKeyLeftUnansweredIsAskedAgainUntilTaken) {
    ASSERT_TRUE(waitFor([] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered("org.kde.kglobalaccel"); }));
    // Every object of the service holds its calls: the components' too.
    HeldBusObject service("org.kde.kglobalaccel", "/");
    ASSERT_TRUE(service.start(QDBusConnection::SubPath));
    VirtualTime time;
    KdeHotKeyBackend backend(QDBusConnection::sessionBus(), "/usr/bin/vantrel");
    HotKeys hotKeys({{}, {}}, backend, time);
    AppSettings settings;
    settings.pasteOtherEnabled = true;
    settings.pasteOtherKeys = pasteKeys;
    settings.captureSelectionKeys = selectionKeys;
    hotKeys.apply(settings);
    ASSERT_TRUE(waitFor([&] { return hotKeys.refused().size() == 1 && hotKeys.pasteOtherRefused(); }));
    EXPECT_EQ(hotKeys.refusal(Capture::Mode::selection), HotKeyBackend::noAnswer);
    EXPECT_EQ(hotKeys.pasteOtherRefusal(), HotKeyBackend::noAnswer);
    EXPECT_EQ(keysAsked(service, selectionKeys), 1);
    EXPECT_EQ(keysAsked(service, pasteKeys), 1);

    // After the wait, both are asked again, and stay listed as unanswered meanwhile.
    time.advance(HotKeys::firstRetryMs);
    ASSERT_TRUE(waitFor([&] { return keysAsked(service, selectionKeys) == 2 && keysAsked(service, pasteKeys) == 2; }));
    EXPECT_EQ(hotKeys.refusal(Capture::Mode::selection), HotKeyBackend::noAnswer);
    EXPECT_TRUE(hotKeys.pasteOtherRefused());
    // The service answers the paste key in time: taken.
    const int pasteKey = DesktopHotKeys::qtKey(pasteKeys);
    service.answer([pasteKey](const QDBusMessage& m) -> std::optional<QDBusMessage> {
        if (m.member() != "setShortcut" || qdbus_cast<QList<int>>(m.arguments().value(1)) != QList<int>{pasteKey})
            return std::nullopt;
        return m.createReply(QVariantList{m.arguments().at(1)});
    });
    ASSERT_TRUE(waitFor([&] { return !hotKeys.pasteOtherRefused(); }));
    EXPECT_NE(hotKeys.otherKey(), nullptr);

    // The selection key's call runs out of time again; then the service answers a question of the
    // recorder: the key is asked again at once, without waiting.
    ASSERT_TRUE(waitFor([&] { return hotKeys.key(Capture::Mode::selection) == nullptr; }));
    EXPECT_EQ(hotKeys.refusal(Capture::Mode::selection), HotKeyBackend::noAnswer);
    backend.ask(windowKeys, {});
    ASSERT_TRUE(waitFor([&] { return service.holds("getGlobalShortcutsByKey"); }));
    service.answer([](const QDBusMessage& m) -> std::optional<QDBusMessage> {
        if (m.member() != "getGlobalShortcutsByKey") return std::nullopt;
        return m.createErrorReply("org.kde.kglobalaccel.NoSuchShortcut", "none");
    });
    ASSERT_TRUE(waitFor([&] { return keysAsked(service, selectionKeys) == 3; }));
    EXPECT_EQ(hotKeys.refusal(Capture::Mode::selection), HotKeyBackend::noAnswer);
    service.answer([](const QDBusMessage& m) -> std::optional<QDBusMessage> {
        if (m.member() != "setShortcut") return std::nullopt;
        return m.createReply(QVariantList{m.arguments().at(1)});
    });
    ASSERT_TRUE(waitFor([&] { return hotKeys.refused().isEmpty(); }));
    EXPECT_NE(hotKeys.key(Capture::Mode::selection), nullptr);
    EXPECT_EQ(events("hotkey-unanswered").size(), 2);
    EXPECT_TRUE(events("hotkey-refused").isEmpty());
}

// A shortcut service that answers every call with a value of another type than the call gives: the
// answer is a refusal for the service (the recorder's question: an unexpected answer), written to the
// system log, and never taken apart as the type it should have had.
TEST_F(KdeKeysWithAServiceThatHangs, AnswersOfAnotherTypeAreRefusalsNeverACrash) {
    qDBusRegisterMetaType<QList<QList<int>>>();
    ASSERT_TRUE(waitFor([] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered("org.kde.kglobalaccel"); }));
    QStringList logged;
    SystemLog::Scope log([&logged](SystemLog::Level, const QString& message) { logged << message; });
    const QVariantList wrongAnswers[] = {
        {},                                                        // nothing at all
        {QString("taken")},                                        // s
        {42},                                                      // i
        {QStringList{"a", "b"}},                                   // as
        {QVariant::fromValue(QList<QList<int>>{{1, 2}, {3}})},     // aai
        {QVariantList{QString("x"), 1}},                           // av
        {QVariantMap{{"keys", 1}}},                                // a{sv}
        {QVariant::fromValue(QList<int>{DesktopHotKeys::qtKey(selectionKeys)}), QString("more")}, // ais
    };
    for (const QVariantList& wrong : wrongAnswers) {
        HeldBusObject service("org.kde.kglobalaccel", "/");
        ASSERT_TRUE(service.start(QDBusConnection::SubPath));
        const auto answerAll = [&service, &wrong] {
            service.answer([&wrong](const QDBusMessage& m) { return m.createReply(wrong); });
        };
        KdeHotKeyBackend backend(QDBusConnection::sessionBus(), "/usr/bin/vantrel");

        // The recorder's question.
        auto asked = std::make_shared<std::optional<HotKeyBackend::Status>>();
        backend.ask(selectionKeys, [asked](HotKeyBackend::Status why, const QString&) { *asked = why; });
        ASSERT_TRUE(waitFor([&] { return service.holds("getGlobalShortcutsByKey"); }));
        answerAll();
        ASSERT_TRUE(waitFor([&] { return asked->has_value(); }));
        EXPECT_EQ(**asked, HotKeyBackend::unexpectedAnswer);

        // The keys registered at start.
        HotKeys hotKeys({{}, {}}, backend);
        AppSettings settings;
        settings.pasteOtherEnabled = true;
        settings.pasteOtherKeys = pasteKeys;
        settings.captureSelectionKeys = selectionKeys;
        hotKeys.apply(settings);
        ASSERT_TRUE(waitFor([&] { return service.held().count("setShortcut") == 2; })) << service.held().join(", ").toStdString();
        answerAll();
        ASSERT_TRUE(waitFor([&] { return hotKeys.refused().size() == 1 && hotKeys.pasteOtherRefused(); }));
        EXPECT_EQ(hotKeys.refusal(Capture::Mode::selection), HotKeyBackend::noService);
        EXPECT_EQ(hotKeys.pasteOtherRefusal(), HotKeyBackend::noService);
        // Taking the refused keys out is answered the same way.
        waitFor([&] { answerAll(); return service.held().isEmpty(); });
    }
    EXPECT_TRUE(logged.contains("Vantrel did not read the shortcut service's answer to setShortcut: it answered with "
                                "values of the types \"aai\" where \"ai\" belong."))
        << logged.join("\n").toStdString();
    EXPECT_TRUE(logged.contains("Vantrel did not read the shortcut service's answer to getGlobalShortcutsByKey: it "
                                "answered with values of the types \"as\" where \"a(ssssssaiai)\" belong."))
        << logged.join("\n").toStdString();
}

// ---------------------------------------------------------------------------------------------
// GNOME Shell's overview, which takes the keys that open it

// A stand-in for GNOME Shell on the private bus says its overview opened or closed, with the right
// types and others: only its word that it opened, of the right type, counts.
TEST(ShellOverviewWatch, OnlyTheShellsWordThatTheOverviewOpenedCounts) {
    QDBusConnection shell = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "shell stand-in");
    ASSERT_TRUE(shell.registerService("org.gnome.Shell"));
    int opened = 0;
    {
        ShellOverview overview([&opened] { ++opened; });
        const auto say = [&shell](const QVariantList& arguments) {
            QDBusMessage m = QDBusMessage::createSignal("/org/gnome/Shell", "org.freedesktop.DBus.Properties",
                                                        "PropertiesChanged");
            m.setArguments(arguments);
            return shell.send(m);
        };
        const QVariantList notOpened[] = {
            {"org.gnome.Shell", QVariantMap{{"OverviewActive", false}}, QStringList()},
            {"org.gnome.Shell", QVariantMap{{"OverviewActive", "true"}}, QStringList()},
            {"org.gnome.Shell", QVariantMap{{"OverviewActive", 1}}, QStringList()},
            {"org.gnome.Shell.Extensions", QVariantMap{{"OverviewActive", true}}, QStringList()},
            {"org.gnome.Shell", QStringList{"OverviewActive"}, QStringList()},
            {"org.gnome.Shell", QVariantMap{{"OverviewActive", true}}},
            {"org.gnome.Shell"},
            {},
        };
        for (const QVariantList& arguments : notOpened)
            ASSERT_TRUE(say(arguments));
        ASSERT_TRUE(say({"org.gnome.Shell", QVariantMap{{"OverviewActive", true}}, QStringList()}));
        EXPECT_TRUE(waitFor([&opened] { return opened > 0; }));
        // A round trip through the bus: every signal before it has come.
        QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                                          "org.freedesktop.DBus", "GetId"));
        QCoreApplication::processEvents();
        EXPECT_EQ(opened, 1);
    }
    // Gone: nothing more is heard.
    QDBusMessage m = QDBusMessage::createSignal("/org/gnome/Shell", "org.freedesktop.DBus.Properties", "PropertiesChanged");
    m.setArguments({"org.gnome.Shell", QVariantMap{{"OverviewActive", true}}, QStringList()});
    shell.send(m);
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                                      "org.freedesktop.DBus", "GetId"));
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, 1);
    shell.unregisterService("org.gnome.Shell");
    QDBusConnection::disconnectFromBus("shell stand-in");
}

} // namespace
