// The Link destination end to end against the verifying S3 peer: the upload, the address on the
// clipboard, a clipboard that changed meanwhile, failures, and an upload stopped after its limit.
#include "S3Peer.h"

#include "DeliveryPrint.h"
#include "MemoryPasteboard.h"
#include "MemorySecretStore.h"
#include "Loopback.h"
#include "TestEnv.h"

#include "delivery/Router.h"
#include "delivery/S3Uploader.h"
#include "records/Keychain.h"
#include "records/Paths.h"
#include "records/Race.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QThread>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int generousMs = 120000;

// Notes how often the change count was read, and can play the user copying text right after the
// first reading.
class WatchedPasteboard : public MemoryPasteboard {
public:
    qint64 changeCount() override {
        const qint64 count = MemoryPasteboard::changeCount();
        if (readings++ == 0 && userCopiesAfterFirstReading)
            otherProgramCopies({{{"text/plain", QByteArray("the user's text")}}});
        return count;
    }
    std::atomic<int> readings = 0;
    bool userCopiesAfterFirstReading = false;
};

class RouterLinkPeer : public TempFolders {
protected:
    void SetUp() override {
        TempFolders::SetUp();
        ASSERT_GT(S3Peer::port(), 0) << "run through ctest: the s3peer fixture starts the peer";
        store = std::make_shared<MemorySecretStore>();
        SecretStore::setCurrent(store);
        ASSERT_TRUE(Keychain::write(Keychain::linkSecret, S3Peer::secret));
        settings.link.endpoint = S3Peer::endpoint();
        settings.link.bucket = " shots\t";
        settings.link.accessKeyID = S3Peer::keyId;
        settings.link.publicBaseURL = S3Peer::endpoint() + "/shots";
        settings.link.prefix = "router/" + QString::number(QDateTime::currentMSecsSinceEpoch()) + "/";
        Paths::ensure();
        QImage image(16, 9, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(inbox() + "/Shot.PNG", "PNG"));
        shot = *Shot::read(inbox() + "/Shot.PNG");
    }
    void TearDown() override {
        SecretStore::setCurrent(nullptr);
        TempFolders::TearDown();
    }

    // Runs the delivery on a worker while this (main) thread answers the clipboard's steps.
    Delivery deliver(const CancelToken* cancel = nullptr, bool bounded = false) {
        std::optional<Delivery> result;
        std::atomic<bool> done = false;
        std::thread worker([&] {
            result = bounded ? Router::deliverBounded(shot, DestinationKind::link, settings)
                             : Router::deliver(shot, DestinationKind::link, settings, cancel);
            done = true;
        });
        const QDeadlineTimer deadline(generousMs);
        while (!done && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        worker.join();
        return *result;
    }

    // The encoded path of the one object stored under this test's prefix, once the peer has it.
    QByteArray storedPath() {
        const QByteArray start = "PUT /shots/" + S3Uploader::encodePath(settings.link.prefix);
        const QDeadlineTimer deadline(generousMs);
        while (!deadline.hasExpired()) {
            for (const QByteArray& line : S3Peer::requests().split('\n')) {
                if (!line.startsWith(start)) continue;
                const QByteArray path = line.mid(4, line.indexOf(' ', 4) - 4);
                if (S3Peer::get(path).status == 200) return path;
            }
            QThread::msleep(10);
        }
        return {};
    }

    std::shared_ptr<MemorySecretStore> store;
    AppSettings settings;
    WatchedPasteboard board;
    Shot shot;
};

TEST_F(RouterLinkPeer, UploadsTheShotAndPutsItsAddressOnTheClipboard) {
    const Delivery d = deliver(nullptr, true);
    ASSERT_TRUE(d.ok) << d.error.value_or("").toStdString();
    const QByteArray path = storedPath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.endsWith(".png")) << path.toStdString(); // the extension in lower case
    EXPECT_EQ(d, Delivery(DestinationKind::link, true, S3Peer::endpoint() + QString::fromUtf8(path)));

    const S3Peer::Object object = S3Peer::get(path);
    EXPECT_EQ(object.body, TestFiles::read(shot.url));
    EXPECT_EQ(object.contentType, "image/png");
    EXPECT_EQ(board.items(), QList<Pasteboard::Item>({{{"text/plain", d.detail->toUtf8()}}}));

