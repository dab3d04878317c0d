#include "shell/SingleInstance.h"

#include "records/Branding.h"
#include "records/FlightRecorder.h"
#include "records/PosixFile.h"
#include "shell/SwitchPlan.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace {

const QByteArray reopenLine = QByteArrayLiteral("reopen");
const QByteArray takenAnswer = QByteArrayLiteral("ok\n");
const QByteArray refusedAnswer = QByteArrayLiteral("no\n");
const QByteArray switchesPrefix = QByteArrayLiteral("switches ");

std::optional<uid_t> peerUser(int descriptor) {
    struct ucred credentials = {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials.uid;
}

// The address of a Unix socket at `path`; nothing (errno ENAMETOOLONG) when it does not fit.
std::optional<struct sockaddr_un> addressAt(const QByteArray& path) {
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return address;
}

// A connected non-blocking stream socket to `path`, or -1 (errno set; EAGAIN: the listener's
// queue of connections is full).
int connectTo(const QByteArray& path) {
    const std::optional<struct sockaddr_un> address = addressAt(path);
    if (!address) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const struct sockaddr*>(&*address), sizeof *address) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// A non-blocking socket listening at `path` that only this user may use, or -1. It is bound in a
// new folder of mode 0700 beside `path`, narrowed to 0600 there and then moved to `path` in one
// step, in place of any file left there: nobody else can reach it at any moment.
int listenAt(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    QByteArray folder = (slash < 0 ? QByteArrayLiteral(".") : path.left(slash)) + "/XXXXXX";
    if (!addressAt(path) || !addressAt(folder + "/s") || !::mkdtemp(folder.data())) return -1;
    const QByteArray bound = folder + "/s";
    const struct sockaddr_un address = *addressAt(bound);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const bool listening =
        fd >= 0 && ::bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd, 50) == 0 && ::chmod(bound.constData(), 0600) == 0 &&
        ::rename(bound.constData(), path.constData()) == 0;
    if (!listening) {
        ::unlink(bound.constData());
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ::rmdir(folder.constData());
    return fd;
}

// A connection the listener took, read on the main thread as its bytes come: at most maxBytes, for
// at most patienceMs. Once a line break or the limit is reached `taken` gets what was read, and
// must finish() the connection; when the other end closes first or the patience runs out, it ends
// without a word. It goes away by itself once ended.
class Connection : public QObject {
public:
    using Taken = std::function<void(Connection* connection, const QByteArray& read)>;

    Connection(int descriptor, Taken taken, QObject* parent)
        : QObject(parent), m_descriptor(descriptor), m_reads(descriptor, QSocketNotifier::Read, this),
          m_taken(std::move(taken)) {
        connect(&m_reads, &QSocketNotifier::activated, this, [this] { read(); });
        m_patience.setSingleShot(true);
        connect(&m_patience, &QTimer::timeout, this, [this] { finish({}); });
        m_patience.start(SingleInstance::patienceMs);
    }
    ~Connection() override { shut(); }

    // Called once when the connection is closed, whichever way: its place among those being read is
    // free from then on, not only once the object is gone.
    void whenShut(std::function<void()> done) { m_whenShut = std::move(done); }

    // Reads what already came. A launch writes its line as soon as it connects: it is taken here,
    // before any connection that waits for more can hold it up.
    void readNow() { read(); }
    bool open() const { return m_descriptor >= 0; }

    // Sends `answer` (none when empty), closes the connection and lets it go.
    void finish(const QByteArray& answer) {
        if (m_descriptor >= 0 && !answer.isEmpty())
            ::send(m_descriptor, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
        shut();
        deleteLater();
    }

private:
    void read() {
        bool ended = false;
        while (m_read.size() < SingleInstance::maxBytes) {
            const qsizetype had = m_read.size();
            m_read.resize(SingleInstance::maxBytes);
            const ssize_t n = ::recv(m_descriptor, m_read.data() + had, size_t(m_read.size() - had), 0);
            m_read.resize(had + qMax<ssize_t>(n, 0));
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
        if (m_read.contains('\n') || m_read.size() >= SingleInstance::maxBytes) {
            m_reads.setEnabled(false);
            m_patience.stop();
            m_taken(this, m_read);
        } else if (ended) {
            finish({});
        }
    }
    void shut() {
        if (m_descriptor < 0) return;
        m_reads.setEnabled(false);
        m_patience.stop();
        ::close(m_descriptor);
        m_descriptor = -1;
        if (auto done = std::exchange(m_whenShut, {})) done();
    }

    int m_descriptor;
    QSocketNotifier m_reads;
    QTimer m_patience{this};
    QByteArray m_read;
    Taken m_taken;
    std::function<void()> m_whenShut;
};

// Waits for `events` on `fd` until `deadline`; false when the time ran out first.
bool await(int fd, short events, const QDeadlineTimer& deadline) {
    for (;;) {
        struct pollfd entry = {fd, events, 0};
        const int got = ::poll(&entry, 1, int(qMax<qint64>(0, deadline.remainingTime())));
        if (got > 0) return true;
        if (got == 0) return false;
        if (errno != EINTR) return false;
    }
}

// The arguments of a launch that the running instance can carry out: all after the program, less
// the address and "--read-text" with its picture.
QStringList forwardable(const QStringList& arguments, const QString& address) {
    QStringList out;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--read-text")) {
            ++i; // the picture's path, whatever it looks like
            continue;
        }
        if (!address.isEmpty() && arguments.at(i) == address) continue;
        out << arguments.at(i);
    }
    return out;
}

} // namespace

