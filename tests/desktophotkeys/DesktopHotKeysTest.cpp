// Global shortcuts through the desktops' own shortcut services, as in a Wayland session: GNOME's
// custom keybindings through GSettings (its keyfile backend in the private home, with the installed
// schemas), and KDE's real kglobalaccel daemon on this program's private session bus and virtual X
// display, where a key pressed through XTest runs what the shortcut names. Run under with-xvfb and
// dbus-run-session with a bus that starts no service.
#include "FakeHotKeyBackend.h"
#include "TestEnv.h"

#include "model/HotKeys.h"
#include "platform/DesktopHotKeys.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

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

// A stand-in for the application: writes its arguments, one a line, into `record`.
QString standIn(const QString& folder, const QString& record) {
    const QString path = folder + "/vantrel stand-in";
    TestFiles::write(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + record.toUtf8() + "'\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

TEST(DesktopHotKeysWords, CommandLinesAndKeyNames) {
    EXPECT_EQ(DesktopHotKeys::commandLine("/usr/bin/vantrel", {"--capture", "selection"}),
              "/usr/bin/vantrel --capture selection");
    EXPECT_EQ(DesktopHotKeys::commandLine("/home/ann/my apps/vantrel", {"--paste-other"}),
              "'/home/ann/my apps/vantrel' --paste-other");
    EXPECT_EQ(DesktopHotKeys::commandLine("/home/ann's/vantrel", {}), std::nullopt);
    EXPECT_EQ(DesktopHotKeys::commandLine("/a/vantrel", {"x\ny"}), std::nullopt);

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
    static QString listed() { return stored("org/gnome/settings-daemon/plugins/media-keys", "custom-keybindings"); }

    // Runs a command line as GNOME's settings daemon does (GLib's shell-like split, no shell).
    void run(const QString& commandLine) {
        gchar** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(commandLine.toUtf8().constData(), nullptr, &argv, nullptr));
        QStringList arguments;
        for (gchar** a = argv + 1; *a; ++a)
            arguments << QString::fromUtf8(*a);
        const QString executable = QString::fromUtf8(argv[0]);
        g_strfreev(argv);
        QProcess process;
        process.start(executable, arguments);
        ASSERT_TRUE(process.waitForFinished(generousMs));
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
    EXPECT_EQ(stored(group(path), "name"), "'Capture Selection'");
    const QString command = stored(group(path), "command");
    GVariant* value = g_variant_parse(G_VARIANT_TYPE_STRING, command.toUtf8().constData(), nullptr, nullptr, nullptr);
    ASSERT_NE(value, nullptr) << command.toStdString();
    const QString line = QString::fromUtf8(g_variant_get_string(value, nullptr));
    g_variant_unref(value);

    // What GNOME runs for the key is the application with the switch of the key.
    run(line);
    EXPECT_EQ(TestFiles::read(record), "--capture\nselection\n");

    // Its own keys are not free for it, and nothing else changed meanwhile.
    EXPECT_EQ(backend.available(selectionKeys), HotKeyBackend::heldHere);
    EXPECT_EQ(backend.available(windowKeys), HotKeyBackend::accepted);

    backend.unregisterHotKey(*registration.ref);
    EXPECT_FALSE(listed().contains(path)) << listed().toStdString();
    EXPECT_EQ(stored(group(path), "binding"), "");
    EXPECT_EQ(backend.available(selectionKeys), HotKeyBackend::accepted);
}

TEST_F(GnomeKeys, KeysOfOtherShortcutsOfTheDesktopAreRefusedAsTheDesktops) {
    // Another custom shortcut, and one of the window manager's own keybindings.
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

// Turning a key off, and quitting, take out what the application put in; what a run that ended
// without its steps left behind goes at the next registration.
TEST_F(GnomeKeys, KeysOffAndQuittingRemoveWhatTheApplicationAdded) {
    const QString leftover = GnomeHotKeyBackend::pathOf("capture-window");
    ASSERT_TRUE(TestFiles::write(keyfile(), "[org/gnome/settings-daemon/plugins/media-keys]\n"
                                            "custom-keybindings=['" + leftover.toUtf8() + "']\n"
                                            "[" + group(leftover).toUtf8() + "]\n"
                                            "name='Capture Window'\ncommand='vantrel --capture window'\n"
                                            "binding='<Super><Shift>2'\n"));
    ASSERT_TRUE(waitFor([&] {
        g_main_context_iteration(nullptr, FALSE);
        return listed().contains(leftover) &&
               GnomeHotKeyBackend(QString()).available(windowKeys) == HotKeyBackend::accepted;
    }));
    auto backend = std::make_unique<GnomeHotKeyBackend>(program);
    {
        HotKeys hotKeys({{}, {}}, *backend);
        AppSettings settings;
        settings.pasteOtherEnabled = true;
        settings.pasteOtherKeys = pasteKeys;
        settings.captureSelectionKeys = selectionKeys;
        hotKeys.apply(settings);
        EXPECT_FALSE(listed().contains(leftover)) << listed().toStdString();
        EXPECT_TRUE(listed().contains(GnomeHotKeyBackend::pathOf("capture-selection")));
        EXPECT_TRUE(listed().contains(GnomeHotKeyBackend::pathOf("paste-other")));

        settings.captureSelectionKeys.reset(); // the key turned off
        hotKeys.apply(settings);
        EXPECT_FALSE(listed().contains(GnomeHotKeyBackend::pathOf("capture-selection"))) << listed().toStdString();
        EXPECT_TRUE(listed().contains(GnomeHotKeyBackend::pathOf("paste-other")));
    } // quitting: the model's set goes
    const QStringList empty = {"[]", "@as []"};
    EXPECT_TRUE(empty.contains(listed())) << listed().toStdString();
    backend.reset();
    EXPECT_TRUE(empty.contains(listed())) << listed().toStdString();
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

TEST_F(KdeKeys, AShortcutIsACommandShortcutThatRunsItsSwitchWhenPressed) {
    Keyboard keyboard;
    ASSERT_TRUE(keyboard.ok());
    KdeHotKeyBackend backend(QDBusConnection::sessionBus(), program);
    EXPECT_EQ(backend.available(selectionKeys), HotKeyBackend::accepted);
    const HotKeyBackend::Registration registration =
        backend.registerHotKey(selectionKeys, {}, HotKeys::launch(Capture::Mode::selection));
    ASSERT_EQ(registration.status, HotKeyBackend::accepted);
    const QString entry = KdeHotKeyBackend::entryFolder() + "/vantrel-capture-selection.desktop";
    EXPECT_TRUE(TestFiles::read(entry).contains("\nExec='" + program.toUtf8() + "' --capture selection\n"))
        << TestFiles::read(entry).toStdString();
    EXPECT_EQ(backend.available(selectionKeys), HotKeyBackend::heldHere);

    // The key pressed anywhere: the service runs the application with the switch.
    constexpr quint32 xkShiftL = 0xffe1, xkSuperL = 0xffeb, xk1 = 0x31;
    keyboard.chord({xkShiftL, xkSuperL, xk1});
    ASSERT_TRUE(waitFor([&] { return TestFiles::read(record) == "--capture\nselection\n"; }))
        << TestFiles::read(record).toStdString();

    // Off: the key is free again and the entry is gone.
    backend.unregisterHotKey(*registration.ref);
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_EQ(backend.available(selectionKeys), HotKeyBackend::accepted);
    KdeHotKeyBackend other(QDBusConnection::sessionBus(), program);
    EXPECT_EQ(other.available(selectionKeys), HotKeyBackend::accepted);
}

TEST_F(KdeKeys, AKeyAnotherShortcutHoldsIsRefusedAsTheDesktops) {
    const QStringList id = {"org.example.other", "action", "Other", "Other Action"};
    call("doRegister", {id});
    const QDBusMessage set = call("setShortcut", {id, QVariant::fromValue(QList<int>{DesktopHotKeys::qtKey(windowKeys)}),
                                                  uint(2 | 4)});
    ASSERT_EQ(set.type(), QDBusMessage::ReplyMessage) << set.errorMessage().toStdString();

    KdeHotKeyBackend backend(QDBusConnection::sessionBus(), program);
    EXPECT_EQ(backend.available(windowKeys), HotKeyBackend::heldByDesktop);
    EXPECT_EQ(backend.registerHotKey(windowKeys, {}, HotKeys::launch(Capture::Mode::window)).status,
              HotKeyBackend::heldByDesktop);
    EXPECT_FALSE(QFile::exists(KdeHotKeyBackend::entryFolder() + "/vantrel-capture-window.desktop"));
    call("unRegister", {id});

    // Quitting: every key the set held goes with it.
    {
        HotKeys hotKeys({{}, {}}, backend);
        AppSettings settings;
        settings.pasteOtherEnabled = false;
        settings.captureScreenKeys = KeyCombo(20, shift | super);
        hotKeys.apply(settings);
        ASSERT_NE(hotKeys.key(Capture::Mode::screen), nullptr);
        EXPECT_TRUE(QFile::exists(KdeHotKeyBackend::entryFolder() + "/vantrel-capture-screen.desktop"));
    }
    EXPECT_FALSE(QFile::exists(KdeHotKeyBackend::entryFolder() + "/vantrel-capture-screen.desktop"));
    EXPECT_EQ(backend.available(KeyCombo(20, shift | super)), HotKeyBackend::accepted);
}

TEST(KdeKeysWithoutTheService, EveryRegistrationIsRefusedForTheMissingService) {
    // A bus without the service: nothing answers on a connection to nowhere.
    KdeHotKeyBackend backend(QDBusConnection("no such bus"), "/usr/bin/vantrel");
    EXPECT_EQ(backend.available(selectionKeys), HotKeyBackend::noService);
    EXPECT_EQ(backend.registerHotKey(selectionKeys, {}, HotKeys::launch(Capture::Mode::selection)).status,
              HotKeyBackend::noService);
}

} // namespace
