// The updater's HTTPS transfers: redirects followed only to https, limits on size, and the
// certificate trusted only where the session was told to trust it.
#include "updates/UpdateTransfer.h"

#include "platform/ChildProgram.h"
#include "platform/Clock.h"
#include "platform/HttpSession.h"
#include "records/CoreError.h"
#include "records/Race.h"
#include "updates/FeedTool.h"
#include "updates/UpdateFeed.h"

#include "FeedServer.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <thread>
#include <variant>

namespace {

// A test's own bound on a transfer that has no limit of its own: `stop` is cancelled after a minute,
// and the timer ends with the test, never firing on a token that is gone.
struct TestBound {
    CancelToken stop;
    QTimer timer;
    TestBound() {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [this] { stop.cancel(); });
        timer.start(60000);
    }
};

class UpdateTransferTest : public ServedTest {
protected:
    HttpSession session;

    void SetUp() override {
        ServedTest::SetUp();
        session.setCertificateAuthorities(certificate()->cert());
    }

    // Runs `work` on a thread while this thread serves; gives its result or its error's sentence.
    template <class T> std::variant<T, QString> served(std::function<T()> work) {
        std::variant<T, QString> result;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            try {
                result = work();
            } catch (const CoreError& e) {
                result = e.sentence();
            }
            done = true;
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        worker.join();
        return result;
    }
};