QByteArray SingleInstance::Message::encoded() const {
    switch (kind) {
    case Kind::reopen:
        return reopenLine;
    case Kind::address:
        return address.toUtf8();
    case Kind::switches:
        return switchesPrefix +
               QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    }
    return reopenLine;
}

QList<SingleInstance::Base> SingleInstance::bases() {
    QList<Base> out;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) out << Base{runtime, true};
    out << Base{QStringLiteral("/run/user/%1").arg(::geteuid()), true};
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache)) cache = QDir::homePath() + QStringLiteral("/.cache");
    out << Base{cache, false};
    return out;
}

QString SingleInstance::privateFolder(const QList<Base>& bases, QString* why) {
    QStringList problems;
    for (const Base& base : bases) {
        const QByteArray basePath = QFile::encodeName(base.path);
        struct stat st = {};
        // The cache folder is the user's own to make; a runtime folder is made by the session.
        if (!base.mustBePrivate && ::stat(basePath.constData(), &st) != 0 && errno == ENOENT)
            PosixFile::makeFolders(base.path, 0700);
        // A private base is looked at itself (a link to it will not do); the cache folder may be a
        // link the user made, but nobody else may write where it leads.
        const int looked = base.mustBePrivate ? ::lstat(basePath.constData(), &st) : ::stat(basePath.constData(), &st);
        const mode_t others = base.mustBePrivate ? 077 : 022;
        if (looked != 0 || !S_ISDIR(st.st_mode) || (st.st_uid != ::geteuid() && (base.mustBePrivate || st.st_uid != 0)) ||
            (st.st_mode & others) != 0) {
            problems << base.path + QStringLiteral(" is not a folder of this user's that others cannot ") +
                            (base.mustBePrivate ? QStringLiteral("enter") : QStringLiteral("write to"));
            continue;
        }
        const QString folder = base.path + QStringLiteral("/vantrel");
        const QByteArray path = QFile::encodeName(folder);
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
            problems << folder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
            continue;
        }
        // Opened without following a link: the entry checked is the one narrowed and used.
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool ours = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                          ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
        if (fd >= 0) ::close(fd);
        if (!ours) {
            problems << folder + QStringLiteral(" is not a folder of this user's");
            continue;
        }
        return folder;
    }
    if (why) *why = problems.join(QStringLiteral("; "));
    return {};
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), m_path(std::move(socketPath)) {
    if (m_path.isEmpty()) {
        const QString folder = privateFolder(bases(), &m_problem);
        if (!folder.isEmpty()) m_path = folder + QStringLiteral("/instance.socket");
    }
}

