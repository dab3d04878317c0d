/*
 * Checks switching the login item on and off, first against a fake service and then against a real
 * autostart entry in a scratch folder. With the fake, a test presets the raw state, calls
 * LoginItem::set or LoginItem::status, and reads the call counters and the event log. With
 * AutostartLoginService, the same functions write, judge and remove a desktop entry, which GLib's
 * own parsers read back, so the quoting is not judged by the code that made it. A change that
 * succeeds leaves one "login-item" event, while a call with nothing to do or one that throws
 * leaves none.
 */
#include "TestEnv.h"

#include "FakeLoginService.h"
#include "records/FlightRecorder.h"
#include "records/LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <glib.h>

namespace {

using Raw = LoginService::RawStatus;

class LoginItemTest : public TempFolders {};

// What a GLib-based desktop (gnome-session, GDesktopAppInfo) runs for an autostart entry: the Exec
// string as GKeyFile reads it, "%%" turned into "%", then split by g_shell_parse_argv.
QStringList argvAsGLibRunsIt(const QString& entryPath) {
    // The key file is freed at the end on both paths. If the entry cannot be loaded or split, the
    // list stays empty, which differs from the one-element lists the tests expect, so the
    // comparison fails instead of crashing.
    GKeyFile* file = g_key_file_new();
    QStringList result;
    GError* error = nullptr;
    if (g_key_file_load_from_file(file, QFile::encodeName(entryPath).constData(), G_KEY_FILE_NONE, &error)) {
        // This undoes the key file's own escapes, the outer of two layers: a stored "\\$" comes
        // back as "\$". A missing key gives null, which becomes an empty string that
        // g_shell_parse_argv rejects.
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        QString expanded = QString::fromUtf8(exec);
        g_free(exec);
        expanded.replace("%%", "%");
        gint argc = 0;
        gchar** argv = nullptr;
        if (g_shell_parse_argv(expanded.toUtf8().constData(), &argc, &argv, nullptr)) {
            for (int i = 0; i < argc; ++i) result << QString::fromUtf8(argv[i]);
            g_strfreev(argv);
        }
    } else {
        g_error_free(error);
    }
    g_key_file_free(file);
    return result;
}

} // namespace

// --- The decisions of set(), against the double --------------------------------------------------

struct SetCase {
    Raw before;
    bool wanted;
    int registrations;
    int unregistrations;
};

// WithParamInterface adds just the parameter: TempFolders already brings the test base class, and
// TestWithParam would bring a second one.
class LoginItemSet : public TempFolders, public ::testing::WithParamInterface<SetCase> {};

TEST_P(LoginItemSet, AsksTheSystemOnlyWhenSomethingChanges) {
    const SetCase c = GetParam();
    FakeLoginService service;
    service.raw = c.before;
    LoginItem::set(c.wanted, service);
    EXPECT_EQ(service.registrations, c.registrations);
    EXPECT_EQ(service.unregistrations, c.unregistrations);
    const auto recorded = events("login-item");
    if (c.registrations + c.unregistrations == 0) {
        EXPECT_TRUE(recorded.isEmpty());
    } else {
        ASSERT_EQ(recorded.size(), 1);
        // The event holds the flag as text. A JSON boolean would make toString() return an empty
        // string and fail here.
        EXPECT_EQ(recorded[0]["enabled"].toString(), c.wanted ? "true" : "false");
    }
}

// Two pairs need no call: Enabled when on is wanted and NotRegistered when off is wanted.
// RequiresApproval and NotFound count as neither, so both directions act: wanting on registers
// again, and wanting off unregisters what is there.
INSTANTIATE_TEST_SUITE_P(States, LoginItemSet, ::testing::Values(
    SetCase {Raw::Enabled, true, 0, 0},
    SetCase {Raw::NotRegistered, true, 1, 0},
    SetCase {Raw::RequiresApproval, true, 1, 0},
    SetCase {Raw::NotFound, true, 1, 0},
    SetCase {Raw::NotRegistered, false, 0, 0},
    SetCase {Raw::Enabled, false, 0, 1},
    SetCase {Raw::RequiresApproval, false, 0, 1},
    SetCase {Raw::NotFound, false, 0, 1}));

TEST_F(LoginItemTest, StatusMapsTheRawStates) {
    FakeLoginService service;
    const std::pair<Raw, LoginItem::Status> table[] = {
        {Raw::Enabled, LoginItem::Status::Enabled},
        {Raw::NotRegistered, LoginItem::Status::Disabled},
        {Raw::NotFound, LoginItem::Status::Disabled},
        {Raw::RequiresApproval, LoginItem::Status::BlockedBySystem},
    };
    for (const auto& [raw, status] : table) {
        service.raw = raw;
        EXPECT_EQ(LoginItem::status(service), status);
        EXPECT_EQ(LoginItem::isOn(LoginItem::status(service)), status == LoginItem::Status::Enabled);
    }
}

