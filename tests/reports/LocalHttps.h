#pragma once

// A real HTTPS server on 127.0.0.1 for the report tests, on the test's main thread: TLS through Qt
// (OpenSSL) with a certificate made at test time, HTTP/1.1 read by hand. It answers every request
// with one canned reply, or never answers when told to stay silent, and keeps what it received.
#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <utility>

namespace LocalHttps {

// Runs the main thread's events until `done` holds; false when `ms` passed first.
inline bool until(const std::function<bool()>& done, int ms = 60000) {
    QDeadlineTimer deadline(ms);
    QTimer tick; // wakes the loop now and then, so `done` is looked at again
    tick.start(20);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A self-signed certificate for 127.0.0.1 and its key, made once per test program with openssl.
struct Certificate {
    QString certificatePath;
    QByteArray certificate;
    QByteArray key;
    bool ok = false;

    static const Certificate& shared() {
        static QTemporaryDir folder;
        static const Certificate made = [] {
            Certificate c;
            if (!folder.isValid()) return c;
            const QString cert = folder.filePath("cert.pem");
            const QString key = folder.filePath("key.pem");
            QProcess openssl;
            openssl.start("openssl",
                          {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                           "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
            if (!openssl.waitForFinished(120000) || openssl.exitStatus() != QProcess::NormalExit ||
                openssl.exitCode() != 0)
                return c;
            QFile certFile(cert), keyFile(key);
            if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) return c;
            c.certificatePath = cert;
            c.certificate = certFile.readAll();
            c.key = keyFile.readAll();
            c.ok = !c.certificate.isEmpty() && !c.key.isEmpty();
            return c;
        }();
        return made;
    }
};

struct Reply {
    Reply(int status = 200, QByteArray body = {}, QByteArray contentType = "application/json",
          QList<QPair<QByteArray, QByteArray>> headers = {})
        : status(status), body(std::move(body)), contentType(std::move(contentType)),
          headers(std::move(headers)) {}
    static Reply silence() {
        Reply r;
        r.silent = true;
        return r;
    }
    static Reply held(int status, QByteArray body) {
        Reply r(status, std::move(body));
        r.hold = true;
        return r;
    }

    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;
    bool silent = false; // reads the request and never answers
    bool hold = false;   // answers only when the test calls release()
};

struct Received {
    QByteArray method;
    QByteArray target;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

class Server : public QTcpServer {
public:
    explicit Server(Reply reply) : m_reply(std::move(reply)) {}
    ~Server() override {
        for (const QPointer<QSslSocket>& s : m_sockets)
            if (s) s->abort();
    }

    bool start() {
        const Certificate& c = Certificate::shared();
        if (!c.ok) return false;
        m_configuration = QSslConfiguration::defaultConfiguration();
        m_configuration.setLocalCertificate(QSslCertificate(c.certificate));
        m_configuration.setPrivateKey(QSslKey(c.key, QSsl::Ec));
        m_configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        return listen(QHostAddress::LocalHost, 0);
    }

    QUrl url(const QString& path = "/report") const {
        return QUrl("https://127.0.0.1:" + QString::number(serverPort()) + path);
    }

    // Answers the requests held back so far.
    void release() {
        for (const QPointer<QSslSocket>& s : std::exchange(m_held, {}))
            if (s) answer(s);
    }

    QList<Received> received;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        m_sockets.append(socket);
        socket->setSslConfiguration(m_configuration);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            take(socket, *buffer);
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    // Takes one whole request out of `buffer` when it has arrived, and answers it.
    void take(QSslSocket* socket, QByteArray& buffer) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        Received r;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
        r.method = request.value(0);
        r.target = request.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            if (colon > 0)
                r.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                 lines.at(i).mid(colon + 1).trimmed());
        }
        const qsizetype length = r.headers.value("content-length", "0").toLongLong();
        if (buffer.size() < end + 4 + length) return;
        r.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        received.append(r);
        if (m_reply.silent) return;
        if (m_reply.hold) {
            m_held.append(socket);
            return;
        }
        answer(socket);
    }

    void answer(QSslSocket* socket) {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(m_reply.status) + " Answer\r\n";
        out += "Content-Type: " + m_reply.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(m_reply.body.size()) + "\r\n";
        for (const auto& [name, value] : m_reply.headers)
            out += name + ": " + value + "\r\n";
        out += "Connection: close\r\n\r\n" + m_reply.body;
        socket->write(out);
        socket->disconnectFromHost();
    }

    Reply m_reply;
    QSslConfiguration m_configuration;
    QList<QPointer<QSslSocket>> m_sockets;
    QList<QPointer<QSslSocket>> m_held;
};

} // namespace LocalHttps
