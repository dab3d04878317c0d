// Transport rules of the upload that need no S3 store: certificate checks stay on, and a server
// that closes without an answer is worded as no answer.
#include "delivery/Router.h"
#include "delivery/S3Uploader.h"
#include "platform/HttpSession.h"

#include "Loopback.h"
#include "TestEnv.h"

#include <QProcess>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

S3Uploader::Request request(const QString& endpoint) {
    S3Uploader::Request r;
    r.endpoint = QUrl(endpoint);
    r.bucket = "shots";
    r.region = "us-east-1";
    r.key = "k.png";
    r.accessKeyID = "AKID";
    r.secretAccessKey = "secret";
    r.contentType = "image/png";
    r.body = S3Uploader::Body(QByteArray("pixel"));
    r.date = QDateTime::currentDateTimeUtc();
    return r;
}

} // namespace

TEST(UploadTransport, ServerThatClosesWithoutAnAnswerIsNoAnswer) {
    int port = 0;
    const int server = Loopback::listening(&port);
    ASSERT_GE(server, 0);
    std::thread closer([server] {
        const int client = ::accept(server, nullptr, nullptr);
        char buffer[4096];
        (void)::read(client, buffer, sizeof buffer);
        ::close(client);
    });
    try {
        S3Uploader::upload(request("http://127.0.0.1:" + QString::number(port)), HttpSession::shared());
        ADD_FAILURE() << "uploaded";
    } catch (const std::exception& e) {
        EXPECT_EQ(Router::words(e, DestinationKind::link), "No answer from 127.0.0.1.");
    }
    closer.join();
    ::close(server);
}

TEST(UploadTransport, UntrustedCertificateIsRefused) {
    QTemporaryDir dir;
    QProcess make;
    make.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                           "-keyout", dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
    ASSERT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0);

    const int port = Loopback::closedPort();
    ASSERT_GT(port, 0);
    QProcess server;
    server.start("openssl", {"s_server", "-accept", "127.0.0.1:" + QString::number(port), "-cert", dir.filePath("cert.pem"),
                             "-key", dir.filePath("key.pem"), "-www", "-quiet"});
    ASSERT_TRUE(server.waitForStarted(30000));
    bool up = false;
    for (int i = 0; i < 600 && !up; ++i) {
        up = Loopback::connects(port);
        if (!up) server.waitForFinished(100);
    }
    ASSERT_TRUE(up) << "openssl s_server did not listen";

    try {
        S3Uploader::upload(request("https://127.0.0.1:" + QString::number(port)), HttpSession::shared());
        ADD_FAILURE() << "uploaded to a server with an untrusted certificate";
    } catch (const std::exception& e) {
        EXPECT_EQ(Router::words(e, DestinationKind::link), "The bucket's secure connection failed.");
    }
    server.kill();
    server.waitForFinished(10000);
}

TEST(UploadTransport, FileThatShrinksDuringTheUploadIsAFileError) {
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mov");
    ASSERT_TRUE(TestFiles::write(path, QByteArray(16 * 1024 * 1024, 'm')));
    int port = 0;
    const int server = Loopback::listening(&port);
    ASSERT_GE(server, 0);

    S3Uploader::Request r = request("http://127.0.0.1:" + QString::number(port));
    r.body = S3Uploader::Body::file(path);
    QString words;
    std::thread worker([&] {
        try {
            S3Uploader::upload(r, HttpSession::shared());
        } catch (const std::exception& e) {
            words = Router::words(e, DestinationKind::link);
        }
    });
    // The uploader connects only after hashing the whole file; shrink it then, and take in
    // whatever arrives until the uploader gives up.
    const int client = ::accept(server, nullptr, nullptr);
    ASSERT_EQ(::truncate(path.toUtf8().constData(), 1024 * 1024), 0);
    char buffer[65536];
    while (::read(client, buffer, sizeof buffer) > 0) {
    }
    worker.join();
    ::close(client);
    ::close(server);
    EXPECT_EQ(words, "The file got shorter while it was being uploaded.");
}

// A bucket that answers 500 at once and then sends its body without end: the refusal is said by its
// status as soon as the kept start of the body is in, and the rest is never read.
TEST(UploadTransport, AnEndlessRefusalIsSaidByItsStatusAndReadOnlyToItsBound) {
    int port = 0;
    const int server = Loopback::listening(&port);
    ASSERT_GE(server, 0);
    constexpr qint64 offered = 512LL * 1024 * 1024;
    qint64 sent = 0;
    std::thread bucket([&] {
        const int client = ::accept(server, nullptr, nullptr);
        char request[4096];
        (void)::read(client, request, sizeof request);
        const QByteArray head("HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n\r\n");
        (void)::send(client, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
        const QByteArray chunk = QByteArray("It broke. ").repeated(6554);
        while (sent < offered) {
            const ssize_t n = ::send(client, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += n;
        }
        ::close(client);
    });
    QString words;
    try {
        S3Uploader::upload(request("http://127.0.0.1:" + QString::number(port)), HttpSession::shared());
        ADD_FAILURE() << "uploaded";
    } catch (const std::exception& e) {
        words = Router::words(e, DestinationKind::link);
    }
    bucket.join();
    ::close(server);
    EXPECT_TRUE(words.startsWith("The bucket answered 500. It broke.")) << words.toStdString();
    // What the socket buffers took in before the uploader closed, far below what was offered.
    EXPECT_LT(sent, 32LL * 1024 * 1024) << sent << " bytes were read of an endless refusal";
}
