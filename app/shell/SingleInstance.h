#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QSocketNotifier;

// One running application per user. The instance holds an exclusive lock (flock) on a file beside
// its socket for as long as it runs. Both lie in a folder of our own that nobody else can enter
// (privateFolder()), never in a folder that others can write to, where another user could plant a
// file of the same name. A later process that finds the lock held hands the running instance its
// messages and ends: it never replaces a socket whose owner is alive and never runs as a second
// instance, also when the instance could not listen. A socket is only ever replaced by the process
// that holds the lock (one left by an instance that ended).
//
// Messages are one line of at most maxBytes - 1 bytes of UTF-8: "reopen", an address of the
// application's own scheme, or "switches " followed by a JSON array of command-line arguments. The
// instance answers "ok" to a message it takes and "no" to a line it refuses. Connections from other
// users are closed unread; a message cut off is closed without an answer, and so is a connection
// let go to make room for others (at most maxConnections are read at once; the one that waited
// longest goes). A launch whose connection closes without an answer tries again: the instance was
// busy, or it is quitting and the launch becomes the instance once it has ended.
// Handing over needs no application object and no display. The socket is a plain Unix socket of
// mode 0600, served on the main thread.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxBytes = 4096;
    // How long the listener waits for the line of a connection it took.
    static constexpr int patienceMs = 3000;
    // Connections read at once; beyond them, the one that waited longest is closed.
    static constexpr int maxConnections = 32;
    // How long a later launch waits for the running instance to take its message.
    static constexpr int answerPatienceMs = 15000;

    struct Message {
        enum class Kind { reopen, address, switches };
        Kind kind = Kind::reopen;
        QString address;       // Kind::address
        QStringList arguments; // Kind::switches: the launch's arguments after the program
        bool operator==(const Message&) const = default;

        static Message reopen() { return {}; }
        static Message link(QString address) { return {Kind::address, std::move(address), {}}; }
        static Message switched(QStringList arguments) { return {Kind::switches, {}, std::move(arguments)}; }
        // The line sent, without its line break.
        QByteArray encoded() const;
    };

    enum class Claim {
        claimed,    // this process holds the lock: it is the instance
        held,       // a live process holds it: hand over to that one
        unavailable // no private folder, or the lock file cannot be used (not a plain file of ours)
    };

    // A folder that may hold the private folder: `base` itself must be a folder (not a link) of
    // this user that nobody else may enter when `mustBePrivate`; otherwise one that nobody else may
    // write to, made when missing.
    struct Base {
        QString path;
        bool mustBePrivate = true;
    };
    // Where the private folder may lie, in the order tried: $XDG_RUNTIME_DIR (when absolute), the
    // login manager's /run/user/<user id>, then the user's cache folder ($XDG_CACHE_HOME, else
    // ~/.cache).
    static QList<Base> bases();
    // "vantrel" in the first base that is as it must be: made with mode 0700 when missing; when it
    // exists it must be a folder of this user, not a link, and is narrowed to 0700. Empty when no
    // base will do; then `why` says what was wrong with each.
    static QString privateFolder(const QList<Base>& bases = SingleInstance::bases(), QString* why = nullptr);

    enum class Handover {
        taken,      // the running instance took the message
        refused,    // it answered that it does not take the message
        tooLong,    // the message is longer than a message may be; nothing was sent
        noAnswer,   // it did not take it within answerPatienceMs
        noInstance, // nobody listens on the socket (or it is not this user's)
    };

    // `socketPath` empty: "instance.socket" in privateFolder() (none when there is no private
    // folder: the claim is then unavailable). The lock file is the socket's path with ".lock" in
    // place of ".socket" (or added).
    explicit SingleInstance(QString socketPath = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    QString socketPath() const { return m_path; }
    QString lockPath() const;
    // Why there is no private folder, when there is none.
    const QString& problem() const { return m_problem; }

    // Takes the instance lock without waiting. Once claimed, it stays this process's until it ends;
    // otherwise each call tries again.
    Claim claim();
    // Hands `message` to the running instance. A connection closed without an answer is tried
    // again until the patience runs out. With `waitForListener`, a socket that is missing or not
    // listening yet is tried again too, while another process holds the lock (it is starting, or
    // quitting); when the lock comes free meanwhile, this process claims it and the answer is
    // noInstance. Blocks the calling thread; needs no event loop.
    Handover forward(const Message& message, bool waitForListener = false);
    // Starts listening. Claims the lock first when claim() was not called; never listens while
    // another process holds it. A socket file left over is replaced only while this process holds
    // the lock. False when listening failed.
    bool listen();
    bool isListening() const;
    // Stops listening and removes the socket file; the lock stays until the process ends.
    // Connections taken and not answered yet are closed without an answer.
    void close();
    // While `quitting` answers true, no message is taken: its connection closes without an answer
    // and its launch waits for this process to end.
    void setQuitting(std::function<bool()> quitting) { m_quitting = std::move(quitting); }

    // Handing the instance to the copy an update starts, which goes on with the same lock and
    // listening socket, so the instance never stands free between the two copies.
    // This process's lock and listening socket (-1 for none).
    int lockDescriptor() const { return m_lock; }
    int listenerDescriptor() const { return m_listener; }
    // Stops (true) or resumes (false) taking connections, while the new copy may take them.
    void pause(bool paused);
    // The new copy serves the instance now: lets go of the lock and the socket without removing
    // the socket file.
    void leave();
    // In the new copy: takes over the lock `lock` and the listening socket `listener` passed on
    // (each -1 when not passed), when they are this instance's own lock file and socket; anything
    // else is left alone. True when the lock was taken over.
    bool adopt(int lock, int listener);

    // What a message asks for: nothing unless it is one of the three kinds above, the address is of
    // `scheme` and the switches are a JSON array of texts.
    static std::optional<Message> accept(const QByteArray& message, const QString& scheme);

    // The messages a launch with `arguments` (position 0 is the executable) hands to the running
    // instance, in order: its address of `scheme`, then its switches (without "--read-text" and its
    // picture, which the later process reads itself), or "reopen" when it has neither and reads no
    // text. A link of `scheme` longer than a message may be is its address even when it does not
    // read as one, so that forward() refuses it.
    static QList<Message> messagesFor(const QStringList& arguments, const QString& scheme);

Q_SIGNALS:
    void reopen();
    void openURL(const QString& address);
    void switches(const QStringList& arguments);

private:
    // Takes every connection waiting on the socket.
    void takeConnections();
    // A connection taken: this user's are read, others closed unread.
    void arrived(int descriptor);

    QString m_path;
    QString m_problem;
    int m_listener = -1;
    QSocketNotifier* m_connections = nullptr;
    QList<QObject*> m_reading; // connections being read, oldest first
    int m_spare = -1;  // a descriptor held back, given up to take and drop a connection when none is left
    int m_lock = -1;
    int m_adopted = -1; // a listening socket passed on by the copy before, until listen()
    bool m_left = false; // the instance was handed on: nothing of it is this process's any more
    std::function<bool()> m_quitting;
};