TEST_F(LoginItemTest, RegisteringAgainMayStillWaitForApproval) {
    FakeLoginService service;
    service.raw = Raw::RequiresApproval;
    service.afterRegister = Raw::RequiresApproval;
    LoginItem::set(true, service);
    // A registration that still waits for approval is no error: set returns normally, and the
    // caller learns of the wait from status().
    EXPECT_EQ(service.registrations, 1);
    EXPECT_EQ(LoginItem::status(service), LoginItem::Status::BlockedBySystem);
}

TEST_F(LoginItemTest, RefusalPassesTheErrorOnAndRecordsNothing) {
    FakeLoginService service;
    service.refusal = CoreError("Operation not permitted", CoreError::Domain::Posix, EPERM);
    try {
        LoginItem::set(true, service);
        // Reached only when set returns without throwing. FAIL ends the test by returning, so the
        // catch below does not see it.
        FAIL() << "no error";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.sentence(), "Operation not permitted");
        EXPECT_EQ(e.code(), EPERM);
    }
    EXPECT_TRUE(events("login-item").isEmpty());
}

// --- The XDG autostart entry ---------------------------------------------------------------------

TEST_F(LoginItemTest, OnAndOffThroughTheAutostartEntry) {
    // Neither the autostart folder nor the program is made here, so registering has to create the
    // folder, and Enabled is judged from the entry without the program having to exist.
    const QString entry = scratch() + "/autostart/vantrel.desktop";
    AutostartLoginService service(scratch() + "/bin/vantrel", entry);
    EXPECT_EQ(LoginItem::status(service), LoginItem::Status::Disabled);

    LoginItem::set(true, service);
    EXPECT_EQ(LoginItem::status(service), LoginItem::Status::Enabled);
    EXPECT_EQ(TestFiles::mode(entry), 0600);
    EXPECT_EQ(argvAsGLibRunsIt(entry), QStringList {scratch() + "/bin/vantrel"});
    const QByteArray text = TestFiles::read(entry);
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\nType=Application\nName=Vantrel\n")) << text.constData();
    EXPECT_EQ(QDir(scratch() + "/autostart").entryList(QDir::Files | QDir::Hidden), QStringList {"vantrel.desktop"});

    LoginItem::set(true, service);   // nothing to do
    LoginItem::set(false, service);
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_EQ(LoginItem::status(service), LoginItem::Status::Disabled);
    LoginItem::set(false, service);  // nothing to do

    const auto recorded = events("login-item");
    ASSERT_EQ(recorded.size(), 2);
    EXPECT_EQ(recorded[0]["enabled"].toString(), "true");
    EXPECT_EQ(recorded[1]["enabled"].toString(), "false");
}

TEST_F(LoginItemTest, ExecQuotingSurvivesARoundTrip) {
    // The names strain different layers: quotes, "$" and backticks matter to the shell split, "%"
    // to the entry's field codes, and tabs, line breaks and backslashes to the key file's escapes
    // as well.
    const QStringList folders = {
        "plain",
        "My Apps",
        "it's \"quoted\"",
        "$HOME and `date`",
        "100% done %u",
        "back\\slash\\\\double",
        "tab\there",
        "new\nline",
        "semi;colon&(x)|y<z>*?#~",
        "ünïcödé 名前",
    };
    for (const QString& folder : folders) {
        const QString program = scratch() + "/" + folder + "/vantrel";
        const QString entry = scratch() + "/autostart/vantrel.desktop";
        // The entry path is the same in each round, so registerService has to replace the previous
        // entry, or GLib would read the previous program.
        AutostartLoginService service(program, entry);
        service.registerService();
        EXPECT_EQ(argvAsGLibRunsIt(entry), QStringList {program}) << folder.toStdString();
        EXPECT_EQ(service.status(), Raw::Enabled) << folder.toStdString();
        EXPECT_EQ(AutostartLoginService::programOf(AutostartLoginService::execLine(program)), program);
        EXPECT_FALSE(TestFiles::read(entry).contains("\n\n")) << "a raw line break in the entry";
    }
    EXPECT_EQ(AutostartLoginService::execLine("/usr/bin/vantrel"), "/usr/bin/vantrel");
    // The space calls for double quotes, inside which "$" becomes "\$"; the key file then needs
    // the backslash doubled, so the stored text has "\\$v". Reading goes the other way: GKeyFile
    // gives "\$v" and the split gives "$v".
    EXPECT_EQ(AutostartLoginService::execLine("/opt/a b/$v"), "\"/opt/a b/\\\\$v\"");
}

