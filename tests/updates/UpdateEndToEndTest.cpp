// The whole update on loopback: release bundles made from this build by scripts/package, signed by
// scripts/release with keys made here, served by a local HTTPS server whose certificate is made
// here and trusted through the updater's own HTTP session. Version 1.0.0 is installed in a temporary
// install folder and this test plays it; it finds 1.1.0, downloads, checks, swaps the folder and
// starts the real 1.1.0 program, which reopens the settings page and removes the old copy. Every
// bad download fails with a sentence and leaves 1.0.0 installed.
#include "model/SettingsUpdateResume.h"
#include "updates/UpdateAutoInstall.h"
#include "updates/UpdateController.h"
#include "updates/UpdateRelaunch.h"
#include "updates/UpdateWindow.h"

#include "deck/DeckButton.h"

#include "platform/PreferencesDomain.h"

#include "FeedServer.h"
#include "TestArchive.h"
#include "TestEnv.h"
#include "UpdateTestSupport.h"
#include "VirtualTime.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <csignal>
#include <sys/wait.h>

namespace {

using Kind = UpdateSession::Stage::Kind;

// Runs a program to its end; its standard output, or nothing when it failed.
std::optional<QString> run(const QString& program, const QStringList& arguments) {
    // Each program gets up to two minutes. A failure is recorded with ADD_FAILURE, which does not
    // stop the test, so the caller decides what an empty result means.
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString() << ": "
                      << p.readAllStandardError().toStdString();
        return std::nullopt;
    }
    // Trimmed because callers use the output as it is, as a folder path or a key, and a trailing
    // newline would spoil both.
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString script(const char* name) {
    return QStringLiteral(VANTREL_SOURCE_DIR "/scripts/") + name;
}

// The report token this test's copy hands to the new one.
const QByteArray reportToken = "abc_abcdefghijk_0123456789abcdef01234567";

// What the whole suite shares: one bundle of this build, the keys and the server's certificate.
struct Materials {
    // Owns the folder with the keys and the packed bundle; deleting Materials removes them from
    // disk.
    QTemporaryDir root;
    QString bundle;
    // The first two are paths of key files. The third is the text of the public half of
    // releaseKey, ready to go into an Info.json.
    QString releaseKey, otherKey, publicKey;
};
// Null until SetUpTestSuite runs. The table of bad downloads at the end is built before that, so
// its rows may read this pointer only inside their spoil functions.
Materials* materials = nullptr;

// Lists what lies below a folder, one "path size" line per entry, so two lists differ when
// something was added, removed, renamed or resized.
QStringList everything(const QString& root) {
    QStringList names;
    // Hidden entries count too: the old copy is kept in .Vantrel.previous, which a plain listing
    // would leave out.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        names << QDir(root).relativeFilePath(path) + " " + QString::number(QFileInfo(path).size());
    }
    // QDirIterator promises no order, so without sorting two listings of the same folder could
    // compare unequal.
    names.sort();
    return names;
}

// Whether the process `pid` (a child of this one) holds `text` in its writable memory, as Qt holds a
// string (UTF-16).
bool holds(qint64 pid, const QString& text) {
    // Two bytes for each UTF-16 unit, in this machine's byte order: the 40 characters of
    // reportToken become 80 bytes to look for.
    const QByteArray wanted(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    QFile maps("/proc/" + QString::number(pid) + "/maps");
    QFile memory("/proc/" + QString::number(pid) + "/mem");
    if (!maps.open(QIODevice::ReadOnly) || !memory.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // A line of maps starts with the address range and the permissions, as in "7f00-7f10
        // rw-p". Here field 0 gives start 0x7f00 and end 0x7f10, and field 1 passes because it
        // begins with "rw".
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2 || !fields.at(1).startsWith("rw")) continue;
        const QList<QByteArray> range = fields.at(0).split('-');
        const qint64 start = range.value(0).toLongLong(nullptr, 16), end = range.value(1).toLongLong(nullptr, 16);
        // Addresses serve as offsets in the mem file. Regions over 256 MiB are skipped so that one
        // huge mapping is not read into this process, and a region that cannot be reached is
        // passed over.
        if (end <= start || end - start > 256 * 1024 * 1024 || !memory.seek(start)) continue;
        if (memory.read(end - start).contains(wanted)) return true;
    }
    return false;
}

