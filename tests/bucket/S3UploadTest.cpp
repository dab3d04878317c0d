// Uploads to a real S3 store whose proxy checks every signature with AWS's own signer.
#include "S3Peer.h"

#include "delivery/Router.h"
#include "delivery/S3Uploader.h"
#include "platform/HttpSession.h"
#include "records/CoreError.h"
#include "records/Race.h"

#include "Loopback.h"
#include "PeakMemory.h"
#include "TestEnv.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace {

// Calls S3Uploader::upload directly and checks what the peer stored or how a failure is reported.
// request() builds a request the peer accepts, and tests change single fields of it. An upload
// reports failure by throwing, and Router turns the exception into a sentence or a code. Keys of
// stored objects carry the current milliseconds, so an object left by an earlier run is not
// mistaken for a new one. Two tests use a local port instead of the peer, for a refused and a
// stalled connection.
S3Uploader::Request request(const QString& key, const QByteArray& body, const QString& contentType = "image/png") {
    S3Uploader::Request r;
    r.endpoint = QUrl(S3Peer::endpoint());
    r.bucket = "shots";
    r.region = "us-east-1";
    r.key = key;
    r.accessKeyID = S3Peer::keyId;
    r.secretAccessKey = S3Peer::secret;
    r.contentType = contentType;
    r.body = S3Uploader::Body(body);
    // The date is fixed when the request is built, and the peer refuses one that is an hour old,
    // so build requests shortly before sending them.
    r.date = QDateTime::currentDateTimeUtc();
    return r;
}

QString failureOf(const S3Uploader::Request& r) {
    try {
        S3Uploader::upload(r, HttpSession::shared());
    } catch (const std::exception& e) {
        return Router::words(e, DestinationKind::link);
    }
    // Matches no expected sentence, so an upload that wrongly succeeds shows up as a readable
    // mismatch.
    return QStringLiteral("(uploaded)");
}

} // namespace

class S3Upload : public S3Peer::Fixture {};

TEST_F(S3Upload, KeysReadBackIdenticalBytesAndContentType) {
    const QString run = QString::number(QDateTime::currentMSecsSinceEpoch());
    // Each key tries another part of path encoding: blank, non-ASCII letter, plus, tilde and
    // nested folders. The path is part of what is signed, so signing and sending must encode it
    // alike.
    const QStringList keys = {"plain-" + run + ".png", "with blank " + run + ".png", "caf\u00e9-" + run + ".png",
                              "a+b-" + run + ".png",    "tilde~" + run + ".png",     "deep/er/nest-" + run + "/x.mov"};
    QByteArray body;
    // The cast keeps the low byte: 7, 38, and so on to 255 at i = 8, then 286 wraps to 30. As 31
    // is odd, any 256 bytes in a row hold every value, zero and line breaks included.
    for (int i = 0; i < 70000; ++i) body.append(char(i * 31 + 7));
    for (const QString& key : keys) {
        const QString type = key.endsWith(".mov") ? "video/quicktime" : "image/png";
        ASSERT_NO_THROW(S3Uploader::upload(request(key, body, type), HttpSession::shared())) << key.toStdString();
        const S3Peer::Object back = S3Peer::get("/shots/" + S3Uploader::encodePath(key));
        EXPECT_EQ(back.status, 200) << key.toStdString();
        EXPECT_EQ(back.body, body) << key.toStdString();
        EXPECT_EQ(back.contentType, type.toUtf8()) << key.toStdString();
    }
}

