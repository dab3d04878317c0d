// The Link test end to end against the S3 peer.
#include "S3Peer.h"

#include "delivery/LinkTest.h"
#include "delivery/S3Uploader.h"
#include "platform/HttpSession.h"

#include "Loopback.h"
#include "TestEnv.h"


// Runs LinkTest::run over real HTTP. settings() gives a configuration that works, and the failing
// tests spoil either the secret or the public address. A run uploads first and then fetches the
// public address, so a failure can come from either half. The tests compare the returned outcome
// and the link-test record, and look into the peer's stored object or request log to see what was
// really sent.
class LinkTestPeer : public TempFolders {
protected:
    // port() is 0 when the port file cannot be opened or holds no number; the fatal assertion then
    // keeps the test body from running.
    void SetUp() override {
        TempFolders::SetUp();
        ASSERT_GT(S3Peer::port(), 0) << "run through ctest: the s3peer fixture starts the peer";
    }
    // The values are untidy on purpose: blanks around the endpoint, a slash ending the public
    // address, a blank in the prefix. An upload succeeds only if they are trimmed, joined and
    // encoded properly.
    static LinkSettings settings() {
        LinkSettings s;
        s.endpoint = "  " + S3Peer::endpoint() + "\t";
        s.bucket = "shots";
        s.region = "";
        s.accessKeyID = S3Peer::keyId;
        s.publicBaseURL = S3Peer::endpoint() + "/shots/";
        s.prefix = "link test/";
        return s;
    }
};

TEST_F(LinkTestPeer, UploadsThePixelAndFindsItAtThePublicAddress) {
    const LinkTest::Outcome out = LinkTest::run(settings(), S3Peer::secret, QDateTime::currentDateTime(), HttpSession::shared());
    ASSERT_EQ(out.kind, LinkTest::Outcome::Kind::uploaded) << out.message.toStdString();
    const QList<QJsonObject> records = events("link-test");
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0]["ok"].toString(), "true");
    const QString key = records[0]["key"].toString();
    EXPECT_TRUE(key.startsWith("link test/test-")) << key.toStdString();
    // FullyEncoded keeps the blank of "link test/" as %20; the default form of toString would show
    // it decoded and the comparison would fail.
    EXPECT_EQ(out.url.toString(QUrl::FullyEncoded), S3Peer::endpoint() + "/shots/" + S3Uploader::encodePath(key));
    const S3Peer::Object back = S3Peer::get("/shots/" + S3Uploader::encodePath(key));
    EXPECT_EQ(back.body, LinkTest::pixel());
    EXPECT_EQ(back.contentType, "image/png");
    // An empty region is signed as "auto".
    EXPECT_TRUE(S3Peer::requests().contains("PUT /shots/" + S3Uploader::encodePath(key) + " region=auto\n"));
}

TEST_F(LinkTestPeer, RefusedUploadIsWordedAsADeliveryWouldBe) {
    const LinkTest::Outcome out = LinkTest::run(settings(), "wrong secret", QDateTime::currentDateTime(), HttpSession::shared());
    const QString sentence =
        "The bucket answered 403. The Access key or Secret key is wrong, or the Region does not match the bucket.";
    EXPECT_EQ(out, LinkTest::Outcome::failed(sentence));
    const QList<QJsonObject> records = events("link-test");
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0]["ok"].toString(), "false");
    EXPECT_EQ(records[0]["error"].toString(), sentence);
    // A refused upload has no "stage"; the record says "public" only when the later check of the
    // address failed.
    EXPECT_FALSE(records[0].contains("stage"));
}

TEST_F(LinkTestPeer, PublicAddressThatAnswers404IsReported) {
    LinkSettings s = settings();
    // The upload still goes to the shots bucket, so it passes, and only the fetch under /other
    // gets a 404.
    s.publicBaseURL = S3Peer::endpoint() + "/other";
    s.region = "eu-west-3";
    const LinkTest::Outcome out = LinkTest::run(s, S3Peer::secret, QDateTime::currentDateTime(), HttpSession::shared());
    const QString sentence =
        "Uploaded, but the Public address does not serve it (404). Check the Public address, and that the bucket allows public reads.";
    EXPECT_EQ(out, LinkTest::Outcome::failed(sentence));
    const QList<QJsonObject> records = events("link-test");
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0]["stage"].toString(), "public");
    EXPECT_EQ(records[0]["error"].toString(), sentence);
    EXPECT_TRUE(S3Peer::requests().contains(" region=eu-west-3\n"));
}

TEST_F(LinkTestPeer, PublicAddressThatDoesNotAnswerIsReported) {
    LinkSettings s = settings();
    // Only the public address points at the closed port; the endpoint stays valid, so the failure
    // comes after the upload.
    s.publicBaseURL = "http://127.0.0.1:" + QString::number(Loopback::closedPort());
    const LinkTest::Outcome out = LinkTest::run(s, S3Peer::secret, QDateTime::currentDateTime(), HttpSession::shared());
    EXPECT_EQ(out, LinkTest::Outcome::failed("Uploaded, but the Public address did not answer: The bucket could not be "
                                             "reached. Check the Public address."));
}

TEST_F(LinkTestPeer, PublicCheckCountsRangeAnswersAsServed) {
    const LinkTest::Outcome out = LinkTest::run(settings(), S3Peer::secret, QDateTime::currentDateTime(), HttpSession::shared());
    ASSERT_EQ(out.kind, LinkTest::Outcome::Kind::uploaded);
    // An empty optional means the check has no complaint; otherwise it would hold one.
    EXPECT_EQ(LinkTest::publicCheck(out.url, HttpSession::shared()), std::nullopt);
}