// Fixture for the whole run. The slow parts, packing and key making, happen once per suite; each
// test then gets its own installed 1.0.0, its own signed 1.1.0 and a fresh feed, so a test may
// spoil them freely.
class UpdateEndToEnd : public ServedTest {
public:
    static void SetUpTestSuite() {
        ServedTest::SetUpTestSuite();
        materials = new Materials;
        const QString r = materials->root.path();
        const QString build = QStringLiteral(VANTREL_BIN_DIR "/..");
        // With --folder-only the script prints the path of the folder it made, and run returns
        // that path.
        const std::optional<QString> bundle =
            run("bash", {script("package"), "--build", build, "--out", r + "/package", "--folder-only"});
        // A failed step leaves an empty string here, which the checks at the start of SetUp turn
        // into a failure of each test.
        materials->bundle = bundle.value_or(QString());
        materials->releaseKey = r + "/release.pem";
        materials->otherKey = r + "/other.pem";
        run("bash", {script("release"), "--new-key", materials->releaseKey});
        // A second, unrelated key. No installed copy knows its public half, so what it signs must
        // be turned down.
        run("bash", {script("release"), "--new-key", materials->otherKey});
        materials->publicKey =
            run("bash", {script("release"), "--public-key", materials->releaseKey}).value_or(QString());
    }
    static void TearDownTestSuite() {
        delete materials;
        materials = nullptr;
    }

protected:
    std::unique_ptr<UpdateController> controller;
    // Counts calls of the quit callback. The updater believes it ends the program, while the test
    // process lives on to look at the result.
    int quits = 0;
    // The value of XDG_RUNTIME_DIR before the test, put back by TearDown.
    QByteArray runtime;
    std::unique_ptr<QTemporaryDir> runtimeDir;

    QString apps() const { return scratch() + "/Applications"; }
    QString installed() const { return apps() + "/Vantrel"; }
    QString release() const { return scratch() + "/release"; }
    QString archive() const { return release() + "/Vantrel-1.1.0.tar.gz"; }
    QString feedFile() const { return release() + "/feed.xml"; }

    void SetUp() override {
        ServedTest::SetUp();
        ASSERT_FALSE(materials->bundle.isEmpty());
        ASSERT_FALSE(materials->publicKey.isEmpty());
        // The new copy's one-instance socket lives in a runtime folder of this test's own.
        runtime = qgetenv("XDG_RUNTIME_DIR");
        runtimeDir = std::make_unique<QTemporaryDir>();
        // A runtime folder is meant to be open to its owner alone, mode 0700.
        QFile::setPermissions(runtimeDir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtimeDir->path().toUtf8());
        // 1.0.0 installed, 1.1.0 packed and signed.
        ASSERT_TRUE(copyBundle(installed(), "100", "1.0.0"));
        ASSERT_TRUE(copyBundle(release() + "/Vantrel", "101", "1.1.0"));
        // Packed from the parent folder with -C, so entry names begin with "Vantrel/" and carry no
        // absolute path.
        ASSERT_TRUE(run("tar", {"-czf", archive(), "-C", release(), "Vantrel"}));
        ASSERT_TRUE(sign(archive(), materials->releaseKey));
    }
    void TearDown() override {
        // The controller goes first because its quit callback points into this fixture. Then a new
        // copy still held back by a test that ended early is let go, and the shared idle installer
        // is put back for the next test.
        controller.reset();
        UpdateRelaunch::releaseSuccessor();
        resetIdleInstaller();
        qputenv("XDG_RUNTIME_DIR", runtime);
        ServedTest::TearDown();
    }

