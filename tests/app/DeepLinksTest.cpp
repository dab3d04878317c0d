/*
 * Tests how a vantrel: address opens a window at a given place. The names and numbers of the
 * tour's steps are looked up on their own first; then whole addresses go through DeepLinks::open,
 * and the logged events show which window came up and where. The settings and welcome windows are
 * shared objects that remember their place, so each address starts from known ones. The last test
 * switches the Dock policy on and off.
 */
#include "TestEnv.h"

#include "settings/SettingsWindow.h"
#include "shell/DeepLinks.h"
#include "model/DockPresence.h"
#include "model/WelcomePane.h"
#include "welcome/WelcomeWindow.h"

namespace {

TEST(WelcomePaneNamed, NamesAndNumbers) {
    // Case is ignored but spaces are not trimmed, and several names can lead to one step:
    // clipboard and photos both give defaults. Numbers run from 1 to 5, so 0 and 6 give nothing.
    const QList<QPair<const char*, std::optional<WelcomePane>>> cases = {{"welcome", WelcomePane::welcome},
                                                                         {"1", WelcomePane::welcome},
                                                                         {"WELCOME", WelcomePane::welcome},
                                                                         {"defaults", WelcomePane::defaults},
                                                                         {"Clipboard", WelcomePane::defaults},
                                                                         {"photos", WelcomePane::defaults},
                                                                         {"2", WelcomePane::defaults},
                                                                         {"folders", WelcomePane::folders},
                                                                         {"folder", WelcomePane::folders},
                                                                         {"dropbox", WelcomePane::folders},
                                                                         {"iCloud", WelcomePane::folders},
                                                                         {"3", WelcomePane::folders},
                                                                         {"link", WelcomePane::link},
                                                                         {"4", WelcomePane::link},
                                                                         {"done", WelcomePane::done},
                                                                         {"5", WelcomePane::done},
                                                                         {"0", std::nullopt},
                                                                         {"6", std::nullopt},
                                                                         {"", std::nullopt},
                                                                         {" link", std::nullopt},
                                                                         {"nowhere", std::nullopt}};
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(welcomePaneNamed(name), expected) << name;
    // Raw values count from 0, one below the numbers used in addresses: raw 4 is the step that "5"
    // names.
    EXPECT_EQ(welcomePaneFromRaw(4), WelcomePane::done);
    EXPECT_EQ(welcomePaneFromRaw(5), std::nullopt);
    EXPECT_EQ(welcomePaneFromRaw(-1), std::nullopt);
}

struct LinkCase {
    const char* address;
    const char* host;
    const char* path;
    const char* window; // "settings" or "welcome"
    const char* shown;  // the pane raw value, or the step number from 1
};

// WithParamInterface adds only the parameter, since TempFolders already brings the gtest fixture
// base.
class DeepLinkTable : public TempFolders, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(DeepLinkTable, OpensTheRightPlace) {
    const LinkCase& c = GetParam();
    // Known starting places: settings at Capture, the tour at its link step.
    SettingsWindow::shared().show(SettingsPane::capture);
    WelcomeWindow::shared().show(WelcomePane::link);
    DeepLinks::open(QUrl(QString::fromUtf8(c.address)));

    const QList<QJsonObject> links = events("deep-link");
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0]["host"].toString(), c.host);
    EXPECT_EQ(links[0]["path"].toString(), c.path);
    const QString window = QString::fromLatin1(c.window);
    // Only the expected window's events are counted, so a link that opened the other window leaves
    // one event here and fails the size check.
    const QList<QJsonObject> shown = events(window == "settings" ? "settings-shown" : "welcome-shown");
    ASSERT_EQ(shown.size(), 2) << c.address; // the set-up's and the link's
    EXPECT_EQ(shown[1][window == "settings" ? "pane" : "step"].toString(), c.shown) << c.address;
}

// An unknown or absent settings pane falls back to general. An unknown host, or none, brings
// settings up at the pane it had, capture, and an unknown tour step leaves the tour at link, step
// 4. The logged path keeps its slash and capitals, though the pane is found regardless of case.
INSTANTIATE_TEST_SUITE_P(
    Addresses, DeepLinkTable,
    ::testing::Values(
        LinkCase{"vantrel://settings/Destinations", "settings", "/Destinations", "settings", "destinations"},
        LinkCase{"vantrel://settings/nothing-such", "settings", "/nothing-such", "settings", "general"},
        LinkCase{"vantrel://settings", "settings", "", "settings", "general"},
        LinkCase{"vantrel://log", "log", "", "settings", "log"},
        LinkCase{"vantrel://anything", "anything", "", "settings", "capture"},
        LinkCase{"vantrel://welcome/clipboard", "welcome", "/clipboard", "welcome", "2"},
        LinkCase{"vantrel://welcome/nowhere", "welcome", "/nowhere", "welcome", "4"},
        LinkCase{"vantrel:", "", "", "settings", "capture"}));

TEST(DockPresence, FollowsTheSetting) {
    // The policy is shared by the whole process, so the test sets its own starting point before
    // the first apply.
    DockPresence::setPolicy(DockPresence::Policy::accessory);
    DockPresence::apply(true);
    EXPECT_EQ(DockPresence::policy(), DockPresence::Policy::regular);
    // Applying the same setting twice must leave the policy as it is.
    DockPresence::apply(true);
    EXPECT_EQ(DockPresence::policy(), DockPresence::Policy::regular);
    DockPresence::apply(false);
    EXPECT_EQ(DockPresence::policy(), DockPresence::Policy::accessory);
}

} // namespace
