#include "shell/SingleInstance.h"

#include "records/Branding.h"
#include "records/FlightRecorder.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray reopenMessage = QByteArrayLiteral("reopen");

std::optional<uid_t> peerUser(qintptr descriptor) {
    struct ucred credentials = {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials.uid;
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), m_path(std::move(socketPath)) {
    if (m_path.isEmpty()) {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (folder.isEmpty()) folder = QDir::tempPath();
        m_path = QDir(folder).filePath(QStringLiteral("vantrel-%1.socket").arg(::getuid()));
    }
}

SingleInstance::~SingleInstance() {
    if (m_server) m_server->close();
}

bool SingleInstance::forward(const QString& message) {
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(patienceMs)) return false;
    // The listener must be this user's own process.
    const std::optional<uid_t> owner = peerUser(socket.socketDescriptor());
    if (!owner || *owner != ::getuid()) return false;
    QByteArray bytes = message.toUtf8().left(maxBytes - 1);
    bytes.append('\n');
    socket.write(bytes);
    if (!socket.waitForBytesWritten(patienceMs)) return false;
    // The listener answers once it has taken the message.
    if (!socket.waitForReadyRead(patienceMs)) return false;
    return socket.read(8).startsWith("ok");
}

bool SingleInstance::listen() {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path)) {
        // Another instance that started meanwhile keeps its socket.
        QLocalSocket probe;
        probe.connectToServer(m_path);
        if (probe.waitForConnected(500)) return false;
        // A socket left by an instance that ended without closing it.
        QLocalServer::removeServer(m_path);
        if (!m_server->listen(m_path)) return false;
    }
    ::chmod(QFile::encodeName(m_path).constData(), 0600);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection())
            arrived(socket);
    });
    return true;
}

bool SingleInstance::isListening() const {
    return m_server && m_server->isListening();
}

std::optional<QString> SingleInstance::accept(const QByteArray& message, const QString& scheme) {
    QByteArray line = message;
    if (line.endsWith('\n')) line.chop(1);
    if (line.size() >= maxBytes || line.contains('\n') || line.contains('\0')) return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(line);
    if (utf8.hasError()) return std::nullopt;
    if (text == QString::fromLatin1(reopenMessage)) return text;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(scheme, Qt::CaseInsensitive) != 0) return std::nullopt;
    return text;
}

void SingleInstance::arrived(QLocalSocket* socket) {
    socket->setParent(this);
    const std::optional<uid_t> peer = peerUser(socket->socketDescriptor());
    if (!peer || *peer != ::getuid()) {
        FlightRecorder::shared().record(QStringLiteral("instance-peer-refused"));
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setReadBufferSize(maxBytes);
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    timer->start(patienceMs);
    auto buffer = std::make_shared<QByteArray>();
    auto take = [this, socket, buffer] {
        buffer->append(socket->read(maxBytes - buffer->size()));
        const qsizetype end = buffer->indexOf('\n');
        if (end < 0 && buffer->size() < maxBytes) return; // more to come
        socket->disconnect(this);
        const std::optional<QString> message =
            end < 0 ? std::nullopt : accept(buffer->left(end + 1), Branding::urlScheme());
        if (message) socket->write("ok\n");
        socket->flush();
        socket->disconnectFromServer();
        socket->deleteLater();
        if (!message) return;
        if (*message == QString::fromLatin1(reopenMessage))
            Q_EMIT reopen();
        else
            Q_EMIT openURL(*message);
    };
    connect(socket, &QLocalSocket::readyRead, this, take);
    if (socket->bytesAvailable() > 0) take();
}