    // Makes a copy of the one real bundle that differs only in Info.json, so 1.0.0 and 1.1.0 hold
    // the same program. The folder `to` must not exist yet, or cp would put the bundle inside it
    // instead of making it.
    bool copyBundle(const QString& to, const QString& build, const QString& version) {
        QDir().mkpath(QFileInfo(to).absolutePath());
        if (!run("cp", {"-a", materials->bundle, to})) return false;
        QFile file(to + "/Info.json");
        if (!file.open(QIODevice::ReadOnly)) return false;
        QJsonObject info = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        // The build number is stored as text, "100" or "101"; installedVersion reads it back to
        // tell which copy is in place.
        info["CFBundleVersion"] = build;
        info["CFBundleShortVersionString"] = version;
        info["VantrelUpdateFeedURL"] = server->url("/feed.xml");
        info["VantrelUpdatePublicKey"] = materials->publicKey;
        return TestFiles::write(to + "/Info.json", QJsonDocument(info).toJson());
    }

    // Signs `path` with `key` into a new feed and serves both.
    bool sign(const QString& path, const QString& key) {
        // SetUp has already signed once, so a second call, from a spoil step, would otherwise meet
        // the feed of the first.
        QFile::remove(feedFile());
        if (!run("bash", {script("release"), "--key", key, "--url-base", server->url("/downloads"),
                          "--notes-base", server->url("/release-notes"), "--feed", feedFile(), path}))
            return false;
        serveFeed(TestFiles::read(feedFile()));
        server->answer("/release-notes/Vantrel-1.1.0.html",
                       FeedServer::ok("<h2>New</h2><ul><li>Updates of our own</li></ul>"));
        // The server gets the bytes as they are now. A later change to the file on disk is not
        // served until answer is called again, and the address follows the file name, so an
        // archive with another name gets its own path.
        server->answer("/downloads/" + QFileInfo(path).fileName(), FeedServer::ok(TestFiles::read(path)));
        return true;
    }
    // Replaces only the served feed; the feed file, the archive and its signature stay as they
    // were.
    void serveFeed(const QByteArray& feed) { server->answer("/feed.xml", FeedServer::ok(feed)); }

    // Describes the installed 1.0.0 to the controller, as if this process were that program. Tests
    // change single fields before passing it to start.
    UpdateController::Environment environment(const QString& feed) {
        UpdateController::Environment e;
        e.feedURL = feed;
        e.bundleIdentifier = "com.orvane.vantrel";
        e.runningBuild = "100";
        e.runningVersion = "1.0.0";
        e.publicKey = materials->publicKey;
        e.installFolder = installed();
        e.program = installed() + "/vantrel";
        e.systemVersion = "12";
        e.certificateAuthorities = certificate()->cert();
        // Captures this fixture, so the controller must not outlive it.
        e.quit = [this] { ++quits; };
        e.relaunchPatienceMs = 60000;
        e.handOver = [] { return reportToken; };
        return e;
    }
    // Returns void because the ASSERT macros compile only in functions that do.
    void start(UpdateController::Environment e) {
        controller = std::make_unique<UpdateController>(std::move(e));
        controller->start();
        ASSERT_TRUE(controller->canUpdate());
    }
    UpdateSession& session() { return controller->driver().session(); }

    // The person's run: Install pressed, the update offered in the update window, its Install and
    // Relaunch button clicked.
    void installByHand() {
        // The check runs on while events are processed, so the stage is waited on until it leaves
        // checking. If that ends in anything but an offer, the failure prints the session's own
        // sentence.
        controller->install();
        ASSERT_TRUE(until([&] { return session().stage().kind != Kind::checking; }));
        ASSERT_EQ(session().stage().kind, Kind::found) << session().stage().sentence.toStdString();
        EXPECT_EQ(session().version(), "1.1.0");
        press("Install and Relaunch");
    }

    // Clicks a button of the update window on screen.
    void press(const QString& title) {
        // The cast gives null both when there is no window and when it is of another type, so one
        // check covers the two.
        auto* window = qobject_cast<UpdateWindow*>(controller->driver().window());
        ASSERT_NE(window, nullptr) << "no update window";
        ASSERT_TRUE(window->isVisible());
        DeckButton* button = nullptr;
        // Only buttons now shown are searched, so a title that belongs to another stage of the
        // window counts as missing.
        for (DeckButton* b : window->shownButtons())
            if (b->text() == title) button = b;
        ASSERT_NE(button, nullptr) << title.toStdString() << " is not in the window";
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Reads the build number from disk each time, so it changes from "100" to "101" once the
    // folder is swapped. A missing or unreadable Info.json gives an empty value.
    QByteArray installedVersion() const {
        return QJsonDocument::fromJson(TestFiles::read(installed() + "/Info.json"))["CFBundleVersion"]
            .toString()
            .toUtf8();
    }

    // The lines the other process wrote to the shared event log.
    QList<QJsonObject> logged(const QString& name) const {
        // The log is read afresh on each call, so this can be polled while the new copy writes. An
        // empty or half-written line parses to an empty object, whose event name matches no
        // search.
        QList<QJsonObject> out;
        for (const QByteArray& line : TestFiles::read(support() + "/diagnostics.jsonl").split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("event").toString() == name) out << o;
        }
        return out;
    }