SingleInstance::~SingleInstance() {
    // The socket goes first, the lock last: a later launch never finds the lock free while this
    // socket still answers.
    close();
    if (m_adopted >= 0) ::close(m_adopted);
    if (m_lock >= 0) ::close(m_lock);
}

void SingleInstance::close() {
    // Connections taken and not read yet are let go without an answer: their launches try again.
    for (QObject* connection : std::exchange(m_reading, {}))
        static_cast<Connection*>(connection)->finish({});
    if (m_listener < 0) return;
    m_connections->setEnabled(false);
    m_connections->deleteLater(); // this may be its own signal's call
    m_connections = nullptr;
    ::close(m_listener);
    m_listener = -1;
    if (m_spare >= 0) ::close(m_spare);
    m_spare = -1;
    ::unlink(QFile::encodeName(m_path).constData());
}

void SingleInstance::pause(bool paused) {
    if (m_connections) m_connections->setEnabled(!paused);
}

void SingleInstance::leave() {
    if (m_listener >= 0) {
        m_connections->setEnabled(false);
        m_connections->deleteLater();
        m_connections = nullptr;
        ::close(m_listener);
        m_listener = -1;
    }
    if (m_lock >= 0) ::close(m_lock);
    m_lock = -1;
    m_left = true;
}

bool SingleInstance::adopt(int lock, int listener) {
    struct stat passed = {}, file = {};
    // The lock: this instance's lock file, its lock held through the description passed on.
    const bool lockOurs = lock >= 0 && m_lock < 0 && !m_path.isEmpty() && ::fstat(lock, &passed) == 0 &&
                          ::stat(QFile::encodeName(lockPath()).constData(), &file) == 0 &&
                          passed.st_dev == file.st_dev && passed.st_ino == file.st_ino &&
                          S_ISREG(passed.st_mode) && passed.st_uid == ::getuid() &&
                          ::flock(lock, LOCK_EX | LOCK_NB) == 0;
    if (!lockOurs) return false; // what is not ours is left alone
    ::fcntl(lock, F_SETFD, FD_CLOEXEC);
    m_lock = lock;
    // The socket: a listening one bound at this instance's path.
    sockaddr_un address = {};
    socklen_t length = sizeof address;
    int accepting = 0;
    socklen_t size = sizeof accepting;
    const QByteArray path = QFile::encodeName(m_path);
    const bool listenerOurs =
        listener >= 0 && ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sun_family == AF_UNIX &&
        ::getsockopt(listener, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) == 0 && accepting &&
        length > offsetof(sockaddr_un, sun_path) &&
        QByteArray(address.sun_path, int(qstrnlen(address.sun_path, sizeof address.sun_path))) == path;
    if (!listenerOurs) return true;
    ::fcntl(listener, F_SETFD, FD_CLOEXEC);
    ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
    m_adopted = listener;
    return true;
}

QString SingleInstance::lockPath() const {
    static const QString suffix = QStringLiteral(".socket");
    return (m_path.endsWith(suffix) ? m_path.chopped(suffix.size()) : m_path) + QStringLiteral(".lock");
}

SingleInstance::Claim SingleInstance::claim() {
    if (m_lock >= 0) return Claim::claimed;
    if (m_left) return Claim::held; // by the copy it was handed to
    if (m_path.isEmpty()) return Claim::unavailable;
    const QByteArray path = QFile::encodeName(lockPath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return Claim::unavailable;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        return Claim::unavailable;
    }
    int taken = 0;
    do {
        taken = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (taken != 0 && errno == EINTR);
    if (taken != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Claim::held : Claim::unavailable;
    }
    m_lock = fd; // held until the process ends
    return Claim::claimed;
}

namespace {

// Sends `line` on the connection `fd` and reads the answer: nothing when the connection closed
// without one.
std::optional<SingleInstance::Handover> handOver(int fd, const QByteArray& line, const QDeadlineTimer& deadline) {
    using Handover = SingleInstance::Handover;
    // The listener must be this user's own process.
    const std::optional<uid_t> owner = peerUser(fd);
    if (!owner || *owner != ::getuid()) return Handover::noInstance;

    qsizetype sent = 0;
    while (sent < line.size()) {
        if (!await(fd, POLLOUT, deadline)) return Handover::noAnswer;
        const ssize_t n = ::send(fd, line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return std::nullopt;
        sent += n;
    }
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!await(fd, POLLIN, deadline)) return Handover::noAnswer;
        char buffer[16];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        answer.append(buffer, n);
        if (answer.size() > 64) break;
    }
    if (answer.startsWith(takenAnswer)) return Handover::taken;
    if (answer.startsWith(refusedAnswer)) return Handover::refused;
    return std::nullopt;
}

} // namespace

