#pragma once

// A small HTTPS server on 127.0.0.1 for the updater's tests, run on the test's own event loop: each
// path answers with a set status and body, optionally redirected, cut short or with another stated
// length. The certificate is made at test time by the caller.
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>

class FeedServer : public QObject {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray location;      // a Location header, for redirects
        qint64 statedLength = -1; // the Content-Length sent; -1: the body's
        qint64 sendBytes = -1;    // how much of the body is sent before closing; -1: all
        qint64 zeros = -1;        // a body of this many zero bytes instead, sent as fast as it goes
        int dribbleMs = 0;        // the body five bytes at a time, one piece every dribbleMs
    };

    static Answer ok(QByteArray body) { return Answer{200, std::move(body), {}, -1, -1}; }
    static Answer redirect(int status, QByteArray location) {
        return Answer{status, {}, std::move(location), -1, -1};
    }
    // States the whole body's length and sends only its first `bytes`.
    static Answer cut(QByteArray body, qint64 bytes) { return Answer{200, std::move(body), {}, -1, bytes}; }
    // `bytes` zero bytes, made as the connection takes them.
    static Answer zeroes(qint64 bytes) { return Answer{200, {}, {}, bytes, -1, bytes, 0}; }
    // The body at five bytes every `ms`.
    static Answer dribble(QByteArray body, int ms) { return Answer{200, std::move(body), {}, -1, -1, -1, ms}; }

    FeedServer(const QString& certificate, const QString& key) {
        QFile c(certificate), k(key);
        c.open(QIODevice::ReadOnly);
        k.open(QIODevice::ReadOnly);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(c.readAll(), QSsl::Pem));
        config.setPrivateKey(QSslKey(k.readAll(), QSsl::Rsa, QSsl::Pem));
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(config);
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool listening() const { return m_server.isListening(); }
    QString url(const QString& path) const {
        return QStringLiteral("https://127.0.0.1:") + QString::number(m_server.serverPort()) + path;
    }
    void answer(const QString& path, Answer answer) { m_answers.insert(path, std::move(answer)); }
    // The paths asked for, in order.
    QStringList requested;

private:
    void serve(QTcpSocket* socket) {
        auto* buffer = new QByteArray;
        connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
            delete buffer;
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0 || buffer->isEmpty()) return;
            const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
            const QString path = line.size() >= 2 ? QString::fromLatin1(line.at(1)) : QString();
            requested << path;
            const Answer a = m_answers.value(path, Answer{404, "not here", {}, -1, -1});
            QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nConnection: close\r\n";
            head += "Content-Length: " +
                    QByteArray::number(a.statedLength >= 0 ? a.statedLength : a.body.size()) + "\r\n";
            if (!a.location.isEmpty()) head += "Location: " + a.location + "\r\n";
            socket->write(head + "\r\n");
            if (a.zeros >= 0) {
                auto left = std::make_shared<qint64>(a.zeros);
                auto more = [socket, left] {
                    while (*left > 0 && socket->bytesToWrite() < 256 * 1024) {
                        const qint64 piece = std::min<qint64>(*left, 64 * 1024);
                        socket->write(QByteArray(piece, '\0'));
                        *left -= piece;
                    }
                    if (*left == 0 && socket->bytesToWrite() == 0) socket->disconnectFromHost();
                };
                connect(socket, &QIODevice::bytesWritten, socket, more);
                more();
                return;
            }
            if (a.dribbleMs > 0) {
                auto* timer = new QTimer(socket);
                auto sent = std::make_shared<qsizetype>(0);
                connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = a.body] {
                    socket->write(body.mid(*sent, 5));
                    *sent += 5;
                    if (*sent >= body.size()) {
                        timer->stop();
                        socket->disconnectFromHost();
                    }
                });
                timer->start(a.dribbleMs);
                return;
            }
            socket->write(a.sendBytes >= 0 ? a.body.left(a.sendBytes) : a.body);
            socket->disconnectFromHost();
        });
    }

    QSslServer m_server;
    QHash<QString, Answer> m_answers;
};

// A self-signed certificate for 127.0.0.1 and its key, made when constructed.
struct TestCertificate {
    QTemporaryDir dir;
    QString cert() const { return dir.filePath("cert.pem"); }
    QString key() const { return dir.filePath("key.pem"); }
    TestCertificate() {
        QProcess p;
        p.start("openssl",
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                 "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key(), "-out", cert()});
        p.waitForFinished(60000);
    }
};

#include "TestEnv.h"

#include <memory>

// A test with its own server, trusted through the certificate made once for the suite.
class ServedTest : public TempFolders {
public:
    static void SetUpTestSuite() { certificate() = std::make_unique<TestCertificate>(); }
    static void TearDownTestSuite() { certificate().reset(); }
    static std::unique_ptr<TestCertificate>& certificate() {
        static std::unique_ptr<TestCertificate> made;
        return made;
    }

protected:
    std::unique_ptr<FeedServer> server;

    void SetUp() override {
        TempFolders::SetUp();
        server = std::make_unique<FeedServer>(certificate()->cert(), certificate()->key());
        ASSERT_TRUE(server->listening());
    }
    void TearDown() override {
        server.reset();
        TempFolders::TearDown();
    }
};