TEST_F(S3Upload, EmptyBodyAndFileBodyUpload) {
    const QString key = "empty-" + QString::number(QDateTime::currentMSecsSinceEpoch()) + ".png";
    ASSERT_NO_THROW(S3Uploader::upload(request(key, {}), HttpSession::shared()));
    EXPECT_EQ(S3Peer::get("/shots/" + S3Uploader::encodePath(key)).status, 200);

    QTemporaryDir dir;
    // 5,242,883 bytes: the odd three at the end make the last read of the file a short one.
    const QByteArray bytes(5 * 1024 * 1024 + 3, 'v');
    ASSERT_TRUE(TestFiles::write(dir.filePath("clip.mov"), bytes));
    S3Uploader::Request r = request("file-" + key, {});
    // The body names a file on disk, so dir has to live until the upload has returned.
    r.body = S3Uploader::Body::file(dir.filePath("clip.mov"));
    ASSERT_NO_THROW(S3Uploader::upload(r, HttpSession::shared()));
    EXPECT_EQ(S3Peer::get("/shots/" + S3Uploader::encodePath("file-" + key)).body, bytes);
}

TEST_F(S3Upload, EndpointWithAPathPrefixIsSignedWithThePrefix) {
    S3Uploader::Request r = request("prefixed-" + QString::number(QDateTime::currentMSecsSinceEpoch()) + ".png", "pixel");
    // The slash that ends the prefix must not be doubled: the logged path is /base/shots/ and the
    // key.
    r.endpoint = QUrl(S3Peer::endpoint() + "/base/");
    ASSERT_NO_THROW(S3Uploader::upload(r, HttpSession::shared()));
    EXPECT_TRUE(S3Peer::requests().contains("PUT /base/shots/" + S3Uploader::encodePath(r.key) + " region=us-east-1\n"));
    // The peer stores the object without the prefix, so it is read back under /shots.
    EXPECT_EQ(S3Peer::get("/shots/" + S3Uploader::encodePath(r.key)).body, "pixel");
}

TEST_F(S3Upload, RefusalsAreWordedForTheUser) {
    const QString wrongKey = "The bucket answered 403. The Access key or Secret key is wrong, or the Region does not match the bucket.";
    S3Uploader::Request r = request("refused.png", "x");
    r.secretAccessKey = "not-the-secret";
    EXPECT_EQ(failureOf(r), wrongKey);

    // Each case starts from a fresh request, so the fault of the one before does not carry over.
    r = request("refused.png", "x");
    r.accessKeyID = "AKIDUNKNOWN";
    EXPECT_EQ(failureOf(r), wrongKey);

    r = request("refused.png", "x");
    r.bucket = "no-such-bucket";
    EXPECT_EQ(failureOf(r), "The bucket answered 404. There is no bucket by that name at this Endpoint.");

    r = request("refused.png", "x");
    // This is a 403 too, yet worded differently from a wrong key: the status alone does not choose
    // the sentence.
    r.date = QDateTime::currentDateTimeUtc().addSecs(-3600);
    EXPECT_EQ(failureOf(r), "The bucket answered 403. This computer's clock is off. Set the date and time automatically in the desktop's settings.");
}

TEST_F(S3Upload, RefusalCarriesTheBucketFailureCode) {
    S3Uploader::Request r = request("refused.png", "x");
    r.secretAccessKey = "wrong";
    try {
        S3Uploader::upload(r, HttpSession::shared());
        // FAIL returns from the test and throws nothing, so the catch below cannot swallow it.
        FAIL() << "uploaded";
    } catch (const std::exception& e) {
        EXPECT_EQ(Router::code(e), "VantrelCore.S3Uploader.Failure 1");
    }
}

TEST_F(S3Upload, ClosedPortCannotBeReached) {
    const int port = Loopback::closedPort();
    ASSERT_GT(port, 0);
    S3Uploader::Request r = request("closed.png", "x");
    r.endpoint = QUrl("http://127.0.0.1:" + QString::number(port));
    try {
        S3Uploader::upload(r, HttpSession::shared());
        FAIL() << "uploaded";
    } catch (const std::exception& e) {
        EXPECT_EQ(Router::words(e, DestinationKind::link), "The bucket could not be reached.");
        // 7 is libcurl's code for a connection that could not be made.
        EXPECT_EQ(Router::code(e), "curl 7");
    }
}