    const QList<QJsonObject> records = events("delivery");
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0]["kind"].toString(), "link");
    EXPECT_EQ(records[0]["detail"].toString(), "ok"); // never the address
}

TEST_F(RouterLinkPeer, AClipboardChangedDuringTheUploadIsLeftAlone) {
    board.userCopiesAfterFirstReading = true;
    const Delivery d = deliver();
    ASSERT_TRUE(d.ok) << d.error.value_or("").toStdString();
    EXPECT_TRUE(d.detail.value_or("").startsWith(S3Peer::endpoint() + "/shots/router/"));
    EXPECT_EQ(board.items(), QList<Pasteboard::Item>({{{"text/plain", QByteArray("the user's text")}}}));
    EXPECT_EQ(board.writes, 0);
    const QList<QJsonObject> notCopied = events("link-not-copied");
    ASSERT_EQ(notCopied.size(), 1);
    EXPECT_EQ(notCopied[0]["why"].toString(), "the clipboard changed during the upload");
}

TEST_F(RouterLinkPeer, FailuresAreWordedForTheBucket) {
    ASSERT_TRUE(Keychain::write(Keychain::linkSecret, "not the secret"));
    const Delivery refused = deliver();
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.value_or("").startsWith("The bucket answered 403"))
        << refused.error->toStdString();
    EXPECT_EQ(refused.code, "VantrelCore.S3Uploader.Failure 1");

    // A port nobody listens on.
    settings.link.endpoint = "http://127.0.0.1:" + QString::number(Loopback::closedPort());
    EXPECT_EQ(deliver(), Delivery(DestinationKind::link, false, std::nullopt,
                                  "The bucket could not be reached.", "curl 7"));
    EXPECT_EQ(board.writes, 0);
}

// A shot swapped after it arrived, for a link to another file the user can read or for a named
// pipe, is not uploaded at all: nothing reaches the bucket and nothing hangs.
TEST_F(RouterLinkPeer, AShotSwappedForALinkOrAPipeIsNotUploaded) {
    const QString secret = scratch() + "/secret.png";
    ASSERT_TRUE(TestFiles::write(secret, TestFiles::read(shot.url)));
    const QByteArray native = QFile::encodeName(shot.url);
    const struct {
        const char* name;
        std::function<int()> swap;
        const char* code;
    } cases[] = {
        {"a link", [&] { return ::symlink(QFile::encodeName(secret).constData(), native.constData()); },
         "posix 40"},
        {"a pipe", [&] { return ::mkfifo(native.constData(), 0600); }, "posix 22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::unlink(native.constData()), 0);
        ASSERT_EQ(c.swap(), 0);
        EXPECT_EQ(deliver(),
                  Delivery(DestinationKind::link, false, std::nullopt, ShotFile::replacedSentence(), c.code));
    }
    const QByteArray start = "PUT /shots/" + S3Uploader::encodePath(settings.link.prefix);
    EXPECT_FALSE(S3Peer::requests().contains(start)) << S3Peer::requests().toStdString();
    EXPECT_EQ(board.writes, 0);
}

// The limit ran out while the upload went on: the object still lands in the bucket, but the address
// no longer goes to the clipboard, whatever the user has there by then.
TEST_F(RouterLinkPeer, AnUploadStoppedAfterItsLimitNeverWritesTheClipboard) {
    CancelToken token;
    std::atomic<bool> done = false;
    std::optional<Delivery> late;
    std::thread worker([&] {
        late = Router::deliver(shot, DestinationKind::link, settings, &token);
        done = true;
    });
    // Answer only the first clipboard step (noting the change count), then stop answering.
    const QDeadlineTimer deadline(generousMs);
    while (board.readings == 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    ASSERT_EQ(board.readings, 1);
    EXPECT_FALSE(storedPath().isEmpty()); // the upload itself went through
    token.cancel();                       // what the limit does when it runs out
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();

    EXPECT_EQ(board.writes, 0);
    EXPECT_TRUE(board.items().isEmpty());
    EXPECT_TRUE(events("link-not-copied").isEmpty());
}

} // namespace
