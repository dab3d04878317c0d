// GNOME Shell's fixed screenshot folder with the real model: the inbox and its watcher, the folder's
// own watcher, the minimal card on the real clock and the Shot Log. GNOME Shell counts as installed
// through a stand-in program on the search path; its folders are placed by the user's special
// folders file.
#include "ModelHarness.h"

#include "intake/GnomeShellTool.h"
#include "model/RouterDeliverer.h"

#include <QFile>

#include <glib.h>

namespace {

using Kind = ScreenshotTool::Kind;

class GnomeFolders : public ModelHarness {
protected:
    void SetUp() override {
        ModelHarness::SetUp();
        m_path = qgetenv("PATH");
        const QString bin = scratch() + "/bin";
        QDir().mkpath(bin);
        ASSERT_TRUE(TestFiles::write(bin + "/gnome-shell", "#!/bin/sh\nexit 0\n"));
        QFile::setPermissions(bin + "/gnome-shell", QFile::ReadOwner | QFile::ExeOwner);
        qputenv("PATH", bin.toUtf8() + ':' + m_path);
        m_desktop = qgetenv("XDG_CURRENT_DESKTOP");
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        // GLib reads the special folders from its own configuration folder.
        m_userDirs = QString::fromUtf8(g_get_user_config_dir()) + "/user-dirs.dirs";
        ASSERT_TRUE(TestFiles::write(m_userDirs, "XDG_PICTURES_DIR=\"" + scratch().toUtf8() +
                                                     "/Pictures\"\n" + "XDG_VIDEOS_DIR=\"" +
                                                     scratch().toUtf8() + "/Videos\"\n"));
    }
    void TearDown() override {
        if (model) model->quitting();
        ModelHarness::TearDown();
        QFile::remove(m_userDirs);
        qputenv("PATH", m_path);
        qputenv("XDG_CURRENT_DESKTOP", m_desktop);
    }

    // A model on the real clock whose shots go to a folder after a one-second card.
    AppModel& startModel() {
        AppSettings stored;
        for (DestinationKind kind : allCases<DestinationKind>())
            stored.destinations[kind].onByDefault = false;
        stored.destinations[DestinationKind::folder] =
            DestinationSettings(true, scratch() + "/out", QString());
        stored.cardSeconds = 1;
        store->save(stored);
        card = std::make_unique<MinimalCard>(Scheduler::main(), [this] { return model->cardKeep(); });
        AppServices s = services();
        s.clock = &Clock::system();
        s.scheduler = &Scheduler::main();
        s.card = card.get();
        s.router = &RouterDeliverer::shared();
        model = std::make_unique<AppModel>(s);
        model->start();
        return *model;
    }

    QString screenshots() const { return scratch() + "/Pictures/Screenshots"; }

    int logged() const { return log->entries(100, QDateTime::currentDateTimeUtc()).size(); }