SingleInstance::Handover SingleInstance::forward(const Message& message, bool waitForListener) {
    QByteArray line = message.encoded();
    if (line.size() > maxBytes - 1) return Handover::tooLong;
    line.append('\n');

    const QDeadlineTimer deadline(answerPatienceMs);
    const QByteArray path = QFile::encodeName(m_path);
    for (;;) {
        const int fd = connectTo(path);
        if (fd < 0) {
            if (errno == EAGAIN) { // a listener too busy to take connections
                if (deadline.hasExpired()) return Handover::noAnswer;
                ::poll(nullptr, 0, 50);
                continue;
            }
            const bool notYet = errno == ENOENT || errno == ECONNREFUSED;
            if (!waitForListener || !notYet || deadline.hasExpired()) return Handover::noInstance;
            // The holder of the lock is still starting, or it is quitting: once it has ended, this
            // process is next.
            if (claim() == Claim::claimed) return Handover::noInstance;
            ::poll(nullptr, 0, 50);
            continue;
        }
        const std::optional<Handover> answer = handOver(fd, line, deadline);
        ::close(fd);
        if (answer) return *answer;
        // Closed without an answer: the instance let the connection go (a crowd of others) or
        // stopped taking launches (it quits). Either way the message was not taken: again.
        if (deadline.hasExpired()) return Handover::noAnswer;
        ::poll(nullptr, 0, 20);
    }
}

bool SingleInstance::listen() {
    // Only the holder of the lock listens: without it, another process could be the instance.
    if (claim() != Claim::claimed) return false;
    if (m_listener >= 0) return true;
    if (m_adopted >= 0) {
        // The socket the copy before this one listened on, passed on with its waiting connections.
        m_listener = m_adopted;
        m_adopted = -1;
        m_connections = new QSocketNotifier(m_listener, QSocketNotifier::Read, this);
        connect(m_connections, &QSocketNotifier::activated, this, &SingleInstance::takeConnections);
        return true;
    }
    // Holding the lock, a socket file at the path is one left by an instance that ended: the new
    // socket takes its place.
    m_listener = listenAt(QFile::encodeName(m_path));
    if (m_listener < 0) return false;
    m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_connections = new QSocketNotifier(m_listener, QSocketNotifier::Read, this);
    connect(m_connections, &QSocketNotifier::activated, this, &SingleInstance::takeConnections);
    return true;
}

bool SingleInstance::isListening() const {
    return m_listener >= 0;
}

void SingleInstance::takeConnections() {
    for (;;) {
        const int descriptor = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor >= 0) {
            arrived(descriptor);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if ((errno == EMFILE || errno == ENFILE) && m_spare >= 0) {
            // No descriptor left for it: the spare one makes room to take the connection and drop
            // it, so it stops calling for attention, and is taken back at once.
            ::close(m_spare);
            const int dropped = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (dropped >= 0) ::close(dropped);
            m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (dropped >= 0) continue;
        }
        // Nothing can be taken now (no descriptor or memory to spare): the socket stays, and is
        // looked at again a little later rather than calling for attention at once, for ever.
        m_connections->setEnabled(false);
        QPointer<SingleInstance> self(this);
        QTimer::singleShot(100, this, [self] {
            if (self && self->m_connections) self->m_connections->setEnabled(true);
        });
        return;
    }
}

