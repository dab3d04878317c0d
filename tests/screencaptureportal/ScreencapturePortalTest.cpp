// The capture program in a Wayland session (run on a private D-Bus session): every mode goes
// through the desktop portal's Screenshot service, played by stand-in-screenshot-portal, without
// any display. The portal's picture is written where the program was asked to write it; a closed
// dialog is a cancel; a failed, refusing or missing portal, and an empty picture, are one-line
// failures. Whatever file the portal's answer names, only the portal's own new screenshot is
// removed, and nothing blocks the program for good.
#include "intake/ScreencaptureDefaults.h"
#include "platform/PortalPicture.h"
#include "platform/ScreenshotPortal.h"

#include "TestEnv.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString tool = QStringLiteral(VANTREL_BIN_DIR "/vantrel-screencapture");
const QString standIn = QStringLiteral(VANTREL_BIN_DIR "/stand-in-screenshot-portal");
const QString portalName = QStringLiteral("org.freedesktop.portal.Desktop");

struct Result {
    int status = -1;
    QString stderr;
};

class ScreencapturePortalTest : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run this program in dbus-run-session";
        ASSERT_TRUE(QFileInfo(tool).isExecutable());
        // The private home's Pictures folder, empty for each test.
        QDir(pictures()).removeRecursively();
        QDir().mkpath(pictures());
        QDir().mkpath(scratch() + "/portal");
        QDir().mkpath(scratch() + "/out");
        // What the desktop shows: a wallpaper colour and a window.
        QImage screen(320, 200, QImage::Format_RGB32);
        screen.fill(QColor(40, 90, 160));
        for (int y = 50; y < 120; ++y)
            for (int x = 60; x < 200; ++x)
                screen.setPixelColor(x, y, QColor(230, 230, 230));
        ASSERT_TRUE(screen.save(picture()));
    }
    void TearDown() override {
        stopPortal();
        TempFolders::TearDown();
    }

    QString picture() const { return scratch() + "/portal/screen.png"; }
    // Where the desktops' portals save their screenshots, and the stand-in its own.
    static QString pictures() { return QDir::homePath() + "/Pictures"; }
    QString callsFile() const { return scratch() + "/portal/calls"; }
    QStringList calls() const {
        return QString::fromUtf8(TestFiles::read(callsFile())).split('\n', Qt::SkipEmptyParts);
    }
    // The pictures the stand-in handed out and nobody removed.
    QStringList portalFiles() const { return QDir(pictures()).entryList({"portal-shot-*"}, QDir::Files); }

    void startPortal(const QString& answer, const QString& file = {}, const QStringList& more = {}) {
        stopPortal();
        m_portal = std::make_unique<QProcess>();
        m_portal->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_portal->start(standIn, QStringList{"--answer", answer, "--picture", file.isEmpty() ? picture() : file,
                                             "--folder", pictures(), "--calls", callsFile()} +
                                     more);
        ASSERT_TRUE(m_portal->waitForStarted(30'000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_portal->canReadLine() || m_portal->state() == QProcess::NotRunning; },
                                    30'000));
        ASSERT_EQ(m_portal->readLine(), "ready\n");
    }
    void stopPortal() {
        if (!m_portal) return;
        m_portal->kill();
        m_portal->waitForFinished(30'000);
        m_portal.reset();
        // The next stand-in can only take the name once the bus has let go of this one's.
        EXPECT_TRUE(QTest::qWaitFor(
            [] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(portalName).value(); },
            30'000));
    }

    // A Wayland session: no X display at all.
    static QProcessEnvironment wayland(const QString& how = "XDG_SESSION_TYPE") {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("XDG_SESSION_TYPE");
        env.remove("QT_QPA_PLATFORM");
        if (how == "XDG_SESSION_TYPE") env.insert("XDG_SESSION_TYPE", "wayland");
        else env.insert("WAYLAND_DISPLAY", "wayland-vantrel-test");
        return env;
    }
    Result runTool(const QStringList& args, const QProcessEnvironment& env = wayland()) {
        QProcess process;
        process.setProgram(tool);
        process.setArguments(args);
        process.setProcessEnvironment(env);
        process.start();
        EXPECT_TRUE(process.waitForStarted(30'000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 120'000));
        return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
    }
    QStringList files(const QString& folder) const {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    void expectThePortalsPicture(const QString& path) const {
        const QImage written(path);
        ASSERT_FALSE(written.isNull()) << path.toStdString();
        const QImage shown(picture());
        EXPECT_EQ(written.size(), shown.size());
        EXPECT_EQ(written.pixelColor(100, 80), QColor(230, 230, 230));
        EXPECT_EQ(written.pixelColor(5, 5), QColor(40, 90, 160));
    }

    std::unique_ptr<QProcess> m_portal;
};

TEST_F(ScreencapturePortalTest, EveryModeAsksThePortalAndWritesItsPicture) {
    const struct {
        const char* what;
        QStringList mode;
        const char* interactive;
        const char* how;
    } cases[] = {
        {"screen", {}, "false", "XDG_SESSION_TYPE"},
        {"selection", {"-i", "-s"}, "true", "XDG_SESSION_TYPE"},
        {"window", {"-i", "-W"}, "true", "XDG_SESSION_TYPE"},
        {"selection, WAYLAND_DISPLAY alone", {"-i", "-s"}, "true", "WAYLAND_DISPLAY"},
    };
    startPortal("0");
    int n = 0;
    for (const auto& c : cases) {
        const QString target = scratch() + QStringLiteral("/out/shot%1.png").arg(++n);
        const Result result = runTool(QStringList{"-x", "-t", "png"} + c.mode + QStringList{target}, wayland(c.how));
        EXPECT_EQ(result.status, 0) << c.what << ": " << result.stderr.toStdString();
        EXPECT_EQ(result.stderr, "") << c.what;
        expectThePortalsPicture(target);
        ASSERT_EQ(calls().size(), n) << c.what;
        EXPECT_TRUE(calls().last().startsWith(QStringLiteral("interactive=%1 token=vantrel_capture_").arg(c.interactive)))
            << c.what << ": " << calls().last().toStdString();
        EXPECT_EQ(portalFiles(), QStringList()) << c.what << ": the portal's own file is removed";
    }
    EXPECT_EQ(files(scratch() + "/out").size(), n) << "no temporary file is left";
}

TEST_F(ScreencapturePortalTest, ThePictureIsConvertedAndPlacedByTheLocationRules) {
    startPortal("0");
    // Screen mode with a path per screen: the portal's one picture goes to the first path.
    const QString first = scratch() + "/out/a.jpg", second = scratch() + "/out/a (2).jpg";
    Result result = runTool({"-x", "-t", "jpg", first, second});
    ASSERT_EQ(result.status, 0) << result.stderr.toStdString();
    EXPECT_EQ(QImageReader(first).format(), "jpeg");
    EXPECT_EQ(QImage(first).size(), QSize(320, 200));
    EXPECT_FALSE(QFileInfo::exists(second));

    // A taken name is never replaced.
    ASSERT_TRUE(TestFiles::write(scratch() + "/out/taken.png", "the user's file"));
    ASSERT_EQ(runTool({"-x", scratch() + "/out/taken.png"}).status, 0);
    EXPECT_EQ(TestFiles::read(scratch() + "/out/taken.png"), "the user's file");
    expectThePortalsPicture(scratch() + "/out/taken-1.png");

    // Without a path: the location preference.
    const QString chosen = scratch() + "/chosen";
    QDir().mkpath(chosen);
    ScreencaptureDefaults::setLocation(chosen);
    ASSERT_EQ(runTool({"-x", "-i", "-s"}).status, 0);
    const QStringList made = files(chosen);
    ASSERT_EQ(made.size(), 1);
    EXPECT_TRUE(QRegularExpression(R"(^Screenshot \d{4}-\d\d-\d\d at \d{1,2}\.\d\d\.\d\d .+\.png$)")
                    .match(made[0])
                    .hasMatch())
        << made[0].toStdString();
    expectThePortalsPicture(chosen + "/" + made[0]);
    EXPECT_EQ(portalFiles(), QStringList());
}

// The portal's other answers, and no portal at all.
TEST_F(ScreencapturePortalTest, CancelFailureAndNoPortal) {
    QImage empty(320, 200, QImage::Format_ARGB32);
    empty.fill(Qt::transparent);
    const QString emptyFile = scratch() + "/portal/empty.png";
    ASSERT_TRUE(empty.save(emptyFile));
    const QString failed = "the desktop could not take the screenshot (the desktop portal answered that it failed)\n";
    const struct {
        const char* what;
        QString answer; // empty: no portal
        QString file;
        QStringList more;
        QString stderr; // empty: cancelled
    } cases[] = {
        {"the dialog closed", "1", {}, {}, ""},
        {"the desktop failed", "2", {}, {}, failed},
        {"the desktop failed, screenshots allowed", "2", {}, {"--permission", "yes"}, failed},
        {"the person refused screenshots once", "2", {}, {"--permission", "no"},
         ScreenshotPortal::refusedSentence() + "\n"},
        {"an empty picture", "0", emptyFile, {}, "the screen could not be read: the picture came back empty\n"},
        {"no portal", "", {}, {},
         "the desktop portal (xdg-desktop-portal) does not answer, so the screen cannot be captured in this "
         "Wayland session. Try again; if it still does not answer, log out and back in, which starts the desktop "
         "portal afresh.\n"},
    };
    for (const auto& c : cases) {
        if (c.answer.isEmpty()) stopPortal();
        else startPortal(c.answer, c.file, c.more);
        for (const QStringList& mode : {QStringList{"-i", "-s"}, QStringList{}}) {
            const QString target = scratch() + "/out/none.png";
            const Result result = runTool(QStringList{"-x"} + mode + QStringList{target});
            EXPECT_EQ(result.status, 1) << c.what;
            EXPECT_EQ(result.stderr, c.stderr) << c.what;
            EXPECT_FALSE(QFileInfo::exists(target)) << c.what;
        }
    }
}

// The answer names a file; the program reads it only when it is a regular file and removes only the
// portal's own new screenshot. Every other file named stays as it was, and none holds the program.
TEST_F(ScreencapturePortalTest, OnlyThePortalsOwnNewFileIsRemoved) {
    const QString elsewhere = scratch() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The person's files, all made before the capture.
    const QString notes = pictures() + "/notes.txt";
    ASSERT_TRUE(TestFiles::write(notes, "the person's notes"));
    const QString photo = elsewhere + "/photo.png";
    ASSERT_TRUE(QFile::copy(picture(), photo));
    const QString earlier = pictures() + "/Screenshot.png";
    ASSERT_TRUE(QFile::copy(picture(), earlier));
    const QString link = pictures() + "/link.png";
    ASSERT_TRUE(QFile::link(photo, link));
    const QString big = pictures() + "/big.png";
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(PortalPicture::maxBytes + 1)); // sparse: no disk is used
    }
    const QString fifo = pictures() + "/fifo.png";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString secondLink = elsewhere + "/kept.png";

    const QString unreadable = "the picture that the desktop portal gave cannot be read\n";
    const struct {
        const char* what;
        QStringList portal;
        int status;
        QString stderr;
        QString stays;
    } cases[] = {
        {"a text file of the person's", {"--names", notes}, 1, unreadable, notes},
        {"a picture outside the screenshot folders", {"--names", photo}, 0, "", photo},
        {"an earlier picture in the Pictures folder", {"--names", earlier}, 0, "", earlier},
        {"a symbolic link", {"--names", link}, 1, "the desktop portal named a link, not a picture file\n", link},
        {"a file too large for a picture", {"--names", big}, 1,
         "the file that the desktop portal named is too large for a picture (over 512 MB)\n", big},
        {"a FIFO", {"--names", fifo}, 1, "the desktop portal named something that is not a picture file\n", fifo},
        {"its new file, linked elsewhere too", {"--link", secondLink}, 0, "", secondLink},
    };
    for (const auto& c : cases) {
        startPortal("0", {}, c.portal);
        const QFileInfo before(c.stays);
        const QString target = scratch() + "/out/shot.png";
        QFile::remove(target);
        const Result result = runTool({"-x", target});
        EXPECT_EQ(result.status, c.status) << c.what << ": " << result.stderr.toStdString();
        EXPECT_EQ(result.stderr, c.stderr) << c.what;
        if (c.status == 0) expectThePortalsPicture(target);
        const QFileInfo after(c.stays);
        EXPECT_TRUE(after.exists() || after.isSymLink()) << c.what << ": removed";
        EXPECT_EQ(after.isSymLink(), before.isSymLink()) << c.what;
        EXPECT_EQ(after.size(), before.size()) << c.what;
    }
    EXPECT_EQ(TestFiles::read(notes), "the person's notes");
    EXPECT_EQ(QFile::symLinkTarget(link), photo);
    EXPECT_EQ(portalFiles(), QStringList{"portal-shot-1.png"}) << "the portal's file with a second link stays";

    // A new file of the portal's made where the desktops' portals save no screenshot stays too.
    startPortal("0", {}, {"--folder", elsewhere});
    const QString target = scratch() + "/out/shot.png";
    QFile::remove(target);
    const Result result = runTool({"-x", target});
    EXPECT_EQ(result.status, 0) << result.stderr.toStdString();
    expectThePortalsPicture(target);
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/portal-shot-1.png")) << "the new file outside the screenshot folders";
}

// A request without a dialog of the person's own ends at its limit; an interactive one waits for
// the person.
TEST_F(ScreencapturePortalTest, ARequestWithoutADialogEndsAtItsLimit) {
    startPortal("never");
    std::optional<ScreenshotPortal::Outcome> plain, interactive;
    ScreenshotPortal::take(QDBusConnection::sessionBus(), false, [&](ScreenshotPortal::Outcome o) { plain = o; }, 300);
    ScreenshotPortal::take(QDBusConnection::sessionBus(), true, [&](ScreenshotPortal::Outcome o) { interactive = o; },
                           300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return plain.has_value() && calls().size() == 2; }, 30'000));
    EXPECT_EQ(plain->kind, ScreenshotPortal::Outcome::Kind::failed);
    // A whole sentence that says what to try.
    EXPECT_EQ(plain->error, "the desktop portal did not answer the screenshot request within 0.3 seconds. Try "
                            "again; if it still does not answer, log out and back in, which starts the desktop "
                            "portal afresh.");
    EXPECT_FALSE(interactive.has_value()) << "the person's dialog is still up";
    stopPortal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return interactive.has_value(); }, 30'000));
    EXPECT_EQ(interactive->error, "the desktop portal ended before it took the screenshot");
}

// The portal's file that comes after the request ran out of time is still taken in for a while and
// goes by the same rule as one in time: the portal's own new file is removed, anything else stays.
TEST_F(ScreencapturePortalTest, AFileTheDesktopWritesAfterTheLimitIsClearedUpByTheSameRule) {
    startPortal("0", {}, {"--after-ms", "1500"});
    const qint64 began = PortalPicture::now();
    std::optional<ScreenshotPortal::Outcome> outcome;
    std::optional<QString> late;
    ScreenshotPortal::take(
        QDBusConnection::sessionBus(), false, [&](ScreenshotPortal::Outcome o) { outcome = o; }, 300,
        [&](const QString& file) { late = file; }, 60'000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 30'000));
    EXPECT_EQ(outcome->kind, ScreenshotPortal::Outcome::Kind::failed);
    EXPECT_TRUE(outcome->answerMayFollow);
    EXPECT_FALSE(late.has_value()) << "the failure is told before the answer";
    ASSERT_TRUE(QTest::qWaitFor([&] { return late.has_value(); }, 30'000)) << "the late answer was not taken in";
    EXPECT_EQ(*late, pictures() + "/portal-shot-1.png");
    const std::optional<PortalPicture> picture = PortalPicture::read(*late, began);
    ASSERT_TRUE(picture.has_value());
    EXPECT_TRUE(picture->removeIfPortalsOwn());
    EXPECT_TRUE(portalFiles().isEmpty());
}

} // namespace
