#include "DesktopOpener.h"

#include "platform/Workspace.h"

namespace {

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

// Without a way to select the file, its folder opens.
TEST(Workspace, RevealOpensTheFolderByDefault) {
    CountingWorkspace workspace;
    workspace.reveal("/home/me/Desktop/report.txt");
    EXPECT_EQ(workspace.opened, QList<QUrl>{QUrl::fromLocalFile("/home/me/Desktop")});
}


// Show in Files where nothing opens folders (the opener exits 3): a folder or a file is never
// counted as shown because the opener started; the answer is its outcome.
TEST_F(DesktopOpener, NothingThatOpensFoldersIsNotShown) {
    DesktopWorkspace desktop;
    EXPECT_EQ(answer([&](auto done) { desktop.openFolder(folder(), done); }), std::optional(false));
    ASSERT_TRUE(TestFiles::write(folder() + "/Shot.png", "png"));
    EXPECT_EQ(answer([&](auto done) { Workspace::system().reveal(folder() + "/Shot.png", done); }),
              std::optional(false));
}

TEST_F(DesktopOpener, AFileManagerThatOpensTheFolderShowsIt) {
    withFileManager();
    ASSERT_TRUE(TestFiles::write(folder() + "/Shot.png", "png"));
    EXPECT_EQ(answer([&](auto done) { Workspace::system().reveal(folder() + "/Shot.png", done); }),
              std::optional(true));
    EXPECT_EQ(TestFiles::read(noted()).trimmed(), folder().toUtf8());
}

// A web address opened where no browser is: the answer is the opener's outcome, not its start; with a
// browser it opens. What is refused is never handed to the opener.
TEST_F(DesktopOpener, AWebAddressWithoutABrowserIsNotOpened) {
    DesktopWorkspace desktop;
    const QUrl site("https://vantrel.orvane.com/");
    EXPECT_EQ(answer([&](auto done) { desktop.openLink(site, done); }), std::optional(false));
    EXPECT_EQ(answer([&](auto done) { desktop.openLink(QUrl("file:///etc/passwd"), done); }), std::optional(false));
    withBrowser();
    EXPECT_EQ(answer([&](auto done) { desktop.openLink(site, done); }), std::optional(true));
    EXPECT_EQ(TestFiles::read(noted()).trimmed(), site.toEncoded());
}