    // Ends a new copy and reaps it, which works because it is a child of this process. It asks
    // with SIGTERM first and forces the end after 20 seconds.
    static void stop(qint64 pid) {
        // Zero or a negative number must not reach kill: 0 would signal this process's own group,
        // and -1 every process it may signal.
        if (pid <= 0) return;
        ::kill(pid_t(pid), SIGTERM);
        int status = 0;
        QDeadlineTimer deadline(20000);
        // With WNOHANG the result is 0 while the child runs, its pid once it has ended, and -1
        // when there is no such child; the last two both leave the loop.
        while (::waitpid(pid_t(pid), &status, WNOHANG) == 0) {
            if (deadline.hasExpired()) {
                ::kill(pid_t(pid), SIGKILL);
                ::waitpid(pid_t(pid), &status, 0);
                return;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
};

// Runs in two halves. Up to the successor's pid it checks what 1.0.0 did before quitting; after
// releaseSuccessor it watches the new process through the shared log, its memory and the folders
// on disk.
TEST_F(UpdateEndToEnd, AGoodUpdateInstallsRelaunchesAndReopensTheSettingsPage) {
    start(environment(server->url("/feed.xml")));
    // The settings window is on screen at the About page.
    QWindow settings;
    settings.setTitle("Vantrel Settings");
    settings.show();
    // Puts the record of the open page in this test's support folder, where its presence is
    // checked after the installation and its absence at the end.
    SettingsUpdateResume::folder() = support();
    SettingsUpdateResume::pane() = "about";

    installByHand();
    // A failed stage ends the wait as well, so the next check can print the reason at once instead
    // of after a timeout.
    ASSERT_TRUE(until([&] { return quits == 1 || session().stage().kind == Kind::failed; }))
        << "stage " << int(session().stage().kind);
    ASSERT_EQ(quits, 1) << session().stage().sentence.toStdString();
    EXPECT_EQ(installedVersion(), "101");
    EXPECT_FALSE(controller->driver().window()->isVisible()) << "the window goes once installed";
    // The swap moves the old copy aside rather than deleting it. It must still be whole here,
    // since removing it is left to the new copy.
    EXPECT_TRUE(QFileInfo::exists(apps() + "/.Vantrel.previous/vantrel"))
        << "the old copy waits for the new one";
    EXPECT_EQ(
        QJsonDocument::fromJson(TestFiles::read(apps() + "/.Vantrel.previous/Info.json"))["CFBundleVersion"]
            .toString(),
        "100");
    EXPECT_TRUE(QFileInfo::exists(support() + "/settings-update-resume.json"));
    ASSERT_EQ(events("update-installed").size(), 1);
    EXPECT_EQ(events("update-installed").first().value("relaunched").toString(), "true");
    EXPECT_EQ(events("update-installing").size(), 2) << "the controller's and the driver's";
    EXPECT_TRUE(server->requested.contains("/downloads/Vantrel-1.1.0.tar.gz"));
    EXPECT_TRUE(server->requested.contains("/release-notes/Vantrel-1.1.0.html"))
        << "the notes are fetched too";
    ASSERT_EQ(session().notes().size(), 1);
    EXPECT_EQ(session().notes().first().items, QStringList{"Updates of our own"});

    // This process "quits": the new copy goes on, as 1.1.0.
    const qint64 successor = controller->updater()->successor();
    // The new process already exists before this one has let it go.
    ASSERT_GT(successor, 0);
    // The report token went over the new copy's input, not its environment or command line.
    for (const char* what : {"/environ", "/cmdline"})
        EXPECT_FALSE(TestFiles::read("/proc/" + QString::number(successor) + what).contains(reportToken))
            << what;
    UpdateRelaunch::releaseSuccessor();
    // Another process writes this log in its own time, so the launch line is polled for, not read
    // once.
    EXPECT_TRUE(until([&] {
        for (const QJsonObject& o : logged("launch"))
            if (o.value("version").toString() == "1.1.0") return true;
        return false;
    })) << "the new copy did not start as 1.1.0";
    // It takes the token once its input ends, while it runs.
    EXPECT_TRUE(until([&] { return holds(successor, QString::fromLatin1(reportToken)); }))
        << "the new copy has no report token";
    EXPECT_TRUE(until([&] {
        for (const QJsonObject& o : logged("settings-shown"))
            if (o.value("pane").toString() == "about") return true;
        return false;
    })) << "the new copy did not reopen the settings page";
    EXPECT_TRUE(until([&] { return !QFileInfo::exists(apps() + "/.Vantrel.previous"); }))
        << "the new copy keeps the old one";
    // Checked without a wait, as the settings page has been shown by now and the record must have
    // been used up.
    EXPECT_FALSE(QFileInfo::exists(support() + "/settings-update-resume.json"));
    stop(successor);
}

// The bundle's README.txt tells the truth about updating: a copy packaged with a public key
// updates itself, one packaged with the placeholder says it does not.
TEST_F(UpdateEndToEnd, TheBundlesReadmeSaysWhetherTheCopyUpdatesItself) {
    const QString build = QStringLiteral(VANTREL_BIN_DIR "/..");
    struct Case {
        // For each key the README must hold one phrase and lack the other. The last pair differs
        // by one letter: "does not update itself:" does not contain "updates itself:", so the true
        // sentence cannot trip the second check.
        QString key;
        const char* says;
        const char* never;
    };
    for (const Case& c : {Case{materials->publicKey, "A copy in a folder you own updates itself",
                               "does not update itself"},
                          Case{"PLACEHOLDER-set-VANTREL_UPDATE_PUBLIC_KEY",
                               "This copy does not update itself: it was packaged without the key",
                               "updates itself:"}}) {
        const std::optional<QString> folder =
            run("bash", {script("package"), "--build", build, "--out", scratch() + "/package", "--folder-only",
                         "--public-key", c.key});
        ASSERT_TRUE(folder);
        const QByteArray readme = TestFiles::read(*folder + "/README.txt");
        EXPECT_TRUE(readme.contains(c.says)) << readme.toStdString();
        EXPECT_FALSE(readme.contains(c.never)) << readme.toStdString();
    }
}

// No button is pressed here: virtual time sets off the check, and the settings allow the download
// and the installation to follow by themselves.
TEST_F(UpdateEndToEnd, ABackgroundUpdateInstallsWhileThePersonIsAway) {
    // A local, so it is gone before TearDown runs; whatever uses it has to be destroyed inside the
    // test.
    VirtualTime time;
    UpdateAutoInstall& idle = UpdateAutoInstall::shared();
    idle.setScheduler(time);
    // A fixed answer replaces the real measure of use, so the outcome does not depend on who is at
    // the machine.
    idle.usage = [] { return UpdateAutoInstall::Usage{false, false, false, std::nullopt}; };
    PreferencesDomain::current().setValue("automaticChecks", QJsonValue(true), "com.orvane.vantrel.updater");
    UpdateController::Environment e = environment(server->url("/feed.xml"));
    // Timers and the time of day come from the same object, so advancing it moves both together.
    e.scheduler = &time;
    e.clock = &time;
    start(e);
    AppSettings settings;
    settings.downloadUpdatesAutomatically = true;
    settings.installUpdatesAutomatically = true;
    controller->applyAutomation(settings);

    // Jumps over the delay before the first check. The requests to the local server still take
    // real time, which is why the installation is waited for below.
    time.advance(Updater::firstCheckDelayMs);
    ASSERT_TRUE(until([&] { return quits == 1; })) << "no installation";
    EXPECT_EQ(installedVersion(), "101");
    EXPECT_FALSE(controller->driver().isShown()) << "nothing was shown";
    EXPECT_EQ(events("update-auto-installing").size(), 1);
    EXPECT_EQ(events("update-auto-installing").first().value("version").toString(), "1.1.0");
    EXPECT_EQ(events("update-installed").size(), 1);
    // The new copy was never released in this test, so it is ended here rather than let go by
    // TearDown.
    stop(controller->updater()->successor());
    controller.reset(); // before the virtual time it runs on
}

// One way to spoil an update and what must come of it: `code` is the errorCode expected in the log
// and `says` a part of the sentence shown.
struct BadDownload {
    const char* name;
    // Takes the base fixture because UpdateEndToEndFailures needs this struct as its parameter
    // type and so can only be declared later; the rows cast down to it.
    std::function<void(UpdateEndToEnd&, FeedServer&)> spoil;
    long code;
    const char* says;
    // Kept last with a default, so that rows which use the secure feed can leave it out.
    bool plainFeed = false;
};

// The rows' lambdas are outside the class and could not reach the fixture's protected helpers, so
// those they need are made public here.
class UpdateEndToEndFailures : public UpdateEndToEnd, public ::testing::WithParamInterface<BadDownload> {
public:
    using UpdateEndToEnd::archive;
    using UpdateEndToEnd::feedFile;
    using UpdateEndToEnd::release;
    using UpdateEndToEnd::scratch;
    using UpdateEndToEnd::serveFeed;
    using UpdateEndToEnd::sign;
};

// The order matters: SetUp has made a good update, the row spoils it, the folder is listed, and
// only then does the controller start.
TEST_P(UpdateEndToEndFailures, FailWithASentenceAndLeaveTheInstalledCopy) {
    const BadDownload& bad = GetParam();
    bad.spoil(*this, *server);
    // Lists the parent of the install folder, so a leftover download or unpacking folder beside it
    // shows up as well as a change inside.
    const QStringList before = everything(apps());
    start(environment(bad.plainFeed ? server->url("/feed.xml").replace("https://", "http://")
                                    : server->url("/feed.xml")));

    controller->install();
    ASSERT_TRUE(until([&] { return session().stage().kind != Kind::checking; }));
    // A row that fails during the check, such as the plain HTTP feed, never gets an offer and
    // skips the button; the others fail after it is pressed.
    if (session().stage().kind == Kind::found) {
        press("Install and Relaunch");
    }
    // A quit ends the wait too, so an update installed by mistake fails the next check at once.
    ASSERT_TRUE(until([&] { return session().stage().kind == Kind::failed || quits > 0; }));
    const QString sentence = session().stage().sentence;
    EXPECT_EQ(session().stage().kind, Kind::failed);
    EXPECT_TRUE(sentence.contains(bad.says)) << bad.name << ": " << sentence.toStdString();
    ASSERT_EQ(events("update-error").size(), 1) << bad.name;
    EXPECT_EQ(events("update-error").first().value("errorCode").toString(), QString::number(bad.code))
        << bad.name;

    press("Close");
    EXPECT_FALSE(controller->driver().window()->isVisible());
    ASSERT_TRUE(until([&] { return !controller->updater()->sessionInProgress(); }));
    QCoreApplication::processEvents();
    // A failed check and a failed download or installation end under different event names: 1002
    // is looked for in update-check-failed, while 2001, 3000 and 3001 are looked for in
    // update-cycle-ended.
    const QString ended = bad.code == 1002 ? "update-check-failed" : "update-cycle-ended";
    ASSERT_EQ(events(ended).size(), 1) << bad.name;
    EXPECT_EQ(events(ended).first().value("errorCode").toString(), QString::number(bad.code));

    EXPECT_EQ(quits, 0);
    EXPECT_EQ(installedVersion(), "100") << bad.name;
    EXPECT_EQ(everything(apps()), before) << bad.name << ": the install folder and its neighbours changed";
    // Where "Vantrel/../../escaped" lands depends on the unpacking folder: from Applications
    // itself it would be here, and from a folder inside Applications it would be beside the
    // installed copy, where the listing above shows it.
    EXPECT_FALSE(QFileInfo::exists(scratch() + "/escaped"));
    if (bad.plainFeed) {
        EXPECT_TRUE(server->requested.isEmpty()) << "nothing is asked over plain HTTP";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, UpdateEndToEndFailures,
    ::testing::Values(
        BadDownload{"tampered archive",
                    [](UpdateEndToEnd& t, FeedServer& s) {
                        auto& f = static_cast<UpdateEndToEndFailures&>(t);
                        QByteArray bytes = TestFiles::read(f.archive());
                        // Flips one bit in the middle and keeps the size, so the length in the
                        // feed still agrees and the signature has to catch the change.
                        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x40);
                        s.answer("/downloads/Vantrel-1.1.0.tar.gz", FeedServer::ok(bytes));
                    },
                    3001, "signature does not match"},
        BadDownload{"wrong key",
                    [](UpdateEndToEnd& t, FeedServer&) {
                        auto& f = static_cast<UpdateEndToEndFailures&>(t);
                        // Archive, length and feed all agree with each other here; only the key
                        // differs from the one in the installed copy.
                        ASSERT_TRUE(f.sign(f.archive(), materials->otherKey));
                    },
                    3001, "signature does not match"},
        BadDownload{"truncated download",
                    [](UpdateEndToEnd& t, FeedServer& s) {
                        auto& f = static_cast<UpdateEndToEndFailures&>(t);
                        const QByteArray bytes = TestFiles::read(f.archive());
                        // The server stops after half the bytes while the feed still gives the
                        // full length.
                        s.answer("/downloads/Vantrel-1.1.0.tar.gz", FeedServer::cut(bytes, bytes.size() / 2));
                    },
                    2001, "The download from 127.0.0.1 stopped part way"},
        BadDownload{"length mismatch",
                    [](UpdateEndToEnd& t, FeedServer&) {
                        auto& f = static_cast<UpdateEndToEndFailures&>(t);
                        QString feed = QString::fromUtf8(TestFiles::read(f.feedFile()));
                        // Group 0 is the whole attribute and group 1 its digits, so length="1000"
                        // becomes length="1010" while the archive stays as it was.
                        const QRegularExpressionMatch m = QRegularExpression("length=\"(\\d+)\"").match(feed);
                        feed.replace(m.captured(0),
                                     "length=\"" + QString::number(m.captured(1).toLongLong() + 10) + "\"");
                        f.serveFeed(feed.toUtf8());
                    },
                    2001, "where the update feed says"},
        BadDownload{"plain HTTP feed", [](UpdateEndToEnd&, FeedServer&) {}, 1002,
                    "not a secure (https) address", true},
        BadDownload{"redirect to another scheme",
                    [](UpdateEndToEnd&, FeedServer& s) {
                        // The feed and the first address are secure; only the place the server
                        // points to is not. Nothing is set up to answer there, as the redirect
                        // itself must be turned down.
                        QString plain = s.url("/elsewhere.tar.gz").replace("https://", "http://");
                        s.answer("/downloads/Vantrel-1.1.0.tar.gz",
                                 FeedServer::redirect(302, plain.toUtf8()));
                    },
                    2001, "not secure (http)"},
        BadDownload{"archive escaping its folder",
                    [](UpdateEndToEnd& t, FeedServer&) {
                        auto& f = static_cast<UpdateEndToEndFailures&>(t);
                        const QString path = f.release() + "/Vantrel-1.1.0-escaping.tar.gz";
                        const QString bundle = f.release() + "/Vantrel";
                        // The first two entries are genuine, so the third, which climbs out of the
                        // folder, is the only reason to refuse the archive.
                        ASSERT_TRUE(TestArchive::write(
                            path,
                            {TestArchive::file("Vantrel/Info.json", TestFiles::read(bundle + "/Info.json")),
                             TestArchive::file("Vantrel/vantrel", TestFiles::read(bundle + "/vantrel"), 0755),
                             TestArchive::file("Vantrel/../../escaped", "out")}));
                        // Signed with the right key so that the archive passes the signature check
                        // and is refused while unpacking, with 3000 and not 3001.
                        ASSERT_TRUE(f.sign(path, materials->releaseKey));
                    },
                    3000, "refused"}),
    rowName<BadDownload>);

} // namespace
