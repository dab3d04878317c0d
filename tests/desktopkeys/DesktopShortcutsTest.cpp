// The desktop's own screenshot keys. This program runs twice: with GSettings' keyfile backend in the
// private home and the installed GNOME schemas (DesktopKeys.*), and with no schemas to be found
// (DesktopKeysWithoutSchemas.*). GSettings reads its backend and schemas once per process, so the
// GNOME test writes its keyfile before anything asks.
#include "intake/DesktopShortcuts.h"

#include "PeakMemory.h"
#include "PlantedThings.h"
#include "PrivateDesktop.h"
#include "SparseFile.h"

#include "records/FlightRecorder.h"
#include "records/OutsideFile.h"

#include <QFile>
#include <QJsonObject>

#include <sys/stat.h>

#include <glib.h>

namespace {

using Capture = MacShortcuts::Capture;

constexpr quint64 shift = KeyCombo::shift, control = KeyCombo::control, alt = KeyCombo::option,
                  super = KeyCombo::command;
constexpr quint16 print = 105;

TEST(DesktopKeys, GnomeShellsKeysFromItsSettings) {
    // The keyfile backend keeps its file in GLib's configuration folder of this private home.
    const QString keyfile = QString::fromUtf8(g_get_user_config_dir()) + "/glib-2.0/settings/keyfile";
    ASSERT_TRUE(TestFiles::write(keyfile, "[org/gnome/shell/keybindings]\n"
                                          "screenshot=['<Shift><Super>3']\n"
                                          "show-screenshot-ui=['<Super><Shift>4', 'Print']\n"
                                          "show-screen-recording-ui=@as []\n"
                                          "screenshot-window=['<Alt>Print', '<Super>XF86Launch1']\n"));
    const std::optional<DesktopShortcuts::Keys> keys = DesktopShortcuts::gnome();
    ASSERT_TRUE(keys) << "the GNOME Shell schema (gnome-shell-common) is not installed";
    EXPECT_EQ(keys->source, "gnome");
    EXPECT_EQ(keys->map.at(Capture::screen), KeyCombo(20, shift | super));
    EXPECT_EQ(keys->map.at(Capture::selection), KeyCombo(21, shift | super));
    EXPECT_FALSE(keys->map.at(Capture::toolbar)); // turned off
    EXPECT_EQ(keys->held, (QList<KeyCombo>{KeyCombo(20, shift | super), KeyCombo(21, shift | super),
                                           KeyCombo(print, 0), KeyCombo(print, alt)}));
    // MacShortcuts reads the same, and words them.
    const MacShortcuts::Map map = MacShortcuts::read();
    EXPECT_EQ(map, keys->map);
    EXPECT_EQ(MacShortcuts::trio(map), QString::fromUtf8("[[⇧⌘3]] and [[⇧⌘4]]"));
    EXPECT_EQ(MacShortcuts::held(), keys->held);
    // The window key is named on the pages too.
    EXPECT_EQ(keys->window, KeyCombo(print, alt));
    EXPECT_EQ(MacShortcuts::readWithWindow().window, keys->window);
}

TEST(DesktopKeysWithoutSchemas, TheStockPrintScreenSet) {
    EXPECT_FALSE(DesktopShortcuts::gnome());
    const DesktopShortcuts::Keys keys = DesktopShortcuts::read();
    EXPECT_EQ(keys.source, "stock");
    EXPECT_EQ(keys.map.at(Capture::screen), KeyCombo(print, shift));
    EXPECT_EQ(keys.map.at(Capture::selection), KeyCombo(print, 0));
    EXPECT_EQ(keys.map.at(Capture::toolbar), KeyCombo(15, control | alt | shift));
    EXPECT_TRUE(keys.held.contains(KeyCombo(print, alt)));
    EXPECT_EQ(keys.window, KeyCombo(print, alt));
    EXPECT_EQ(MacShortcuts::read(), keys.map);
}

TEST(DesktopKeys, AcceleratorsAndKeySequences) {
    const struct {
        const char* gtk;
        std::optional<KeyCombo> combo;
    } gtk[] = {
        {"Print", KeyCombo(print, 0)},
        {"<Shift>Print", KeyCombo(print, shift)},
        {"<Ctrl><Shift><Alt>R", KeyCombo(15, control | shift | alt)},
        {"<Primary>r", KeyCombo(15, control)},
        {"<Super>space", KeyCombo(49, super)},
        {"<Mod4>F5", KeyCombo(96, super)},
        {"<Control>bracketleft", KeyCombo(33, control)},
        {"<Hyper>Print", std::nullopt},       // a modifier without a place here
        {"<Super>XF86Launch1", std::nullopt}, // a key without a place on the US layout
        {"<Shift", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : gtk)
        EXPECT_EQ(DesktopShortcuts::fromGtk(c.gtk), c.combo) << c.gtk;

    const struct {
        const char* kde;
        std::optional<KeyCombo> combo;
    } kde[] = {
        {"Print", KeyCombo(print, 0)},
        {"Meta+Shift+Print", KeyCombo(print, super | shift)},
        {"Meta+Ctrl+Print", KeyCombo(print, super | control)},
        {"Ctrl+Alt+R", KeyCombo(15, control | alt)},
        {"Meta+Shift+S", KeyCombo(1, super | shift)},
        {"none", std::nullopt},
        {"Meta+#", std::nullopt}, // a shifted symbol has no key of its own
        {"Ctrl+A, Ctrl+B", std::nullopt},
    };
    for (const auto& c : kde)
        EXPECT_EQ(DesktopShortcuts::fromKde(c.kde), c.combo) << c.kde;
}

// Another program may write anything into the desktop's settings: a text longer than any shortcut is
// none, however it begins, and one within the bound is read whole (its speed: bench/desktop_shortcuts).
TEST(DesktopKeys, TextsLongerThanAnyShortcutAreNone) {
    const QString shiftFour = QString("<Shift>").repeated(35) + "<Super>4"; // 253 characters
    ASSERT_LE(shiftFour.size(), DesktopShortcuts::longestShortcut);
    EXPECT_EQ(DesktopShortcuts::fromGtk(shiftFour), KeyCombo(21, shift | super));
    EXPECT_EQ(DesktopShortcuts::fromGtk(QString(" ").repeated(250) + "<Shift>Print"), std::nullopt);
    for (const qsizetype size : {qsizetype(257), qsizetype(500 * 1024), qsizetype(1024 * 1024)}) {
        EXPECT_EQ(DesktopShortcuts::fromGtk(QString("<Shift>").repeated(size / 7 + 1) + "1"), std::nullopt) << size;
        EXPECT_EQ(DesktopShortcuts::fromGtk("<Shift>" + QString("x").repeated(size)), std::nullopt) << size;
        EXPECT_EQ(DesktopShortcuts::fromKde(QString("Shift+").repeated(size / 6 + 1) + "1"), std::nullopt) << size;
    }
}

TEST(DesktopKeys, SpectaclesGlobalShortcutsInBothPlasmaForms) {
    // Plasma 5 (Debian 12): "current,default,description", several keys separated by tabs.
    const QByteArray plasma5 =
        "[kwin]\n"
        "Window Close=Alt+F4,Alt+F4,Close Window\n"
        "\n"
        "[org.kde.spectacle.desktop]\n"
        "ActiveWindowScreenShot=Meta+Print,Meta+Print,Capture Active Window\n"
        "CurrentMonitorScreenShot=,,Capture Current Monitor\n"
        "FullScreenScreenShot=Meta+Shift+3\\tShift+Print,Shift+Print,Capture Entire Desktop\n"
        "RectangularRegionScreenShot=none,Meta+Shift+Print,Capture Rectangular Region\n"
        "_k_friendly_name=Spectacle\n"
        "_launch=Print,Print,Spectacle\n";
    const DesktopShortcuts::Keys five = DesktopShortcuts::kde(plasma5);
    EXPECT_EQ(five.source, "kde");
    EXPECT_EQ(five.map.at(Capture::screen), KeyCombo(20, super | shift));
    EXPECT_FALSE(five.map.at(Capture::selection));
    EXPECT_EQ(five.map.at(Capture::toolbar), KeyCombo(print, 0));
    EXPECT_TRUE(five.held.contains(KeyCombo(print, shift)));
    EXPECT_TRUE(five.held.contains(KeyCombo(print, super)));
    EXPECT_TRUE(five.held.contains(KeyCombo(print, super | control))); // a default the file leaves out
    EXPECT_EQ(five.window, KeyCombo(print, super));

    // Plasma 6: the current keys alone, in a nested group.
    const QByteArray plasma6 = "[services][org.kde.spectacle.desktop]\n"
                               "RecordScreen=Ctrl+Alt+R\n"
                               "RectangularRegionScreenShot=Print\n"
                               "_launch=none\n";
    const DesktopShortcuts::Keys six = DesktopShortcuts::kde(plasma6);
    EXPECT_EQ(six.map.at(Capture::screen), KeyCombo(print, shift)); // Spectacle's default
    EXPECT_EQ(six.map.at(Capture::selection), KeyCombo(print, 0));
    EXPECT_FALSE(six.map.at(Capture::toolbar));
    EXPECT_TRUE(six.held.contains(KeyCombo(15, control | alt)));

    // No file at all: Spectacle's defaults.
    const DesktopShortcuts::Keys none = DesktopShortcuts::kde({});
    EXPECT_EQ(none.map.at(Capture::toolbar), KeyCombo(print, 0));
    EXPECT_EQ(none.map.at(Capture::selection), KeyCombo(print, super | shift));
}

// Spectacle's defaults for what the file leaves out are the desktop's keys only where Spectacle is
// installed; keys the file names are held either way (which of them KDE's shortcut service holds
// decides the recorder's verdict). The keys named on the pages stay Spectacle's.
TEST(DesktopKeys, SpectaclesDefaultsAreHeldOnlyWhereSpectacleIs) {
    const QByteArray file = "[org.kde.spectacle.desktop]\n"
                            "FullScreenScreenShot=Meta+Shift+3,Shift+Print,Capture Entire Desktop\n";
    const DesktopShortcuts::Keys installed = DesktopShortcuts::kde(file, true);
    const DesktopShortcuts::Keys absent = DesktopShortcuts::kde(file, false);
    EXPECT_EQ(absent.held, QList<KeyCombo>{KeyCombo(20, super | shift)});
    for (const KeyCombo& stock : {KeyCombo(print, 0), KeyCombo(print, super | shift), KeyCombo(print, super)})
        EXPECT_TRUE(installed.held.contains(stock)) << stock.display().toStdString();
    EXPECT_EQ(absent.map, installed.map);
    EXPECT_EQ(absent.window, KeyCombo(print, super));
    EXPECT_TRUE(DesktopShortcuts::kde({}, false).held.isEmpty());
}

class KdeSession : public PrivateDesktop {
protected:
    void SetUp() override {
        PrivateDesktop::SetUp();
        m_desktop = qgetenv("XDG_CURRENT_DESKTOP");
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
    }
    void TearDown() override {
        qputenv("XDG_CURRENT_DESKTOP", m_desktop);
        PrivateDesktop::TearDown();
    }
    QByteArray m_desktop;
};

TEST_F(KdeSession, ReadsTheGlobalShortcutsFile) {
    ASSERT_TRUE(TestFiles::write(config() + "/kglobalshortcutsrc",
                                 "[org.kde.spectacle.desktop]\n_launch=Meta+Shift+5,Print,Spectacle\n"));
    const DesktopShortcuts::Keys keys = DesktopShortcuts::read();
    EXPECT_EQ(keys.source, "kde");
    EXPECT_EQ(keys.map.at(Capture::toolbar), KeyCombo(23, super | shift));
}

} // namespace

namespace {

// Without Spectacle on the search path, nothing holds its stock keys; installed, they are held.
TEST_F(KdeSession, SpectaclesStockKeysAreHeldWhenItIsInstalled) {
    EXPECT_TRUE(DesktopShortcuts::read().held.isEmpty());
    install("spectacle");
    EXPECT_TRUE(DesktopShortcuts::read().held.contains(KeyCombo(print, shift)));
}

// The shortcuts file is read as a regular file within its bound, never waited on: a FIFO or a file
// past the bound counts as no file (Spectacle's defaults), the latter said once in the event log
// however often the keys are read, and taking no memory. A file that changes is read again.
TEST_F(KdeSession, TheGlobalShortcutsFileIsReadWithinItsBoundWithoutWaiting) {
    install("spectacle");
    const QString file = config() + "/kglobalshortcutsrc";
    const QByteArray launch = "\n[org.kde.spectacle.desktop]\n_launch=Meta+Shift+5,Print,Spectacle\n";
    const std::optional<KeyCombo> stock = KeyCombo(print, 0), given = KeyCombo(23, super | shift);

    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    std::optional<KeyCombo> read;
    EXPECT_TRUE(
        endsWithoutWaiting([&] { read = DesktopShortcuts::read().map.at(Capture::toolbar); }, {file}));
    EXPECT_EQ(read, stock);
    ASSERT_TRUE(QFile::remove(file));

    ASSERT_TRUE(SparseFile::make(file, qint64(1) << 30, launch));
    PeakMemory::reset();
    const long before = PeakMemory::peakKiB();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(DesktopShortcuts::read().map.at(Capture::toolbar), stock);
    const long grown = PeakMemory::peakKiB() - before;
    EXPECT_LT(grown, 16 * 1024) << "peak memory grew by " << grown << " KiB";
    const QList<QJsonObject> said = events("outside-file-too-large");
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0]["bound"].toString(), QString::number(OutsideFile::settingsBound));
    ASSERT_TRUE(QFile::remove(file));

    ASSERT_TRUE(TestFiles::write(file, launch));
    EXPECT_EQ(DesktopShortcuts::read().map.at(Capture::toolbar), given);
    ASSERT_TRUE(TestFiles::write(file, "[org.kde.spectacle.desktop]\n_launch=none,Print,Spectacle\n"));
    EXPECT_EQ(DesktopShortcuts::read().map.at(Capture::toolbar), std::nullopt);
}

} // namespace
