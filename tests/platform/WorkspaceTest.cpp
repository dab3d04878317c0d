#include "TestEnv.h"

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
