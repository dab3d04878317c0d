// The real application and the real flameshot (Debian's package) on a virtual X display, in a
// private home: while Vantrel routes, a full-screen capture by flameshot's own command, given no
// path, lands in the inbox and reaches the Shot Log; after quitting, flameshot's settings file is
// what it was before.
#include "TestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <csignal>

namespace {

// Runs the application and flameshot against one private home, so both work on the same
// flameshot.ini. `SetUp` builds `env`, and each process the fixture starts gets it, so it must be
// complete before the first start. The test seeds and snapshots the settings file, launches the
// application, captures, quits it and compares the file with the snapshot. It follows the
// application through its diagnostics file, which `flameshotIs` searches and `until` polls.
class FlameshotRouting : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        // A fatal failure here skips the test body, but `TearDown` still runs, with `app` still
        // null.
        ASSERT_FALSE(QStandardPaths::findExecutable("flameshot").isEmpty()) << "flameshot is not installed";
        QDir().mkpath(home());
        QDir().mkpath(scratch() + "/run");
        // The XDG specification wants the runtime folder to be accessible to its owner alone.
        QFile::setPermissions(scratch() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home());
        env.insert("XDG_RUNTIME_DIR", scratch() + "/run");
        // Must stay in step with `ini()`, which spells out the same folder.
        env.insert("XDG_CONFIG_HOME", home() + "/.config");
        env.insert("XDG_DATA_HOME", home() + "/.local/share");
        env.insert("VANTREL_SUPPORT_DIR", support());
        env.insert("VANTREL_INBOX_DIR", inbox());
        env.insert("VANTREL_PREFS_DIR", prefs());
        env.insert("VANTREL_PHOTOS_DIR", scratch() + "/photos");
        env.insert("QT_QPA_PLATFORM", "xcb");
    }
    void TearDown() override {
        // Still running only when the test stopped early; it has to end before the folders it uses
        // are torn down.
        if (app && app->state() != QProcess::NotRunning) {
            app->kill();
            app->waitForFinished(10000);
        }
        app.reset();
        TempFolders::TearDown();
    }

    QString home() const { return scratch() + "/home"; }
    QString ini() const { return home() + "/.config/flameshot/flameshot.ini"; }

    // Runs flameshot with `arguments` on a D-Bus session of its own; gives its output.
    QByteArray flameshot(const QStringList& arguments) {
        QProcess run;
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start("dbus-run-session", QStringList{"--", "flameshot"} + arguments);
        // EXPECT, since ASSERT cannot be used in a function that returns a value: after a timeout
        // the caller still gets what was printed so far.
        EXPECT_TRUE(run.waitForFinished(60000)) << arguments.join(' ').toStdString();
        const QByteArray output = run.readAll();
        EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
        return output;
    }

    QList<QJsonObject> log() const {
        QList<QJsonObject> lines;
        // Read afresh on each call, while the application may be writing: a half-written line
        // parses to an empty object, which matches no event, and the next poll sees it whole.
        for (const QByteArray& line : TestFiles::read(support() + "/diagnostics.jsonl").split('\n'))
            if (!line.isEmpty()) lines << QJsonDocument::fromJson(line).object();
        return lines;
    }
    static bool until(const std::function<bool()>& done, int ms = 60000) {
        QDeadlineTimer deadline(ms);
        while (!done()) {
            // Checked after `done`, so the condition is tried at least once, even with `ms` at 0.
            if (deadline.hasExpired()) return false;
            QThread::msleep(50);
        }
        return true;
    }
    // Tells whether the state was ever recorded, not whether it still holds: "routed" stays true
    // after "restored".
    bool flameshotIs(const QString& state) const {
        for (const QJsonObject& e : log())
            if (e["event"] == "routing" && e["tool"] == "flameshot" && e["state"] == state) return true;
        return false;
    }

    QProcessEnvironment env;
    std::unique_ptr<QProcess> app;
};

TEST_F(FlameshotRouting, AFullScreenCaptureWithoutAPathReachesTheShotLog) {
    // The user's settings, in the file as flameshot itself writes it: its own config command reads
    // and rewrites the whole file.
    QDir().mkpath(scratch() + "/Mine");
    // Both values differ from what routing writes, so the checks below can tell the two states
    // apart.
    ASSERT_TRUE(TestFiles::write(ini(), "[General]\nsavePath=" + scratch().toUtf8() +
                                            "/Mine\nsavePathFixed=false\n"));
    // Has to come before the snapshot: flameshot's own rewriting of the file would otherwise show
    // up as a difference in the final comparison.
    flameshot({"config", "--filename", "%F_%H-%M-%S"});
    const QByteArray original = TestFiles::read(ini());
    ASSERT_TRUE(original.contains("filenamePattern=")) << original.toStdString();
    ASSERT_TRUE(original.contains("savePathFixed=false")) << original.toStdString();

    QDir().mkpath(support());
    ASSERT_TRUE(
        TestFiles::write(support() + "/settings.json", R"({"cardSeconds": 1, "hasSeenWelcome": true})"));
    app = std::make_unique<QProcess>();
    app->setProcessEnvironment(env);
    app->setProcessChannelMode(QProcess::ForwardedChannels);
    app->start(QStringLiteral(VANTREL_BIN_DIR "/vantrel"), QStringList());
    ASSERT_TRUE(app->waitForStarted(20000));
    // Until this record appears the file may still hold the user's path, and a capture would go to
    // Mine.
    ASSERT_TRUE(until([&] { return flameshotIs("routed"); }));
    const QByteArray routed = TestFiles::read(ini());
    // The newline pins the end of the value: a subfolder of the inbox would not match.
    EXPECT_TRUE(routed.contains("savePath=" + inbox().toUtf8() + "\n")) << routed.toStdString();
    EXPECT_TRUE(routed.contains("savePathFixed=true\n")) << routed.toStdString();
    EXPECT_TRUE(routed.contains("filenamePattern=")) << routed.toStdString();

    const QByteArray said = flameshot({"full"});
    EXPECT_TRUE(said.contains(inbox().toUtf8())) << said.toStdString();
    ASSERT_TRUE(until([&] { return !TestFiles::read(support() + "/shots.jsonl").isEmpty(); }));
    const QJsonObject entry =
        QJsonDocument::fromJson(TestFiles::read(support() + "/shots.jsonl").split('\n')[0]).object();
    // A whole-screen picture of flameshot's own naming.
    EXPECT_EQ(entry["pixelWidth"].toInt(), 1280) << QJsonDocument(entry).toJson().toStdString();
    EXPECT_TRUE(entry["recentName"].toString().endsWith(".png"))
        << QJsonDocument(entry).toJson().toStdString();
    EXPECT_TRUE(QDir(scratch() + "/Mine").isEmpty());

    ::kill(pid_t(app->processId()), SIGTERM);
    // The settings are compared only after the process has ended, when nothing it does can still
    // change them.
    ASSERT_TRUE(app->waitForFinished(30000));
    EXPECT_EQ(app->exitCode(), 0);
    EXPECT_TRUE(flameshotIs("restored"));
    EXPECT_EQ(TestFiles::read(ini()), original);
}

} // namespace
