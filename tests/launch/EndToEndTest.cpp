// The real application under a virtual X display, in temporary folders: the demo card's shot goes
// through the card into the Shot Log, a second launch hands its link to the first, and SIGTERM
// ends it with the quit steps.
#include "TestEnv.h"
#include "TextCorpus.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

namespace {

class EndToEnd : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        QDir().mkpath(scratch() + "/home");
        QDir().mkpath(scratch() + "/run");
        QFile::setPermissions(scratch() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", scratch() + "/home");
        env.insert("XDG_RUNTIME_DIR", scratch() + "/run");
        env.insert("XDG_CONFIG_HOME", scratch() + "/home/.config");
        env.insert("XDG_DATA_HOME", scratch() + "/home/.local/share");
        env.insert("VANTREL_SUPPORT_DIR", support());
        env.insert("VANTREL_INBOX_DIR", inbox());
        env.insert("VANTREL_PREFS_DIR", prefs());
        env.insert("QT_QPA_PLATFORM", "xcb");
    }
    void TearDown() override {
        if (app && app->state() != QProcess::NotRunning) {
            app->kill();
            app->waitForFinished(10000);
        }
        app.reset();
        TempFolders::TearDown();
    }

    static QString program() { return QStringLiteral(VANTREL_BIN_DIR "/vantrel"); }

    void launch(const QStringList& arguments) {
        app = std::make_unique<QProcess>();
        app->setProcessEnvironment(env);
        app->setProcessChannelMode(QProcess::ForwardedChannels);
        app->start(program(), arguments);
        ASSERT_TRUE(app->waitForStarted(20000));
    }

    // The other process's event log, read from its file.
    QList<QJsonObject> log() const {
        QList<QJsonObject> lines;
        for (const QByteArray& line : TestFiles::read(support() + "/diagnostics.jsonl").split('\n'))
            if (!line.isEmpty()) lines << QJsonDocument::fromJson(line).object();
        return lines;
    }
    QStringList names() const {
        QStringList out;
        for (const QJsonObject& o : log())
            out << o["event"].toString();
        return out;
    }
    static bool until(const std::function<bool()>& done, int ms = 60000) {
        QDeadlineTimer deadline(ms);
        while (!done()) {
            if (deadline.hasExpired()) return false;
            QThread::msleep(50);
        }
        return true;
    }
    QJsonObject screencapture() const {
        return QJsonDocument::fromJson(TestFiles::read(prefs() + "/com.apple.screencapture.json")).object();
    }
    void terminate() {
        ::kill(pid_t(app->processId()), SIGTERM);
        ASSERT_TRUE(app->waitForFinished(30000));
        EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app->exitCode(), 0);
        const QStringList events = names();
        const qsizetype signal = events.indexOf("signal");
        ASSERT_GE(signal, 0);
        EXPECT_EQ(events.indexOf("quit"), events.size() - 1);
        EXPECT_LT(signal, events.indexOf("quit"));
        for (const QJsonObject& o : log()) {
            if (o["event"] == "signal") {
                EXPECT_EQ(o["signal"].toString(), "15");
            }
        }
        // The screenshot preferences are put back: nothing points at the inbox any more.
        const QJsonObject prefsNow = screencapture();
        for (auto it = prefsNow.begin(); it != prefsNow.end(); ++it)
            EXPECT_NE(it.value().toString(), inbox()) << it.key().toStdString();
    }

    QProcessEnvironment env;
    std::unique_ptr<QProcess> app;
};

TEST_F(EndToEnd, DemoCardLinkFromASecondLaunchAndSigterm) {
    launch({"--demo-card"});
    ASSERT_TRUE(until([&] { return !TestFiles::read(support() + "/shots.jsonl").isEmpty(); }))
        << names().join(" ").toStdString();
    EXPECT_TRUE(names().contains("card-shown"));
    EXPECT_TRUE(names().contains("status-menu-absent"));  // a bare X server has no status area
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
    QDir().mkpath(support());
    TestFiles::write(support() + "/settings.json", R"({"cardSeconds": 600, "hasSeenWelcome": true})");
    launch({});
    ASSERT_TRUE(until([&] { return names().contains("inbox-watching"); }));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(scratch() + "/shot.png"));
    ASSERT_TRUE(QFile::rename(scratch() + "/shot.png", inbox() + "/Screenshot waiting.png"));
    ASSERT_TRUE(until([&] { return names().contains("card-shown"); }));
    terminate();
    EXPECT_TRUE(names().contains("card-send"));
}

TEST_F(EndToEnd, ReadTextPrintsBothReadingsAndQuits) {
    QDir().mkpath(support());
    TestFiles::write(support() + "/settings.json", R"({"hasSeenWelcome": true})");
    const TextCorpus::Sample sample = TextCorpus::paragraph(28, TextCorpus::themes()[0], 0, 2);
    ASSERT_TRUE(sample.image.save(scratch() + "/words.png"));
    app = std::make_unique<QProcess>();
    app->setProcessEnvironment(env);
    app->start(program(), {"--read-text", scratch() + "/words.png"});
    ASSERT_TRUE(app->waitForFinished(180000));
    EXPECT_EQ(app->exitCode(), 0);
    const QStringList lines = QString::fromUtf8(app->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << lines.join("|").toStdString();
    EXPECT_TRUE(QRegularExpression("^fast read in [0-9]+\\.[0-9]{2}s: .+ / .+$").match(lines[0]).hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(
        QRegularExpression("^careful read in [0-9]+\\.[0-9]{2}s: .+ / .+$").match(lines[1]).hasMatch())
        << lines[1].toStdString();
    EXPECT_EQ(names().last(), "quit");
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