TEST_F(S3Upload, BadEndpointsSendNothing) {
    // The whole log is compared before and after, so this test needs the peer to itself while it
    // runs.
    const QByteArray before = S3Peer::requests();
    // In turn: a path with a ".." segment, an address without a scheme, and a scheme other than
    // HTTP.
    for (const QString& endpoint : {S3Peer::endpoint() + "/a/../shots", QString("127.0.0.1:%1").arg(S3Peer::port()),
                                    "ftp://127.0.0.1:" + QString::number(S3Peer::port())}) {
        S3Uploader::Request r = request("never.png", "x");
        r.endpoint = QUrl(endpoint);
        EXPECT_THROW(S3Uploader::upload(r, HttpSession::shared()), CoreError) << endpoint.toStdString();
    }
    // Here the endpoint is good and the ".." sits in the key, which must be refused as well.
    S3Uploader::Request r = request("../other/never.png", "x");
    EXPECT_THROW(S3Uploader::upload(r, HttpSession::shared()), CoreError);
    EXPECT_EQ(S3Peer::requests(), before);
}

TEST_F(S3Upload, LargeSparseFileUploadsWithFlatMemory) {
    QTemporaryDir dir;
    const QString path = dir.filePath("big.mov");
    const qint64 size = 192LL * 1024 * 1024;
    {
        const int fd = ::open(path.toUtf8().constData(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // Sets the size without writing data; only the last three bytes are written, so the file
        // takes hardly any disk space.
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::pwrite(fd, "end", 3, size - 3);
        ::close(fd);
    }
    S3Uploader::Request r = request("sparse-" + QString::number(QDateTime::currentMSecsSinceEpoch()) + ".mov", {});
    r.body = S3Uploader::Body::file(path);
    // Resets the peak first, so that memory used by earlier tests does not hide growth in this
    // one.
    PeakMemory::reset();
    const long before = PeakMemory::peakKiB();
    ASSERT_NO_THROW(S3Uploader::upload(r, HttpSession::shared()));
    const long grown = PeakMemory::peakKiB() - before;
    // The limit is 32 MiB against a 192 MiB file, so reading the file into memory whole would
    // exceed it.
    EXPECT_LT(grown, 32 * 1024) << "peak memory grew by " << grown << " KiB for a " << size << "-byte file";
}

TEST_F(S3Upload, CancellationAbortsAStalledTransferAtOnce) {
    // A listener that never accepts: the connection is made, the body stalls once the buffers fill.
    int port = 0;
    // The system completes connections to a listening socket by itself, so the client connects
    // though nobody accepts.
    const int server = Loopback::listening(&port);
    ASSERT_GE(server, 0);

    // 64 MiB is meant to be far more than the socket buffers take, so the transfer cannot finish
    // by itself.
    S3Uploader::Request r = request("stalled.mov", QByteArray(64 * 1024 * 1024, 's'));
    r.endpoint = QUrl("http://127.0.0.1:" + QString::number(port));
    CancelToken token;
    std::atomic<bool> finished{false};
    QString words;
    // upload blocks, so it needs its own thread. words is read only after the join and needs no
    // lock; finished is read while the worker runs and is therefore atomic.
    std::thread worker([&] {
        try {
            S3Uploader::upload(r, HttpSession::shared(), &token);
        } catch (const std::exception& e) {
            words = Router::code(e);
        }
        finished = true;
    });
    // The upload's connection waits in the listener's queue: the transfer is under way.
    pollfd pending{server, POLLIN, 0};
    // A listening socket polls readable once a connection waits to be accepted; cancelling before
    // that would not test a running transfer.
    ASSERT_EQ(::poll(&pending, 1, 30000), 1) << "the upload never connected";
    EXPECT_FALSE(finished.load());
    const auto cancelledAt = std::chrono::steady_clock::now();
    token.cancel();
    worker.join();
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - cancelledAt);
    ::close(server);
    // 42 is libcurl's code for a transfer aborted by a callback; a timeout would give 28.
    EXPECT_EQ(words, "curl 42");
    // Far below the 60-second idle limit: the cancellation, not the limit, ended it.
    EXPECT_LT(took.count(), 20);
}
