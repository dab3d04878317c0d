// The Link test's checks that come before any network traffic, and its test object.
#include "delivery/LinkTest.h"
#include "platform/HttpSession.h"

#include "TestEnv.h"

#include <QImage>
#include <QLocale>
#include <QRegularExpression>

namespace LinkTest {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// Outcome. A failed comparison then shows the address or the message.
inline void PrintTo(const Outcome& o, std::ostream* os) {
    *os << (o.kind == Outcome::Kind::uploaded ? "uploaded " + o.url.toString().toStdString()
                                              : "failed \"" + o.message.toStdString() + "\"");
}
} // namespace LinkTest

class LinkTestLocal : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        // Pins the default locale, so that text formed with it does not vary with the machine's
        // language.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override {
        QLocale::setDefault(QLocale::system());
        TempFolders::TearDown();
    }
    // The secret is not among these settings; run() and missing() take it as a separate argument.
    static LinkSettings complete() {
        LinkSettings s;
        s.endpoint = "https://s3.example.com";
        s.bucket = "shots";
        s.accessKeyID = "AKID";
        s.publicBaseURL = "https://cdn.example.com";
        return s;
    }
};

TEST_F(LinkTestLocal, PixelIsOneHalfTransparentBluePixel) {
    EXPECT_EQ(LinkTest::pixel().size(), 70);
    const QImage image = QImage::fromData(LinkTest::pixel(), "PNG");
    ASSERT_EQ(image.size(), QSize(1, 1));
    EXPECT_EQ(image.pixelColor(0, 0).blue(), 255);
    EXPECT_EQ(image.pixelColor(0, 0).red(), 0);
    // Half of 255 is 127.5, so 127 is the nearest whole value below half.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 127);
}

TEST_F(LinkTestLocal, AllFieldsEmptyNamesThemInOrderAndSendsNothing) {
    // The secret is empty as well, so all five names appear in the sentence.
    const LinkTest::Outcome out = LinkTest::run(LinkSettings{}, "", QDateTime::currentDateTime(), HttpSession::shared());
    EXPECT_EQ(out, LinkTest::Outcome::failed(
                       "Fill in Endpoint, Bucket, Access key ID, Secret access key, and Public address first."));
    EXPECT_TRUE(events("link-test").isEmpty());
}

TEST_F(LinkTestLocal, BlankSecretIsGivenButBlankBucketIsMissing) {
    LinkSettings s = complete();
    s.bucket = " \t ";
    // A bucket of blanks counts as missing, while a secret of two spaces counts as given: only an
    // empty secret is missing, as the next call shows.
    EXPECT_EQ(LinkTest::missing(s, "  "), QStringList{"Bucket"});
    s.endpoint = "\t";
    EXPECT_EQ(LinkTest::missing(s, ""), (QStringList{"Endpoint", "Bucket", "Secret access key"}));
}

TEST_F(LinkTestLocal, AddressesThatAreNotWebAddressesFailBeforeAnyUpload) {
    struct Case {
        QString endpoint, publicBase, sentence;
    };
    const QString endpointSentence = "The Endpoint is not a web address. It starts with https://.";
    const QString publicSentence = "The Public address is not a web address. It starts with https://.";
    // Each case spoils one address and keeps the other good, so the sentence must name the right
    // field. Plain http is refused for both, and the last case has the right scheme but a space in
    // its host.
    for (const Case& c : {Case{"s3.example.com", "https://cdn.example.com", endpointSentence},
                          Case{"http://s3.example.com", "https://cdn.example.com", endpointSentence},
                          Case{"ftp://s3.example.com", "https://cdn.example.com", endpointSentence},
                          Case{"https://s3.example.com", "http://cdn.example.com", publicSentence},
                          Case{"https://s3.example.com", "cdn.example.com", publicSentence},
                          Case{"https://s3.example.com", "https://exa mple.com", publicSentence}}) {
        LinkSettings s = complete();
        s.endpoint = c.endpoint;
        s.publicBaseURL = c.publicBase;
        EXPECT_EQ(LinkTest::run(s, "secret", QDateTime::currentDateTime(), HttpSession::shared()),
                  LinkTest::Outcome::failed(c.sentence))
            << c.endpoint.toStdString() << " " << c.publicBase.toStdString();
    }
    // No case leaves a link-test record, so a refused address ends the run before anything is
    // logged.
    EXPECT_TRUE(events("link-test").isEmpty());
}

TEST_F(LinkTestLocal, TestKeyPutsTestBeforeTheFileName) {
    // Single digits in the date and time show the zero padding: 1 March, 9:15:02 becomes
    // 2026-03-01-091502.
    const QDateTime when(QDate(2026, 3, 1), QTime(9, 15, 2), Qt::LocalTime);
    // The prefix stays in front and "test-" opens the last part of the key. The 16 hex digits are
    // matched by shape only.
    const QRegularExpression withPrefix("^a/b/test-2026-03-01-091502-[0-9a-f]{16}\\.png$");
    EXPECT_TRUE(withPrefix.match(LinkTest::objectKey("a/b", when)).hasMatch()) << LinkTest::objectKey("a/b", when).toStdString();
    // An empty prefix must not leave a slash at the start of the key.
    const QRegularExpression bare("^test-2026-03-01-091502-[0-9a-f]{16}\\.png$");
    EXPECT_TRUE(bare.match(LinkTest::objectKey("", when)).hasMatch());
}