std::optional<SingleInstance::Message> SingleInstance::accept(const QByteArray& message,
                                                              const QString& scheme) {
    QByteArray line = message;
    if (line.endsWith('\n')) line.chop(1);
    if (line.size() >= maxBytes || line.contains('\n') || line.contains('\0')) return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(line);
    if (utf8.hasError()) return std::nullopt;
    if (line == reopenLine) return Message::reopen();
    if (line.startsWith(switchesPrefix)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.mid(switchesPrefix.size()), &error);
        if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
        QStringList arguments;
        for (const QJsonValue& value : document.array()) {
            if (!value.isString()) return std::nullopt;
            arguments << value.toString();
        }
        if (arguments.isEmpty()) return std::nullopt;
        return Message::switched(arguments);
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(scheme, Qt::CaseInsensitive) != 0) return std::nullopt;
    return Message::link(text);
}

QList<SingleInstance::Message> SingleInstance::messagesFor(const QStringList& arguments,
                                                           const QString& scheme) {
    QString address;
    for (qsizetype i = 1; i < arguments.size() && address.isEmpty(); ++i) {
        const QString& argument = arguments.at(i);
        const QUrl url(argument, QUrl::StrictMode);
        // A link of the scheme too long for a message goes as one whether or not it reads as an
        // address: forward() refuses it as it refuses every link of that length, and it is never
        // taken for a launch without a link.
        const bool ofScheme = argument.size() > scheme.size() && argument.at(scheme.size()) == QLatin1Char(':') &&
                              argument.startsWith(scheme, Qt::CaseInsensitive);
        if ((url.isValid() && url.scheme().compare(scheme, Qt::CaseInsensitive) == 0) ||
            (ofScheme && argument.toUtf8().size() > maxBytes - 1))
            address = argument;
    }
    QList<Message> messages;
    if (!address.isEmpty()) messages << Message::link(address);
    const QStringList rest = forwardable(arguments, address);
    // Only switches that ask the running instance for something are worth a message.
    if (!SwitchPlan::plan(QStringList{arguments.value(0)} + rest, true, 0, QDir::homePath()).isEmpty())
        messages << Message::switched(rest);
    const qsizetype readText = arguments.indexOf(QStringLiteral("--read-text"));
    const bool readsText = readText >= 1 && readText + 1 < arguments.size();
    if (messages.isEmpty() && !readsText) messages << Message::reopen();
    return messages;
}

void SingleInstance::arrived(int descriptor) {
    const std::optional<uid_t> peer = peerUser(descriptor);
    if (!peer || *peer != ::getuid()) {
        FlightRecorder::shared().record(QStringLiteral("instance-peer-refused"));
        ::close(descriptor);
        return;
    }
    auto* connection = new Connection(
        descriptor,
        [this](Connection* connection, const QByteArray& read) {
            // A process on its way out takes nothing it would drop: the launch tries again.
            if (m_quitting && m_quitting()) {
                connection->finish({});
                return;
            }
            const qsizetype end = read.indexOf('\n');
            const std::optional<Message> message =
                end < 0 ? std::nullopt : accept(read.left(end + 1), Branding::urlScheme());
            // The answer first: the later launch ends while the instance carries the message out. A
            // line that asks for nothing is refused in words; one cut off gets no answer.
            connection->finish(message ? takenAnswer : end < 0 ? QByteArray() : refusedAnswer);
            if (!message) return;
            switch (message->kind) {
            case Message::Kind::reopen:
                Q_EMIT reopen();
                break;
            case Message::Kind::address:
                Q_EMIT openURL(message->address);
                break;
            case Message::Kind::switches:
                Q_EMIT switches(message->arguments);
                break;
            }
        },
        this);
    // Its place among those being read is free once it is closed, whichever way.
    connection->whenShut([self = QPointer<SingleInstance>(this), connection] {
        if (self) self->m_reading.removeOne(connection);
    });
    connection->readNow();
    if (!connection->open()) return; // taken (or ended) at once
    // Beyond the connections being read, the one that waited longest is let go without a word (its
    // launch, if it is one, tries again): whoever holds connections open never keeps a launch out.
    if (m_reading.size() >= maxConnections) static_cast<Connection*>(m_reading.first())->finish({});
    m_reading.append(connection);
}
