// The resident application maps the large libraries only when a shot needs them: no FFmpeg,
// Tesseract, libsecret, libcurl, OpenSSL or libcanberra after start, no FFmpeg ever, since
// recordings are measured by a helper program, and no libcurl or OpenSSL after the packaged copy's
// update check, since the feed is loaded by another; no Qt Network at all.
#include "Clips.h"
#include "TestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <csignal>

namespace {

class ResidentLibraries : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        for (const char* sub : {"/home", "/run"})
            QDir().mkpath(scratch() + sub);
        QFile::setPermissions(scratch() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", scratch() + "/home");
        env.insert("XDG_RUNTIME_DIR", scratch() + "/run");
        env.insert("XDG_CONFIG_HOME", scratch() + "/home/.config");
        env.insert("XDG_DATA_HOME", scratch() + "/home/.local/share");
        env.insert("VANTREL_SUPPORT_DIR", support());
        env.insert("VANTREL_INBOX_DIR", inbox());
        env.insert("VANTREL_PREFS_DIR", prefs());
        env.insert("VANTREL_PHOTOS_DIR", scratch() + "/photos");
        env.insert("QT_QPA_PLATFORM", "xcb");
        QDir().mkpath(support());
        TestFiles::write(support() + "/settings.json", R"({"cardSeconds": 2, "hasSeenWelcome": true})");
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            ::kill(pid_t(app.processId()), SIGTERM);
            if (!app.waitForFinished(30000)) {
                app.kill();
                app.waitForFinished(10000);
            }
        }
        TempFolders::TearDown();
    }

    // The shared objects mapped into the application whose file names start with one of `stems`.
    QStringList mapped(const QStringList& stems) const {
        QStringList found;
        const QByteArray maps = TestFiles::read(QStringLiteral("/proc/%1/maps").arg(app.processId()));
        for (const QByteArray& line : maps.split('\n')) {
            const qsizetype slash = line.lastIndexOf('/');
            if (slash < 0) continue;
            const QString file = QString::fromUtf8(line.mid(slash + 1));
            for (const QString& stem : stems)
                if (file.startsWith(stem) && !found.contains(file)) found << file;
        }
        return found;
    }

    QStringList eventNames() const {
        QStringList out;
        for (const QByteArray& line : TestFiles::read(support() + "/diagnostics.jsonl").split('\n'))
            if (!line.isEmpty()) out << QJsonDocument::fromJson(line).object()["event"].toString();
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

    QProcess app;
};

const QStringList ffmpeg = {"libavformat.", "libavcodec.", "libswscale.", "libavutil."};
const QStringList loadedOnUse =
    ffmpeg + QStringList{"libtesseract.", "liblept.", "libvantrel-",  "libsecret-", "libcurl.",
                         "libcrypto.",    "libssl.",  "libcanberra.", "libpam."};

TEST_F(ResidentLibraries, NoneOfTheLargeLibrariesAtStartAndNoFFmpegAfterARecording) {
    app.start(QStringLiteral(VANTREL_BIN_DIR "/vantrel"), {});
    ASSERT_TRUE(app.waitForStarted(20000));
    ASSERT_TRUE(until([&] { return eventNames().contains("inbox-watching"); }));
    EXPECT_EQ(mapped(loadedOnUse), QStringList());

    // A recording is measured by the helper program: its size reaches the Shot Log, and FFmpeg
    // never enters the application.
    ASSERT_TRUE(Clips::make(scratch() + "/clip.mp4", 64, 48, 1.0));
    ASSERT_TRUE(QFile::rename(scratch() + "/clip.mp4", inbox() + "/Recording.mp4"));
    ASSERT_TRUE(until([&] { return !TestFiles::read(support() + "/shots.jsonl").isEmpty(); }));
    const QJsonObject entry =
        QJsonDocument::fromJson(TestFiles::read(support() + "/shots.jsonl").split('\n').first()).object();
    EXPECT_EQ(entry["pixelWidth"].toInteger(), 64);
    EXPECT_EQ(entry["pixelHeight"].toInteger(), 48);
    EXPECT_TRUE(entry["isMovie"].toBool());
    EXPECT_EQ(mapped(ffmpeg), QStringList());
}

TEST_F(ResidentLibraries, NoHttpOrTlsLibraryStaysAfterTheUpdateCheck) {
    // The packaged copy, as an installed user runs it, with a feed on a port nobody listens on: the
    // check fails at once, after HTTP would have been loaded.
    const QString folder = scratch() + "/package";
    const QString key = QString::fromLatin1(QByteArray(32, '\x5a').toBase64());
    QProcess package;
    package.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    package.setStandardOutputFile(QProcess::nullDevice());
    package.start("bash", {QStringLiteral(VANTREL_SOURCE_DIR "/scripts/package"), "--build",
                           QStringLiteral(VANTREL_BIN_DIR "/.."), "--out", folder, "--folder-only", "--feed",
                           "https://127.0.0.1:9/feed.xml", "--public-key", key});
    ASSERT_TRUE(package.waitForFinished(120000));
    ASSERT_EQ(package.exitCode(), 0);
    // Automatic checks allowed, the last one long ago: the check runs at start.
    TestFiles::write(prefs() + "/com.orvane.vantrel.updater.json",
                     R"({"automaticChecks": true, "lastCheck": "2020-01-01T00:00:00Z"})");

    app.start(folder + "/Vantrel/vantrel", {});
    ASSERT_TRUE(app.waitForStarted(20000));
    ASSERT_TRUE(until([&] { return eventNames().contains("update-check-failed"); }))
        << eventNames().join(' ').toStdString();
    // Nor Qt Network, with its Kerberos and proxy libraries, ever; nor GIO before the desktop's
    // shortcuts are read.
    EXPECT_EQ(mapped({"libcurl.", "libssl.", "libcrypto.", "libQt6Network.", "libgssapi_krb5.", "libkrb5.",
                      "libk5crypto.", "libproxy.", "libgio-2.0.", "libgobject-2.0."}),
              QStringList());
}

} // namespace
