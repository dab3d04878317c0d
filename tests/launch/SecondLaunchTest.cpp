// Later launches while the application runs: their switches reach the running instance, handing
// over needs no display, "--read-text" reads in the later process, and no later launch ever becomes
// a second instance, not even when the first is too busy to answer or the link is too long.
#include "LaunchFixture.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using SecondLaunch = Launch;

TEST_F(SecondLaunch, SwitchesReachTheRunningInstance) {
    tourSeen();
    launchAndWait();
    const struct {
        QStringList arguments;
        const char* event;
        const char* field;
        const char* value;
    } cases[] = {
        {{"--settings"}, "settings-shown", "pane", "general"},
        {{"--pane", "log"}, "settings-shown", "pane", "log"},
        {{"--welcome", "3"}, "welcome-shown", "step", "3"},
    };
    for (const auto& c : cases) {
        const qsizetype before = records(c.event).size();
        const Finished later = runOnce(c.arguments);
        EXPECT_EQ(later.status, 0) << later.err.toStdString();
        ASSERT_TRUE(until([&] { return records(c.event).size() > before; }))
            << c.arguments.join(" ").toStdString() << ": " << names().join(" ").toStdString();
        EXPECT_EQ(records(c.event).last()[c.field].toString(), c.value)
            << c.arguments.join(" ").toStdString();
    }
    // What the desktop's shortcut service runs for the paste key does what the key does: with no
    // shot yet, it says so.
    const Finished paste = runOnce({"--paste-other"});
    EXPECT_EQ(paste.status, 0) << paste.err.toStdString();
    ASSERT_TRUE(until([&] { return !records("paste-other-no-shot").isEmpty(); })) << names().join(" ").toStdString();
    EXPECT_EQ(records("paste-other-no-shot").last()["form"].toString(), "path");
    // The demo card's picture takes the road of a shot in the running instance.
    EXPECT_EQ(runOnce({"--demo-card"}).status, 0);
    ASSERT_TRUE(until([&] { return names().contains("card-shown"); })) << names().join(" ").toStdString();
    // What the desktop's shortcut service runs for a capture key does what the key does.
    const Finished capture = runOnce({"--capture", "screen"});
    EXPECT_EQ(capture.status, 0) << capture.err.toStdString();
    ASSERT_TRUE(until([&] { return !records("hotkey").isEmpty(); })) << names().join(" ").toStdString();
    EXPECT_EQ(records("hotkey").last()["mode"].toString(), "screen");
    EXPECT_EQ(names().count("launch"), 1);
    terminate();
}

TEST_F(SecondLaunch, HandingOverNeedsNoDisplay) {
    tourSeen();
    launchAndWait();
    QProcessEnvironment bare = env;
    bare.remove("DISPLAY");
    bare.remove("XAUTHORITY");
    bare.remove("WAYLAND_DISPLAY");

    const Finished link = runOnce({"vantrel://log"}, bare);
    EXPECT_EQ(link.status, 0) << link.err.toStdString();
    ASSERT_TRUE(until([&] { return !records("deep-link").isEmpty(); }));
    EXPECT_EQ(records("deep-link").last()["host"].toString(), "log");

    const Finished pane = runOnce({"--pane", "about"}, bare);
    EXPECT_EQ(pane.status, 0) << pane.err.toStdString();
    ASSERT_TRUE(until([&] {
        return !records("settings-shown").isEmpty() && records("settings-shown").last()["pane"] == "about";
    }));

    // The text is read by the later launch itself, which prints it and ends.
    const TextCorpus::Sample sample = TextCorpus::paragraph(28, TextCorpus::themes()[0], 0, 2);
    ASSERT_TRUE(sample.image.save(scratch() + "/words.png"));
    const Finished read = runOnce({"--read-text", scratch() + "/words.png"}, bare, 180000);
    EXPECT_EQ(read.status, 0) << read.err.toStdString();
    expectBothReadings(read.out);

    EXPECT_EQ(names().count("launch"), 1);
    EXPECT_FALSE(names().contains("quit"));
    terminate();
}

