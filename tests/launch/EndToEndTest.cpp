// The real application under a virtual X display, in temporary folders: the demo card's shot goes
// through the card into the Shot Log, a second launch hands its link to the first, and SIGTERM
// ends it with the quit steps.
#include "LaunchFixture.h"

#include <QImage>
#include <QRegularExpression>

namespace {

using EndToEnd = Launch;

TEST_F(EndToEnd, DemoCardLinkFromASecondLaunchAndSigterm) {
    launch({"--demo-card"});
    ASSERT_TRUE(until([&] { return !TestFiles::read(support() + "/shots.jsonl").isEmpty(); }))
        << names().join(" ").toStdString();
    EXPECT_TRUE(names().contains("card-shown"));
    EXPECT_TRUE(names().contains("status-menu-absent")); // a bare X server has no status area
    EXPECT_EQ(screencapture()["location"].toString(), inbox());

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program(), {"vantrel://log"});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(until([&] { return names().contains("deep-link"); }));
    for (const QJsonObject& o : log()) {
        if (o["event"] == "deep-link") {
            EXPECT_EQ(o["host"].toString(), "log");
        }
    }
    EXPECT_EQ(names().count("launch"), 1); // the second launch never started the application

    terminate();
}

TEST_F(EndToEnd, SigtermWhileAShotWaitsOnTheCard) {
    tourSeen(R"(, "cardSeconds": 600)");
    launchAndWait();
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(scratch() + "/shot.png"));
    ASSERT_TRUE(QFile::rename(scratch() + "/shot.png", inbox() + "/Screenshot waiting.png"));
    ASSERT_TRUE(until([&] { return names().contains("card-shown"); }));
    terminate();
    EXPECT_TRUE(names().contains("card-send"));
}

// An inbox that cannot be watched at launch (a plain file where it belongs) is watched once it can
// be, with no other launch: a shot saved then comes up on a card.
TEST_F(EndToEnd, AnInboxThatCouldNotBeWatchedAtLaunchTakesShotsOnceItCan) {
    tourSeen(R"(, "cardSeconds": 600)");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(inbox()).path()));
    ASSERT_TRUE(QDir(inbox()).removeRecursively());
    ASSERT_TRUE(TestFiles::write(inbox(), "in the way"));
    launch({});
    ASSERT_TRUE(until([&] { return names().contains("inbox-open-failed"); })) << names().join(" ").toStdString();
    ASSERT_TRUE(QFile::remove(inbox()));
    ASSERT_TRUE(until([&] { return names().contains("inbox-watching"); })) << names().join(" ").toStdString();
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(scratch() + "/shot.png"));
    ASSERT_TRUE(QFile::rename(scratch() + "/shot.png", inbox() + "/Screenshot later.png"));
    ASSERT_TRUE(until([&] { return names().contains("card-shown"); })) << names().join(" ").toStdString();
    EXPECT_EQ(names().count("inbox-open-failed"), 1);
    terminate();
}

// "--version" and "--help" answer at once, with or without a display and an instance running.
TEST_F(EndToEnd, VersionAndHelp) {
    QProcessEnvironment bare = env;
    bare.remove("DISPLAY");
    const QRegularExpression version(R"(^vantrel \d+\.\d+\.\d+ \(\S+\)\n$)");
    for (const QProcessEnvironment& e : {env, bare}) {
        const Finished v = runOnce({"--version"}, e);
        EXPECT_EQ(v.status, 0);
        EXPECT_TRUE(version.match(v.out).hasMatch()) << v.out.toStdString();
        const Finished h = runOnce({"--help"}, e);
        EXPECT_EQ(h.status, 0);
        EXPECT_TRUE(h.out.startsWith("usage: vantrel [vantrel://address] [switches]\n"))
            << h.out.toStdString();
        // Every switch of the application that the README names, the README saying that --help
        // lists them.
        const QString readme = QString::fromUtf8(TestFiles::read(VANTREL_SOURCE_DIR "/README.md"));
        for (const char* name : {"--settings", "--pane", "--welcome", "--welcome-height", "--demo-card", "--capture",
                                 "--paste-other", "--read-text", "--report", "--report-text",
                                 "--preview-update-window", "--preview-notes", "--version", "--help"}) {
            const QString given = QString::fromLatin1(name);
            const QString word = "(?<![\\w-])" + QRegularExpression::escape(given) + "(?![\\w-])";
            EXPECT_TRUE(QRegularExpression(word).match(readme).hasMatch()) << name << " is not in the README";
            EXPECT_TRUE(QRegularExpression("\\n  " + QRegularExpression::escape(given) + "[ \\n]").match(h.out).hasMatch())
                << name << " is not in --help";
        }
    }
    tourSeen();
    launchAndWait();
    EXPECT_TRUE(version.match(runOnce({"--version"}).out).hasMatch());
    EXPECT_TRUE(records("settings-shown").isEmpty()); // nothing was handed over
    terminate();
}

TEST_F(EndToEnd, ReadTextPrintsBothReadingsAndQuits) {
    readTextAndQuit();
}

TEST_F(EndToEnd, SettingsEditedWhileRunningAreApplied) {
    QDir().mkpath(support());
    TestFiles::write(support() + "/settings.json", R"({"hasSeenWelcome": true})");
    launch({});
    ASSERT_TRUE(until([&] { return names().contains("inbox-watching"); }));
    ASSERT_EQ(screencapture()["location"].toString(), inbox());
    // Turning routing off by hand puts the screenshot location back at once.
    QJsonObject settings = QJsonDocument::fromJson(TestFiles::read(support() + "/settings.json")).object();
    settings["routeMacShortcuts"] = false;
    ASSERT_TRUE(TestFiles::write(support() + "/settings.json", QJsonDocument(settings).toJson()));
    ASSERT_TRUE(until([&] { return names().contains("settings-changed-outside"); }));
    ASSERT_TRUE(until([&] { return screencapture()["location"].toString() != inbox(); }));
    terminate();
    EXPECT_FALSE(QJsonDocument::fromJson(TestFiles::read(support() + "/settings.json"))
                     .object()["routeMacShortcuts"]
                     .toBool(true));
}

} // namespace