// A server that sends a few bytes now and then never trips the idle limit: a fetch and a download
// end at their own limit on the running clock, redirects and all, with a sentence that says so.
TEST_F(UpdateTransferTest, ATransferEndsAtItsLimitHoweverSlowlyItComes) {
    const QByteArray body(900'000, 'x');
    server->answer("/feed.xml", FeedServer::redirect(302, "/slow.xml"));
    server->answer("/slow.xml", FeedServer::dribble(body, 200));
    server->answer("/a.tar.gz", FeedServer::dribble(body, 200));
    // Nothing here waits for ever: the test's own bound cancels a transfer that has no limit.
    TestBound bound;
    CancelToken& stop = bound.stop;
    QElapsedTimer spent;
    spent.start();
    auto got = served<QByteArray>([&] {
        return UpdateTransfer::fetch(session, server->url("/feed.xml"), UpdateFeed::maxBytes, &stop,
                                     {1500, "The update feed from "});
    });
    ASSERT_TRUE(std::holds_alternative<QString>(got));
    EXPECT_EQ(std::get<QString>(got), "The update feed from 127.0.0.1 did not arrive within 2 seconds.");
    EXPECT_LT(spent.elapsed(), 30000);

    const QString path = scratch() + "/a.tar.gz";
    spent.restart();
    auto downloaded = served<bool>([&] {
        UpdateTransfer::download(session, server->url("/a.tar.gz"), path, body.size(), {}, &stop, {},
                                 {1500, "The update from "});
        return true;
    });
    ASSERT_TRUE(std::holds_alternative<QString>(downloaded));
    EXPECT_EQ(std::get<QString>(downloaded), "The update from 127.0.0.1 did not arrive within 2 seconds.");
    EXPECT_LT(spent.elapsed(), 30000);
    EXPECT_FALSE(stop.cancelled());
}

// The feed's helper program ends the same way, and is stopped should it not.
TEST_F(UpdateTransferTest, TheFeedsHelperEndsAtItsLimit) {
    server->answer("/feed.xml", FeedServer::dribble(QByteArray(900'000, ' '), 200));
    TestBound bound;
    CancelToken& stop = bound.stop;

    // The helper itself ends at its limit, with its sentence: it is not the caller's stop past the
    // limit that ends it.
    auto ran = served<std::optional<ChildProgram::Ended>>([&] {
        return ChildProgram::run(FeedTool::program(),
                                 {server->url("/feed.xml").toUtf8(), "1500", QFile::encodeName(certificate()->cert())},
                                 -1, 1 << 20, Clock::bootTimeMs() + 60000, [&stop] { return stop.cancelled(); });
    });
    ASSERT_TRUE(std::holds_alternative<std::optional<ChildProgram::Ended>>(ran));
    const std::optional<ChildProgram::Ended> ended = std::get<std::optional<ChildProgram::Ended>>(ran);
    ASSERT_TRUE(ended.has_value()) << "the helper did not end by itself";
    EXPECT_EQ(ended->exitCode, 1);
    EXPECT_EQ(ended->output, "The update feed from 127.0.0.1 did not arrive within 2 seconds.");
    EXPECT_FALSE(stop.cancelled());

    QElapsedTimer spent;
    spent.start();
    auto got = served<QByteArray>([&] {
        return FeedTool::fetch(FeedTool::program(), server->url("/feed.xml"), certificate()->cert(), 1500, &stop);
    });
    ASSERT_TRUE(std::holds_alternative<QString>(got));
    EXPECT_EQ(std::get<QString>(got), "The update feed from 127.0.0.1 did not arrive within 2 seconds.");
    EXPECT_LT(spent.elapsed(), 30000);

    // A helper that never ends by itself is stopped past the limit.
    const QString stuck = scratch() + "/stuck-loader";
    ASSERT_TRUE(TestFiles::write(stuck, "#!/bin/sh\nexec sleep 600\n"));
    QFile::setPermissions(stuck, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    spent.restart();
    got = served<QByteArray>(
        [&] { return FeedTool::fetch(stuck, server->url("/feed.xml"), certificate()->cert(), 500, &stop); });
    ASSERT_TRUE(std::holds_alternative<QString>(got));
    EXPECT_EQ(std::get<QString>(got), "The update feed from 127.0.0.1 did not arrive within 1 second.");
    EXPECT_LT(spent.elapsed(), 500 + FeedTool::endGraceMs + 20000);
    EXPECT_FALSE(stop.cancelled());
}

TEST_F(UpdateTransferTest, FollowsRedirectsToHttpsOnly) {
    server->answer("/a", FeedServer::redirect(301, server->url("/b").toUtf8()));
    server->answer("/b", FeedServer::redirect(307, "/c")); // relative, still https
    server->answer("/c", FeedServer::ok("the feed"));
    auto got = served<QByteArray>([&] { return UpdateTransfer::fetch(session, server->url("/a"), 1000); });
    ASSERT_TRUE(std::holds_alternative<QByteArray>(got)) << std::get<QString>(got).toStdString();
    EXPECT_EQ(std::get<QByteArray>(got), "the feed");
    EXPECT_EQ(server->requested, (QStringList{"/a", "/b", "/c"}));

    server->answer("/plain", FeedServer::redirect(302, "http://127.0.0.1:1/feed.xml"));
    got = served<QByteArray>([&] { return UpdateTransfer::fetch(session, server->url("/plain"), 1000); });
    ASSERT_TRUE(std::holds_alternative<QString>(got));
    EXPECT_TRUE(std::get<QString>(got).contains("not secure (http)")) << std::get<QString>(got).toStdString();
}

TEST_F(UpdateTransferTest, GivesUpOnEndlessRedirectsAndOversizedAnswers) {
    server->answer("/loop", FeedServer::redirect(302, server->url("/loop").toUtf8()));
    auto got = served<QByteArray>([&] { return UpdateTransfer::fetch(session, server->url("/loop"), 1000); });
    ASSERT_TRUE(std::holds_alternative<QString>(got));
    EXPECT_LE(server->requested.size(), UpdateTransfer::maxRedirects + 1);

    server->answer("/big", FeedServer::ok(QByteArray(5000, 'x')));
    got = served<QByteArray>([&] { return UpdateTransfer::fetch(session, server->url("/big"), 1000); });
    ASSERT_TRUE(std::holds_alternative<QString>(got));
    EXPECT_TRUE(std::get<QString>(got).contains("more than expected"));
}

TEST_F(UpdateTransferTest, TheTestCertificateIsTrustedOnlyByTheSessionToldSo) {
    server->answer("/feed.xml", FeedServer::ok("feed"));
    auto got = served<QByteArray>(
        [&] { return UpdateTransfer::fetch(HttpSession::shared(), server->url("/feed.xml"), 1000); });
    ASSERT_TRUE(std::holds_alternative<QString>(got)) << "the shared session trusted a test certificate";
}

TEST_F(UpdateTransferTest, DownloadsIntoANewPrivateFileAtTheStatedSize) {
    const QByteArray body(300'000, 'a');
    server->answer("/a.tar.gz", FeedServer::ok(body));
    quint64 expected = 0, received = 0;
    UpdateTransfer::Progress progress{[&](quint64 n) { expected = n; }, [&](quint64 n) { received += n; }};
    const QString path = scratch() + "/a.tar.gz";
    auto got = served<bool>([&] {
        UpdateTransfer::download(session, server->url("/a.tar.gz"), path, body.size(), progress);
        return true;
    });
    ASSERT_TRUE(std::holds_alternative<bool>(got)) << std::get<QString>(got).toStdString();
    EXPECT_EQ(TestFiles::read(path), body);
    EXPECT_EQ(TestFiles::mode(path), 0600);
    EXPECT_EQ(expected, quint64(body.size()));
    EXPECT_EQ(received, quint64(body.size()));

    // The file exists now: a second download never overwrites it.
    got = served<bool>([&] {
        UpdateTransfer::download(session, server->url("/a.tar.gz"), path, body.size(), progress);
        return true;
    });
    EXPECT_TRUE(std::holds_alternative<QString>(got));
}

// An update that would fill the disk: a feed announcing 1 GiB and a server streaming zeros. The
// whole length and 64 MiB more must be free before anything is asked for, and what is still to
// come must keep fitting while it arrives (another program may be filling the disk meanwhile).
TEST_F(UpdateTransferTest, ADownloadNeverFillsTheDisk) {
    constexpr qint64 announced = qint64(1) << 30;
    constexpr qint64 mib = 1024 * 1024;
    server->answer("/big.tar.gz", FeedServer::zeroes(announced));
    const QString path = scratch() + "/big.tar.gz";
    auto download = [&](std::function<qint64(const QString&)> free) {
        QFile::remove(path);
        return served<bool>([&] {
            UpdateTransfer::download(session, server->url("/big.tar.gz"), path, announced, {}, nullptr, free);
            return true;
        });
    };

    // Too little room from the start: not even asked for.
    QStringList asked;
    auto got = download([&](const QString& at) {
        asked << at;
        return announced + UpdateTransfer::spareRoom - 1;
    });
    ASSERT_TRUE(std::holds_alternative<QString>(got));
    EXPECT_TRUE(std::get<QString>(got).startsWith("There is not enough free space to download the update"))
        << std::get<QString>(got).toStdString();
    EXPECT_EQ(asked, QStringList{path});
    EXPECT_FALSE(server->requested.contains("/big.tar.gz"));

    // Room at first; after 3 MiB the disk fills up around it.
    std::atomic<qint64> lookedAt{0};
    got = download([&](const QString&) {
        return ++lookedAt <= 3 ? announced + 2 * UpdateTransfer::spareRoom : 200 * mib;
    });
    ASSERT_TRUE(std::holds_alternative<QString>(got));
    EXPECT_TRUE(std::get<QString>(got).startsWith("There is not enough free space to download the update"))
        << std::get<QString>(got).toStdString();
    EXPECT_EQ(server->requested.count("/big.tar.gz"), 1);
    EXPECT_LT(QFileInfo(path).size(), 4 * mib) << "stopped at the first look after the disk filled";
    EXPECT_EQ(lookedAt.load(), 4);
}

TEST(UpdateTransferRoom, KeepsTheMarginFreeBesideTheWholeLength) {
    EXPECT_EQ(UpdateTransfer::roomRefusal(100, 100 + UpdateTransfer::spareRoom), QString());
    EXPECT_FALSE(UpdateTransfer::roomRefusal(101, 100 + UpdateTransfer::spareRoom).isEmpty());
    EXPECT_EQ(UpdateTransfer::roomRefusal(qint64(1) << 40, -1), QString()) << "an unknown free space";
    EXPECT_EQ(UpdateTransfer::roomRefusal(qint64(1) << 30, 0),
              "There is not enough free space to download the update: it needs 1140.9 MB and the disk "
              "has 0.0 MB free.");
}

} // namespace
