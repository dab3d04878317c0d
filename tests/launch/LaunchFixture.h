#pragma once

// The real application started as a separate process under the test's virtual X display, with a
// private home, runtime folder, support folder, inbox and preferences.
#include "TestEnv.h"
#include "TextCorpus.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <functional>
#include <memory>

// Every program of these tests fails when a finished test's folder is found again at its end.
inline ::testing::Environment* const launchFoldersChecked =
    ::testing::AddGlobalTestEnvironment(new NoFolderLeftBehind);

class Launch : public TempFolders {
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
            ::kill(pid_t(app->processId()), SIGCONT);
            app->kill();
            app->waitForFinished(10000);
        }
        app.reset();
        // The test's folder, runtime folder and home included, goes with it: nothing the
        // application started may still hold it (a file system mounted there, a file kept open).
        const QString root = QFileInfo(scratch()).absolutePath();
        TempFolders::TearDown();
        EXPECT_FALSE(QFileInfo::exists(root)) << "left behind: " << root.toStdString();
    }

    static QString program() { return QStringLiteral(VANTREL_BIN_DIR "/vantrel"); }

    // Settings that keep the welcome tour closed, so no window opens at launch.
    void tourSeen(const QByteArray& more = {}) {
        QDir().mkpath(support());
        TestFiles::write(support() + "/settings.json", "{\"hasSeenWelcome\": true" + more + "}");
    }

    // Settings that keep the tour closed and send every shot, `cardSeconds` after its card came up,
    // to a folder of the test's own and nowhere else; the folder's path.
    QString toAFolderOnly(int cardSeconds) {
        const QString folder = scratch() + "/Delivered";
        QDir().mkpath(folder);
        tourSeen(", \"cardSeconds\": " + QByteArray::number(cardSeconds) +
                 R"(, "destinations": {"clipboard": {"onByDefault": false},
            "photos": {"onByDefault": false}, "folder": {"onByDefault": true, "folderPath": ")" +
                 folder.toUtf8() + R"("}})");
        return folder;
    }
    // A small picture of one colour, as the bytes of a PNG file.
    static QByteArray smallPng(Qt::GlobalColor colour) {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return png;
    }

    void launch(const QStringList& arguments) {
        app = std::make_unique<QProcess>();
        app->setProcessEnvironment(env);
        app->setProcessChannelMode(QProcess::ForwardedChannels);
        app->start(program(), arguments);
        ASSERT_TRUE(app->waitForStarted(20000));
    }
    // Starts the application and waits until it watches the inbox (its launch has finished).
    void launchAndWait(const QStringList& arguments = {}) {
        launch(arguments);
        ASSERT_TRUE(until([&] { return names().contains("inbox-watching"); }))
            << names().join(" ").toStdString();
    }

    struct Finished {
        int status = -1;
        QString out;
        QString err;
    };
    // A later launch, run to its end with `environment`.
    static Finished runOnce(const QStringList& arguments, const QProcessEnvironment& environment,
                            int ms = 60000) {
        QProcess later;
        later.setProcessEnvironment(environment);
        later.start(program(), arguments);
        if (!later.waitForFinished(ms)) {
            later.kill();
            later.waitForFinished(5000);
            return {};
        }
        return {later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -1,
                QString::fromLocal8Bit(later.readAllStandardOutput()),
                QString::fromLocal8Bit(later.readAllStandardError())};
    }
    Finished runOnce(const QStringList& arguments) const { return runOnce(arguments, env); }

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
    // The records named `event`.
    QList<QJsonObject> records(const QString& event) const {
        QList<QJsonObject> out;
        for (const QJsonObject& o : log())
            if (o["event"] == event) out << o;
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
    // The quit steps ran: "quit" is the last record and the screenshot preferences no longer point
    // at the inbox.
    void quitStepsRan() const {
        EXPECT_EQ(names().indexOf("quit"), names().size() - 1) << names().join(" ").toStdString();
        const QJsonObject prefsNow = screencapture();
        for (auto it = prefsNow.begin(); it != prefsNow.end(); ++it)
            EXPECT_NE(it.value().toString(), inbox()) << it.key().toStdString();
    }
    void terminate() {
        ::kill(pid_t(app->processId()), SIGTERM);
        ASSERT_TRUE(app->waitForFinished(30000));
        EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app->exitCode(), 0);
        const QStringList events = names();
        const qsizetype signal = events.indexOf("signal");
        ASSERT_GE(signal, 0);
        EXPECT_LT(signal, events.indexOf("quit"));
        for (const QJsonObject& o : records("signal"))
            EXPECT_EQ(o["signal"].toString(), "15");
        quitStepsRan();
    }

    // "--read-text" on a picture of two lines of words: both readings printed, then the normal quit.
    void readTextAndQuit() {
        tourSeen();
        const TextCorpus::Sample sample = TextCorpus::paragraph(28, TextCorpus::themes()[0], 0, 2);
        ASSERT_TRUE(sample.image.save(scratch() + "/words.png"));
        app = std::make_unique<QProcess>();
        app->setProcessEnvironment(env);
        app->start(program(), {"--read-text", scratch() + "/words.png"});
        ASSERT_TRUE(app->waitForFinished(180000)) << "the application did not end";
        EXPECT_EQ(app->exitCode(), 0);
        expectBothReadings(QString::fromUtf8(app->readAllStandardOutput()));
        quitStepsRan();
    }
    static void expectBothReadings(const QString& output) {
        const QStringList lines = output.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << lines.join("|").toStdString();
        EXPECT_TRUE(
            QRegularExpression("^fast read in [0-9]+\\.[0-9]{2}s: .+ / .+$").match(lines[0]).hasMatch())
            << lines[0].toStdString();
        EXPECT_TRUE(
            QRegularExpression("^careful read in [0-9]+\\.[0-9]{2}s: .+ / .+$").match(lines[1]).hasMatch())
            << lines[1].toStdString();
    }

    QProcessEnvironment env;
    std::unique_ptr<QProcess> app;
};