    QByteArray m_path;
    QByteArray m_desktop;
    QString m_userDirs;
};

TEST_F(GnomeFolders, TheFolderIsGnomeShellsOwn) {
    EXPECT_EQ(GnomeShellTool::folder(Kind::screenshots), screenshots());
    EXPECT_EQ(GnomeShellTool::folder(Kind::recordings), scratch() + "/Videos/Screencasts");
}

TEST_F(GnomeFolders, ANewShotIsMovedInWhileRoutingAndStaysWhilePaused) {
    QDir().mkpath(screenshots());
    const QString older = picture("Screenshot from 2026-02-28 10-00-00.png", screenshots());
    AppModel& m = startModel();
    ASSERT_TRUE(until([&] { return !events("gnome-folder-watching").isEmpty(); }));

    // A new shot leaves GNOME's folder and reaches the Shot Log.
    const QString name = "Screenshot from 2026-03-01 09-15-02.png";
    const QString staged = picture(name, scratch());
    ASSERT_TRUE(QFile::rename(staged, screenshots() + "/" + name));
    ASSERT_TRUE(until([&] { return logged() == 1 && m.busy() == 0; }, 60000));
    EXPECT_FALSE(QFile::exists(screenshots() + "/" + name));
    EXPECT_TRUE(QFile::exists(scratch() + "/out/" + name));
    ASSERT_EQ(events("routing-moved").size(), 1);
    EXPECT_EQ(events("routing-moved")[0]["name"].toString(), name);
    // What was there before routing began is the user's.
    EXPECT_TRUE(QFile::exists(older));

    // Paused: nothing is moved, also not once the pause is over.
    m.pause(Pause(Pause::untilResumed));
    const QString paused = "Screenshot from 2026-03-01 09-20-00.png";
    picture(paused, screenshots());
    m.resume();
    const QString after = "Screenshot from 2026-03-01 09-25-00.png";
    ASSERT_TRUE(QFile::rename(picture(after, scratch()), screenshots() + "/" + after));
    ASSERT_TRUE(until([&] { return logged() == 2 && m.busy() == 0; }, 60000));
    EXPECT_TRUE(QFile::exists(screenshots() + "/" + paused));
    EXPECT_FALSE(QFile::exists(screenshots() + "/" + after));
    EXPECT_EQ(events("routing-moved").size(), 2);

    QMap<QString, QString> states;
    for (const QJsonObject& e : events("routing"))
        if (!states.contains(e["tool"].toString()))
            states.insert(e["tool"].toString(), e["state"].toString());
    EXPECT_EQ(states.value("gnome-shell"), "routed");
    EXPECT_EQ(states.value("vantrel-screencapture"), "routed");
    EXPECT_EQ(states.size(), 5);
}

TEST_F(GnomeFolders, RoutingOffMovesNothing) {
    AppModel& m = startModel();
    m.changeSettings([](AppSettings& s) { s.routeMacShortcuts = false; });
    ASSERT_TRUE(model->screenshotTools().size() == 4);
    EXPECT_EQ(model->screenshotTools()[3].state, "restored");
    QDir().mkpath(screenshots());
    const QString name = "Screenshot from 2026-03-01 09-30-00.png";
    picture(name, screenshots());
    // A shot dropped into the inbox itself still arrives, and the one in GNOME's folder stays.
    ASSERT_TRUE(QFile::rename(picture("other.png", scratch()), inbox() + "/other.png"));
    ASSERT_TRUE(until([&] { return logged() == 1 && m.busy() == 0; }, 60000));
    EXPECT_TRUE(QFile::exists(screenshots() + "/" + name));
    EXPECT_TRUE(events("routing-moved").isEmpty());
}

// GNOME Shell installed in another desktop's session (or in none named): its folders are neither made
// nor watched, and a picture the person keeps in a folder of that name stays there.
TEST_F(GnomeFolders, OutsideAGnomeSessionItsFoldersAreLeftAlone) {
    for (const char* desktop : {"KDE", "XFCE", ""}) {
        SCOPED_TRACE(desktop);
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        GnomeShellTool gnome;
        for (Kind kind : {Kind::screenshots, Kind::recordings}) {
            const ScreenshotTool::Result r = gnome.route(kind, inbox());
            EXPECT_EQ(r.state, ScreenshotTool::Result::State::leftAlone);
            EXPECT_EQ(r.why, "GNOME Shell takes screenshots only in a GNOME session");
            EXPECT_FALSE(gnome.moving(kind));
            // Nothing was taken over, so nothing is given back either.
            const ScreenshotTool::Result back = gnome.restore(kind, inbox());
            EXPECT_EQ(back.state, ScreenshotTool::Result::State::leftAlone);
            EXPECT_EQ(back.why, r.why);
        }
        EXPECT_FALSE(QFileInfo::exists(scratch() + "/Pictures"));
        EXPECT_FALSE(QFileInfo::exists(scratch() + "/Videos"));
    }
    // The whole model in a KDE session, a shot already in a folder named as GNOME's.
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    QDir().mkpath(screenshots());
    const QString kept = picture("Screenshot from 2026-03-01 10-00-00.png", screenshots());
    AppModel& m = startModel();
    const QString name = "Screenshot from 2026-03-01 10-00-05.png";
    ASSERT_TRUE(QFile::rename(picture(name, scratch()), screenshots() + "/" + name));
    ASSERT_TRUE(QFile::rename(picture("dropped.png", scratch()), inbox() + "/dropped.png"));
    ASSERT_TRUE(until([&] { return logged() == 1 && m.busy() == 0; }, 60000));
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_TRUE(QFile::exists(screenshots() + "/" + name));
    EXPECT_FALSE(QFileInfo::exists(scratch() + "/Videos"));
    EXPECT_TRUE(events("gnome-folder-watching").isEmpty());
    for (const QJsonObject& e : events("routing")) {
        if (e["tool"].toString() == "gnome-shell") {
            EXPECT_EQ(e["state"].toString(), "left alone");
        }
    }
    ASSERT_EQ(model->screenshotTools().size(), 4);
    EXPECT_EQ(model->screenshotTools()[3].state, "left alone");
    // A pause and the quit give back what routing took over: GNOME Shell's folders stay left alone.
    m.pause(Pause(Pause::untilResumed));
    m.quitting();
    model.reset();
    QStringList states;
    for (const QJsonObject& e : events("routing"))
        if (e["tool"].toString() == "gnome-shell") states << e["state"].toString();
    EXPECT_EQ(states, QStringList{"left alone"});
}

TEST_F(GnomeFolders, AShotThatCannotBeMovedStaysWhereItIs) {
    // An inbox below a plain file cannot take anything.
    ASSERT_TRUE(TestFiles::write(scratch() + "/blocker", "x"));
    GnomeShellTool gnome;
    ASSERT_EQ(gnome.route(Kind::screenshots, scratch() + "/blocker/inbox").state,
              ScreenshotTool::Result::State::routed);
    ASSERT_TRUE(until([&] { return !events("gnome-folder-watching").isEmpty(); }));
    const QString name = "Screenshot from 2026-03-01 09-40-00.png";
    ASSERT_TRUE(QFile::rename(picture(name, scratch()), screenshots() + "/" + name));
    ASSERT_TRUE(until([&] { return !events("routing-move-failed").isEmpty(); }));
    EXPECT_TRUE(QFile::exists(screenshots() + "/" + name));
    EXPECT_EQ(events("routing-move-failed")[0]["name"].toString(), name);
    gnome.restore(Kind::screenshots, {});
    EXPECT_FALSE(gnome.moving(Kind::screenshots));
}

} // namespace