TEST_F(SecondLaunch, NeverASecondInstance) {
    tourSeen();
    launchAndWait();
    // A link longer than a message may be whose host does not read as a host is refused whole as
    // well: it is not taken for a launch without a link, which would show Settings.
    const Finished badHost = runOnce({"vantrel://bad host/" + QString(5000, 'a')});
    EXPECT_EQ(badHost.status, 2);
    EXPECT_TRUE(badHost.err.contains("longer than 4095 bytes")) << badHost.err.toStdString();
    EXPECT_EQ(runOnce({"vantrel://log"}).status, 0);
    ASSERT_TRUE(until([&] { return !records("deep-link").isEmpty(); })) << names().join(" ").toStdString();
    ASSERT_TRUE(until([&] { return !records("settings-shown").isEmpty(); })) << names().join(" ").toStdString();
    for (const QJsonObject& settings : records("settings-shown"))
        EXPECT_EQ(settings["pane"].toString(), "log");
    const QByteArray socket = QFile::encodeName(scratch() + "/run/vantrel/instance.socket");
    struct stat before = {};
    ASSERT_EQ(::stat(socket.constData(), &before), 0);

    // The first instance is busy (stopped): the later launch waits, gives up with a message and
    // leaves the first one's socket alone.
    ::kill(pid_t(app->processId()), SIGSTOP);
    const Finished busy = runOnce({"vantrel://settings/about"}, env, 90000);
    ::kill(pid_t(app->processId()), SIGCONT);
    EXPECT_NE(busy.status, 0);
    EXPECT_TRUE(busy.err.startsWith("vantrel: ")) << busy.err.toStdString();
    EXPECT_EQ(names().count("launch"), 1) << names().join(" ").toStdString();
    struct stat after = {};
    ASSERT_EQ(::stat(socket.constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // A link longer than a message may be is refused whole by the later launch.
    const Finished longer = runOnce({"vantrel://settings/" + QString("%C3%A9").repeated(700)});
    EXPECT_EQ(longer.status, 2);
    EXPECT_TRUE(longer.err.contains("longer than 4095 bytes")) << longer.err.toStdString();
    EXPECT_EQ(names().count("launch"), 1) << names().join(" ").toStdString();

    // The first one still answers.
    EXPECT_EQ(runOnce({"vantrel://log"}).status, 0);
    ASSERT_TRUE(until([&] {
        return !records("deep-link").isEmpty() && records("deep-link").last()["host"] == "log";
    })) << names().join(" ").toStdString();
    for (const QJsonObject& link : records("deep-link"))
        EXPECT_LT(link["path"].toString().size(), 100);
    EXPECT_EQ(names().count("launch"), 1);
    terminate();
}

// Another user who plants files where an instance of ours could look (an open runtime folder with
// an "instance" in it, the old names in the temporary folder and an open /tmp/runtime-<name>) never
// makes a second instance run: ours lives in a folder of its own that nobody else can enter, and a
// later launch hands over to it. (Given away to another owner when the test may do so.)
TEST_F(SecondLaunch, FilesPlantedByAnotherUserNeverMakeASecondInstance) {
    tourSeen();
    const QString shared = scratch() + "/shared", tmp = scratch() + "/tmp";
    const QString uid = QString::number(::geteuid());
    const struct passwd* me = ::getpwuid(::geteuid());
    const QString name = me ? QString::fromLocal8Bit(me->pw_name) : uid;
    QStringList planted;
    for (const QString& folder : {shared, shared + "/vantrel", tmp, tmp + "/runtime-" + name}) {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        planted << folder;
    }
    for (const QString& file : {shared + "/vantrel/instance.lock", shared + "/vantrel/instance.socket",
                                tmp + "/vantrel-" + uid + ".lock", tmp + "/vantrel-" + uid + ".socket"}) {
        ASSERT_TRUE(TestFiles::write(file, "theirs"));
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0666), 0);
        planted << file;
    }
    if (::geteuid() == 0) {
        for (const QString& path : planted) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
    }
    env.insert("XDG_RUNTIME_DIR", shared);
    env.insert("TMPDIR", tmp);
    env.insert("XDG_CACHE_HOME", scratch() + "/home/.cache");

    launchAndWait();
    const Finished later = runOnce({"--pane", "about"});
    EXPECT_EQ(later.status, 0) << later.err.toStdString();
    ASSERT_TRUE(until([&] {
        return !records("settings-shown").isEmpty() && records("settings-shown").last()["pane"] == "about";
    })) << names().join(" ").toStdString();
    EXPECT_EQ(names().count("launch"), 1) << names().join(" ").toStdString();
    // Nothing of theirs was touched.
    EXPECT_EQ(TestFiles::read(shared + "/vantrel/instance.lock"), "theirs");
    EXPECT_EQ(TestFiles::read(tmp + "/vantrel-" + uid + ".socket"), "theirs");
    terminate();
}

