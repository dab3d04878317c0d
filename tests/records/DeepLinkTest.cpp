/*
 * Checks how an address becomes a DeepLink and when two links are equal. Each LinkCase pairs an
 * address with a link built directly by the factory functions, and the parameterised test parses
 * the address and compares kind and name. The last test covers the comparison operators and
 * parsing from a QUrl.
 */
#include "TestEnv.h"

#include "records/DeepLink.h"

namespace {

struct LinkCase {
    const char* address;
    DeepLink expected;
};

// GoogleTest finds this by the type of its argument, so it must stay in the namespace of LinkCase.
// A failing case then shows its address instead of raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.address; }

class DeepLinkParse : public ::testing::TestWithParam<LinkCase> {};

} // namespace

TEST_P(DeepLinkParse, GivesTheExpectedLink) {
    const DeepLink link = DeepLink::parse(QString::fromUtf8(GetParam().address));
    // Kind and name are compared apart, so a failure tells which one differs.
    EXPECT_EQ(link.kind(), GetParam().expected.kind());
    EXPECT_EQ(link.name(), GetParam().expected.name());
}

INSTANTIATE_TEST_SUITE_P(Addresses, DeepLinkParse, ::testing::Values(
    LinkCase {"vantrel://settings/Destinations", DeepLink::settings("destinations")},
    LinkCase {"vantrel://SETTINGS", DeepLink::settings()},
    LinkCase {"vantrel://settings/", DeepLink::settings()},
    LinkCase {"vantrel://settings/shot%20log", DeepLink::settings("log")},
    LinkCase {"vantrel://settings/Shot%20Log%20Extra", DeepLink::settings("shot-log-extra")},
    LinkCase {"vantrel://settings/shot log", DeepLink::settings("log")},
    LinkCase {"vantrel://settings/shot-log", DeepLink::settings("log")},
    LinkCase {"vantrel://settings/shotlog", DeepLink::settings("log")},
    LinkCase {"vantrel://settings/Updates", DeepLink::settings("about")},
    LinkCase {"vantrel://settings/dock", DeepLink::settings("general")},
    LinkCase {"vantrel://settings/nonsense", DeepLink::settings("nonsense")},
    LinkCase {"vantrel://settings/about/ignored?x=1#frag", DeepLink::settings("about")},
    LinkCase {"vantrel://settings//general", DeepLink::settings("general")},
    LinkCase {"vantrel:///settings/general", DeepLink::settings("general")},
    LinkCase {"vantrel:settings/capture", DeepLink::settings("capture")},
    LinkCase {"other-scheme://settings/general", DeepLink::settings("general")},
    LinkCase {"vantrel://welcome/Link", DeepLink::welcome("Link")},
    LinkCase {"vantrel://Welcome/My%20Step", DeepLink::welcome("My Step")},
    LinkCase {"vantrel://welcome", DeepLink::welcome()},
    LinkCase {"vantrel://log/anything", DeepLink::log()},
    LinkCase {"vantrel://LOG", DeepLink::log()},
    LinkCase {"vantrel://", DeepLink::home()},
    LinkCase {"vantrel:", DeepLink::home()},
    LinkCase {"vantrel://other/x", DeepLink::home()},
    LinkCase {"vantrel://?settings", DeepLink::home()},
    LinkCase {"", DeepLink::home()},
    LinkCase {"not a url at all", DeepLink::home()}));

TEST(DeepLink, EqualityComparesKindAndName) {
    EXPECT_EQ(DeepLink::settings("about"), DeepLink::settings("about"));
    EXPECT_NE(DeepLink::settings("about"), DeepLink::settings());
    // Neither call is given a name, so the kind must tell them apart.
    EXPECT_NE(DeepLink::settings(), DeepLink::welcome());
    EXPECT_EQ(DeepLink::parse(QUrl("vantrel://settings/Updates")), DeepLink::settings("about"));
}
