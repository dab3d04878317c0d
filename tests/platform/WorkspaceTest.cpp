#include "DesktopOpener.h"

#include "platform/Workspace.h"

#include <QElapsedTimer>

#include <csignal>

namespace {

// Patience enough for the desktop's own opener to give up on a loaded computer.
constexpr int patientMs = 120'000;

class CountingWorkspace : public Workspace {
public:
    bool open(const QUrl& url) override {
        opened << url;
        return true;
    }
    QList<QUrl> opened;
};

} // namespace

// Views open web and mail addresses and the application's own links, nothing else.
TEST(Workspace, OpensOnlyLinksAViewMayOffer) {
    const QList<std::pair<const char*, bool>> cases = {
        {"https://orvane.com/report", true},    {"http://example.com", true},
        {"mailto:support@orvane.com", true},    {"vantrel://settings/about", true},
        {"HTTPS://ORVANE.COM", true},           {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},         {"smb://server/share", false},
        {"/home/me/Desktop/report.txt", false}, {"", false},
    };
    CountingWorkspace workspace;
    for (const auto& [address, ok] : cases) {
        EXPECT_EQ(Workspace::isOpenableLink(QUrl(address)), ok) << address;
        EXPECT_EQ(workspace.openLink(QUrl(address)), ok) << address;
    }
    EXPECT_EQ(workspace.opened.size(), 5);
}

// Without a way to select the file, its folder opens; for a file that is gone, the nearest folder
// that exists, never a file on the way.
TEST(Workspace, RevealOpensTheFolderByDefault) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("Desktop")));
    ASSERT_TRUE(TestFiles::write(dir.filePath("Desktop/report.txt"), "report"));
    CountingWorkspace workspace;
    workspace.reveal(dir.filePath("Desktop/report.txt"));
    workspace.reveal(dir.filePath("Desktop/report.txt/gone.txt"));
    workspace.reveal(dir.filePath("gone/report.txt"));
    EXPECT_EQ(workspace.opened, (QList<QUrl>{QUrl::fromLocalFile(dir.filePath("Desktop")),
                                             QUrl::fromLocalFile(dir.filePath("Desktop")),
                                             QUrl::fromLocalFile(dir.path())}));
}


// Show in Files where nothing opens folders (the opener exits 3): a folder or a file is never
// counted as shown because the opener started; the answer is its outcome. (The opener is given all
// the time a loaded computer may take to try every program it knows.)
TEST_F(DesktopOpener, NothingThatOpensFoldersIsNotShown) {
    DesktopWorkspace desktop(patientMs);
    EXPECT_EQ(answer([&](auto done) { desktop.openFolder(folder(), done); }), std::optional(false));
    ASSERT_TRUE(TestFiles::write(folder() + "/Shot.png", "png"));
    EXPECT_EQ(answer([&](auto done) { desktop.reveal(folder() + "/Shot.png", done); }), std::optional(false));
}

// The opener's answer comes within its patience: one still running then (a browser that runs in the
// foreground, here one that fails much later) has opened the address, and nothing more is heard of
// it; one that gives up within it has not.
TEST_F(DesktopOpener, TheOpenersAnswerComesWithinItsPatience) {
    const QString browser = path("browser.pid");
    standIn("xdg-open", "sleep 600 & echo $! > '" + browser.toUtf8() + "'; wait; exit 4");
    DesktopWorkspace desktop(1000);
    const QUrl site("https://vantrel.orvane.com/");
    int answers = 0;
    std::optional<bool> opened;
    QElapsedTimer waited;
    waited.start();
    desktop.openLink(site, [&](bool shown) {
        opened = shown;
        ++answers;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.has_value(); }, 30000));
    EXPECT_LT(waited.elapsed(), 20000);
    EXPECT_EQ(opened, std::optional(true));
    EXPECT_EQ(TestFiles::read(heard("xdg-open")), site.toEncoded() + "\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(browser); }, 30000));
    ::kill(pid_t(TestFiles::read(browser).trimmed().toInt()), SIGTERM);
    QTest::qWait(300);
    EXPECT_EQ(answers, 1);

    standIn("xdg-open", "exit 3");
    EXPECT_EQ(answer([&](auto done) { desktop.openLink(site, done); }), std::optional(false));
    EXPECT_EQ(answer([&](auto done) { desktop.openFolder(folder(), done); }), std::optional(false));
}

TEST_F(DesktopOpener, AFileManagerThatOpensTheFolderShowsIt) {
    withFileManager();
    ASSERT_TRUE(TestFiles::write(folder() + "/Shot.png", "png"));
    DesktopWorkspace desktop(patientMs);
    EXPECT_EQ(answer([&](auto done) { desktop.reveal(folder() + "/Shot.png", done); }),
              std::optional(true));
    EXPECT_EQ(TestFiles::read(noted()).trimmed(), folder().toUtf8());
}

// A web address opened where no browser is: the answer is the opener's outcome, not its start; with a
// browser it opens. What is refused is never handed to the opener.
TEST_F(DesktopOpener, AWebAddressWithoutABrowserIsNotOpened) {
    DesktopWorkspace desktop(patientMs);
    const QUrl site("https://vantrel.orvane.com/");
    EXPECT_EQ(answer([&](auto done) { desktop.openLink(site, done); }), std::optional(false));
    EXPECT_EQ(answer([&](auto done) { desktop.openLink(QUrl("file:///etc/passwd"), done); }), std::optional(false));
    withBrowser();
    EXPECT_EQ(answer([&](auto done) { desktop.openLink(site, done); }), std::optional(true));
    EXPECT_EQ(TestFiles::read(noted()).trimmed(), site.toEncoded());
}