// A launch that meets a quit ("kill, then start": the signal has come, the quit steps have not run
// yet) is not taken by the copy on its way out: it waits for that one to end and becomes the running
// copy, with what it was started for.
TEST_F(SecondLaunch, ALaunchDuringAQuitBecomesTheRunningCopy) {
    tourSeen();
    launchAndWait();
    // Connections waiting on the instance's listening socket, as the kernel counts them (the socket
    // is named by the place it was bound at, in the instance's folder, before it took its name).
    const QString folder = scratch() + "/run/vantrel/";
    const auto waiting = [&folder] {
        QProcess ss;
        ss.start("ss", {"-xlH"});
        ss.waitForFinished(10000);
        for (const QString& line : QString::fromLocal8Bit(ss.readAllStandardOutput()).split('\n')) {
            const QStringList fields = line.simplified().split(' ');
            if (fields.size() >= 5 && fields[1] == "LISTEN" && fields[4].startsWith(folder)) return fields[2].toInt();
        }
        return -1;
    };
    const pid_t first = pid_t(app->processId());
    // The running copy is held still; the later launch's request waits on its socket; then the
    // signal comes, and the copy goes on with both before it.
    ::kill(first, SIGSTOP);
    auto later = std::make_unique<QProcess>();
    later->setProcessEnvironment(env);
    later->setProcessChannelMode(QProcess::ForwardedChannels);
    later->start(program(), {"--pane", "log"});
    ASSERT_TRUE(later->waitForStarted(20000));
    const bool met = until([&] { return waiting() >= 1; });
    ::kill(first, SIGTERM);
    ::kill(first, SIGCONT);
    ASSERT_TRUE(met);
    ASSERT_TRUE(app->waitForFinished(30000));
    EXPECT_EQ(app->exitCode(), 0);
    // The later launch runs in its place and opened what it asked for.
    const auto shownAfterSecondLaunch = [&] {
        const QStringList events = names();
        const qsizetype second = events.lastIndexOf("launch");
        if (events.count("launch") != 2) return false;
        const QList<QJsonObject> all = log();
        for (qsizetype i = second; i < all.size(); ++i)
            if (all[i]["event"] == "settings-shown" && all[i]["pane"] == "log") return true;
        return false;
    };
    ASSERT_TRUE(until(shownAfterSecondLaunch)) << names().join(" ").toStdString();
    EXPECT_EQ(later->state(), QProcess::Running);
    // One copy ran at a time, each quit with its steps.
    ::kill(pid_t(later->processId()), SIGTERM);
    ASSERT_TRUE(later->waitForFinished(30000));
    EXPECT_EQ(later->exitCode(), 0);
    EXPECT_EQ(names().count("quit"), 2);
    EXPECT_EQ(names().last(), "quit");
    EXPECT_EQ(names().indexOf("quit"), names().lastIndexOf("launch") - 1) << names().join(" ").toStdString();
}

// A launch that cannot take the instance lock cannot tell whether another copy runs: it says so and
// does not start.
TEST_F(SecondLaunch, WithoutTheLockNothingStarts) {
    tourSeen();
    const QString folder = scratch() + "/run/vantrel";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    ASSERT_TRUE(QFile::link(scratch() + "/elsewhere", folder + "/instance.lock"));
    const Finished refused = runOnce({}, env, 30000);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains("does not start")) << refused.err.toStdString();
    EXPECT_FALSE(names().contains("launch"));
    EXPECT_FALSE(QFile::exists(scratch() + "/elsewhere"));
}

} // namespace