TEST_F(LoginItemTest, ExistingEntriesAreReadAsTheDesktopWould) {
    const QString program = scratch() + "/bin/vantrel";
    const QString entry = scratch() + "/autostart/vantrel.desktop";
    // Two rows below append a line to this text, so it has to end with a line break and still be
    // inside the "[Desktop Entry]" group.
    const QByteArray ours = AutostartLoginService::entryText(program);
    // NotRegistered stands for no entry or one that is switched off. NotFound stands for something
    // at the path that does not start this program. Extra arguments after the program do not
    // matter.
    const struct {
        const char* what;
        std::optional<QByteArray> text;
        Raw expected;
    } table[] = {
        {"no entry", std::nullopt, Raw::NotRegistered},
        {"ours", ours, Raw::Enabled},
        {"ours by hand with an argument",
         "# made by hand\n[Desktop Entry]\nName=V\nExec=" + program.toUtf8() + " --quiet\nType=Application\n",
         Raw::Enabled},
        {"another program", AutostartLoginService::entryText("/usr/bin/other"), Raw::NotFound},
        {"hidden", ours + "Hidden=true\n", Raw::NotRegistered},
        {"switched off", ours + "X-GNOME-Autostart-enabled=false\n", Raw::NotRegistered},
        {"not an entry", "garbage\x01\x02", Raw::NotFound},
        {"Exec in another group", "[Desktop Entry]\nName=V\n[Desktop Action x]\nExec=" + program.toUtf8() + "\n",
         Raw::NotFound},
        {"unterminated quote", "[Desktop Entry]\nExec=\"" + program.toUtf8() + "\n", Raw::NotFound},
    };
    for (const auto& row : table) {
        QFile::remove(entry);
        QDir().mkpath(scratch() + "/autostart");
        if (row.text) {
            ASSERT_TRUE(TestFiles::write(entry, *row.text));
        }
        AutostartLoginService service(program, entry);
        EXPECT_EQ(service.status(), row.expected) << row.what;
    }
}

TEST_F(LoginItemTest, StaleEntryReadsOffAndIsReplacedOrRemoved) {
    const QString entry = scratch() + "/autostart/vantrel.desktop";
    QDir().mkpath(scratch() + "/autostart");
    ASSERT_TRUE(TestFiles::write(entry, AutostartLoginService::entryText("/old/place/vantrel")));
    AutostartLoginService service(scratch() + "/bin/vantrel", entry);
    EXPECT_EQ(LoginItem::status(service), LoginItem::Status::Disabled);
    // The status is off already, yet set(false) still acts, because the raw state is NotFound and
    // not NotRegistered; otherwise the stale entry would stay.
    LoginItem::set(false, service);
    EXPECT_FALSE(QFileInfo::exists(entry));

    ASSERT_TRUE(TestFiles::write(entry, AutostartLoginService::entryText("/old/place/vantrel")));
    LoginItem::set(true, service);
    EXPECT_EQ(argvAsGLibRunsIt(entry), QStringList {scratch() + "/bin/vantrel"});
}

TEST_F(LoginItemTest, FailuresAreThrownAndNothingIsRecorded) {
    // The autostart folder cannot be made: a file stands where a folder of its path should be.
    ASSERT_TRUE(TestFiles::write(scratch() + "/file", "x"));
    AutostartLoginService blocked(scratch() + "/bin/vantrel", scratch() + "/file/autostart/vantrel.desktop");
    EXPECT_THROW(LoginItem::set(true, blocked), CoreError);

    // The entry's name is taken by a folder with something in it: it cannot be removed.
    const QString entry = scratch() + "/autostart/vantrel.desktop";
    QDir().mkpath(entry + "/inside");
    AutostartLoginService folder(scratch() + "/bin/vantrel", entry);
    // NotFound matters here: with NotRegistered, set(false) would return with nothing to do, and
    // the folder that blocks the entry would go unreported.
    EXPECT_EQ(folder.status(), Raw::NotFound);
    EXPECT_THROW(LoginItem::set(false, folder), CoreError);
    EXPECT_THROW(LoginItem::set(true, folder), CoreError);

    EXPECT_TRUE(events("login-item").isEmpty());
}

TEST_F(LoginItemTest, DefaultsAreTheRunningExecutableAndTheXdgAutostartFolder) {
    // Nothing is registered through this service, since its default entry lies outside the scratch
    // folder; the test just reads its paths.
    AutostartLoginService service;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    EXPECT_TRUE(config.startsWith(QDir::homePath()));   // the test main's private home
    EXPECT_EQ(service.entryPath(), config + "/autostart/vantrel.desktop");
    EXPECT_EQ(service.executable(), QCoreApplication::applicationFilePath());
    EXPECT_EQ(LoginItem::systemSettingsURL(), QUrl::fromLocalFile(config + "/autostart"));
}
