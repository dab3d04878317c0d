#include "TestEnv.h"

#include "shell/AppDelegate.h"
#include "shell/SignalPipe.h"
#include "shell/SingleInstance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Message = SingleInstance::Message;
using Handover = SingleInstance::Handover;
using Claim = SingleInstance::Claim;

TEST(SingleInstanceMessages, OnlyReopenOurOwnSchemeAndSwitches) {
    const QList<QPair<QByteArray, std::optional<Message>>> cases = {
        {"reopen\n", Message::reopen()},
        {"vantrel://log\n", Message::link("vantrel://log")},
        {"vantrel://settings/about", Message::link("vantrel://settings/about")},
        {"VANTREL://welcome/2\n", Message::link("VANTREL://welcome/2")},
        {"http://example.com/\n", std::nullopt},
        {"file:///etc/passwd\n", std::nullopt},
        {"vantrel-evil://log\n", std::nullopt},
        {"vantrel://log\nreopen\n", std::nullopt},
        {QByteArray("vantrel://lo\0g\n", 15), std::nullopt},
        {"vantrel://\xff\xfe\n", std::nullopt},
        {"\n", std::nullopt},
        {"vantrel://" + QByteArray(5000, 'a') + "\n", std::nullopt},
        {R"(switches ["--pane","log"])"
         "\n",
         Message::switched({"--pane", "log"})},
        {R"(switches ["--welcome","3","--demo-card"])", Message::switched({"--welcome", "3", "--demo-card"})},
        {R"(switches [])"
         "\n",
         std::nullopt},
        {R"(switches ["--pane",3])"
         "\n",
         std::nullopt},
        {R"(switches {"--pane":"log"})"
         "\n",
         std::nullopt},
        {R"(switches ["--pane")"
         "\n",
         std::nullopt},
        {R"(switches ["--pane","log"] trailing)"
         "\n",
         std::nullopt},
        {"switches [\"" + QByteArray(5000, 'a') + "\"]\n", std::nullopt},
    };
    for (const auto& [message, expected] : cases)
        EXPECT_EQ(SingleInstance::accept(message, "vantrel"), expected) << message.left(40).toStdString();
    // Every message reads back as itself.
    for (const Message& m : {Message::reopen(), Message::link("vantrel://log"),
                             Message::switched({"--pane", "log", "tab\there", "quote\"", "line\nbreak"})})
        EXPECT_EQ(SingleInstance::accept(m.encoded() + '\n', "vantrel"), m) << m.encoded().toStdString();
}

TEST(SingleInstanceMessages, WhatALaterLaunchHandsOver) {
    const QString picture = QStringLiteral("/tmp/words.png");
    const QList<QPair<QStringList, QList<Message>>> cases = {
        {{"vantrel"}, {Message::reopen()}},
        {{"vantrel", "vantrel://log"}, {Message::link("vantrel://log")}},
        {{"vantrel", "--settings"}, {Message::switched({"--settings"})}},
        {{"vantrel", "--pane", "log"}, {Message::switched({"--pane", "log"})}},
        {{"vantrel", "--welcome", "3"}, {Message::switched({"--welcome", "3"})}},
        {{"vantrel", "--demo-card"}, {Message::switched({"--demo-card"})}},
        {{"vantrel", "vantrel://settings/about", "--demo-card"},
         {Message::link("vantrel://settings/about"), Message::switched({"--demo-card"})}},
        // The text is read by the later launch itself: nothing to hand over for it.
        {{"vantrel", "--read-text", picture}, {}},
        {{"vantrel", "--read-text", "--settings"}, {}},
        {{"vantrel", "--settings", "--read-text", picture}, {Message::switched({"--settings"})}},
        // Switches that ask for nothing, or that do not read as expected, make a reopen request.
        {{"vantrel", "--pane", "nowhere"}, {Message::reopen()}},
        {{"vantrel", "-x"}, {Message::reopen()}},
        {{"vantrel", "--read-text"}, {Message::reopen()}},
        // A link of the scheme that does not read as an address is no link, unless it is too long
        // for a message: then it goes as one, for forward() to refuse it as any link of its length.
        {{"vantrel", "vantrel://bad host/log"}, {Message::reopen()}},
        {{"vantrel", "vantrel://bad host/" + QString(5000, 'a')}, {Message::link("vantrel://bad host/" + QString(5000, 'a'))}},
        {{"vantrel", "VANTREL://bad host/" + QString(5000, 'a'), "--settings"},
         {Message::link("VANTREL://bad host/" + QString(5000, 'a')), Message::switched({"--settings"})}},
        {{"vantrel", "vantrelx://bad host/" + QString(5000, 'a')}, {Message::reopen()}},
    };
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(SingleInstance::messagesFor(arguments, "vantrel"), expected)
            << arguments.join(" ").toStdString();
}

class SingleInstanceSocket : public TempFolders {
protected:
    // What the listener at `path` answers to `bytes` sent on a connection of their own (`shut`: the
    // sending side shut after them) by the time it closes the connection; "not sent" or "not
    // closed" when it could not be sent or was not closed within a while.
    QByteArray answerTo(const QString& path, const QByteArray& bytes, bool shut = false) {
        return elsewhere<QByteArray>([&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray name = QFile::encodeName(path);
            std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
            QByteArray got;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size() ||
                (shut && ::shutdown(fd, SHUT_WR) != 0)) {
                got = "not sent";
            } else {
                const timeval limit = {10, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                char buffer[16];
                ssize_t n = 0;
                while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                    got.append(buffer, n);
                if (n < 0) got = "not closed";
            }
            ::close(fd);
            return got;
        });
    }
    // Runs `work` on another thread while this one serves events, and gives its answer.
    template <class T> T elsewhere(std::function<T()> work) {
        std::atomic<bool> done{false};
        T answer{};
        std::thread worker([&] {
            answer = work();
            done = true;
        });
        QDeadlineTimer deadline(30000);
        while (!done && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        worker.join();
        return answer;
    }
};

TEST_F(SingleInstanceSocket, ASecondLaunchHandsOverItsAddressAndSwitches) {
    const QString path = scratch() + "/instance.socket";
    SingleInstance first(path);
    EXPECT_EQ(elsewhere<Handover>([&] { return SingleInstance(path).forward(Message::reopen()); }),
              Handover::noInstance); // nobody listens
    ASSERT_TRUE(first.listen());
    EXPECT_EQ(TestFiles::mode(path), 0600);
    QStringList got;
    int reopens = 0;
    QList<QStringList> switched;
    QObject::connect(&first, &SingleInstance::openURL, [&got](const QString& a) { got << a; });
    QObject::connect(&first, &SingleInstance::reopen, [&reopens] { ++reopens; });
    QObject::connect(&first, &SingleInstance::switches, [&switched](const QStringList& a) { switched << a; });

    const auto send = [&](const Message& m) {
        return elsewhere<Handover>([&] { return SingleInstance(path).forward(m); });
    };
    EXPECT_EQ(send(Message::link("vantrel://log")), Handover::taken);
    EXPECT_EQ(send(Message::reopen()), Handover::taken);
    EXPECT_EQ(send(Message::switched({"--pane", "log"})), Handover::taken);
    EXPECT_EQ(send(Message::link("https://example.com")), Handover::refused);
    EXPECT_EQ(got, QStringList{"vantrel://log"});
    EXPECT_EQ(reopens, 1);
    EXPECT_EQ(switched, (QList<QStringList>{{"--pane", "log"}}));
}

// A link too long for one message is refused whole by the sender: nothing reaches the instance,
// not even a part cut in the middle of an escape.
TEST_F(SingleInstanceSocket, AnOverlongLinkIsNeverSent) {
    const QString path = scratch() + "/instance.socket";
    SingleInstance first(path);
    ASSERT_TRUE(first.listen());
    int connections = 0;
    QObject::connect(&first, &SingleInstance::openURL, [&connections] { ++connections; });
    const QString start = "vantrel://settings/";
    const qsizetype escapes = (SingleInstance::maxBytes - 1 - start.size()) / 6; // the most that fit
    QString link = start + QString("%C3%A9").repeated(escapes + 1);
    EXPECT_EQ(elsewhere<Handover>([&] { return SingleInstance(path).forward(Message::link(link)); }),
              Handover::tooLong);
    EXPECT_EQ(connections, 0);
    link.truncate(start.size() + escapes * 6);
    EXPECT_EQ(elsewhere<Handover>([&] { return SingleInstance(path).forward(Message::link(link)); }),
              Handover::taken);
    EXPECT_EQ(connections, 1);
}

// The lock beside the socket decides who is the instance: never two, and a live instance's socket
// is never replaced, however long it takes to answer.
TEST_F(SingleInstanceSocket, OnlyTheHolderOfTheLockListens) {
    const QString path = scratch() + "/instance.socket";
    auto first = std::make_unique<SingleInstance>(path);
    ASSERT_EQ(first->claim(), Claim::claimed);
    ASSERT_TRUE(first->listen());
    EXPECT_EQ(TestFiles::mode(first->lockPath()), 0600);
    EXPECT_EQ(first->lockPath(), scratch() + "/instance.lock");

    SingleInstance second(path);
    EXPECT_EQ(second.claim(), Claim::held);
    EXPECT_FALSE(second.listen());
    EXPECT_TRUE(first->isListening());
    // The first instance does not serve its events now (a busy main thread): the later launch
    // waits and gives up, and the socket is still the first one's.
    EXPECT_EQ(SingleInstance(path).forward(Message::reopen(), true), Handover::noAnswer);
    EXPECT_FALSE(second.listen());
    int reopens = 0;
    QObject::connect(first.get(), &SingleInstance::reopen, [&reopens] { ++reopens; });
    EXPECT_EQ(elsewhere<Handover>([&] { return SingleInstance(path).forward(Message::reopen()); }),
              Handover::taken);
    EXPECT_EQ(reopens, 2); // the message that was not answered in time is still carried out

    // Once the first has ended, the next one takes over (its socket file left behind or not).
    first.reset();
    TestFiles::write(path, "left over");
    EXPECT_EQ(second.claim(), Claim::claimed);
    EXPECT_TRUE(second.listen());
}

// A later launch that finds the lock held waits for the holder to listen.
TEST_F(SingleInstanceSocket, ALaterLaunchWaitsForTheHolderToListen) {
    const QString path = scratch() + "/instance.socket";
    SingleInstance first(path);
    ASSERT_EQ(first.claim(), Claim::claimed);
    int reopens = 0;
    QObject::connect(&first, &SingleInstance::reopen, [&reopens] { ++reopens; });
    std::atomic<bool> started{false};
    std::atomic<int> result{-1};
    std::thread later([&] {
        SingleInstance second(path);
        started = true;
        result = int(second.forward(Message::reopen(), second.claim() == Claim::held));
    });
    QDeadlineTimer deadline(30000);
    while (!started && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    ASSERT_TRUE(first.listen());
    while (result < 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    later.join();
    EXPECT_EQ(Handover(result.load()), Handover::taken);
    EXPECT_EQ(reopens, 1);
}

TEST_F(SingleInstanceSocket, AnEndlessMessageIsCutOff) {
    const QString path = scratch() + "/instance.socket";
    SingleInstance first(path);
    ASSERT_TRUE(first.listen());
    int messages = 0;
    QObject::connect(&first, &SingleInstance::openURL, [&messages] { ++messages; });
    const bool answered = elsewhere<bool>([&] {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(5000)) return true;
        socket.write("vantrel://" + QByteArray(64 * 1024, 'a'));
        socket.waitForBytesWritten(5000);
        // The listener gives up on the message and closes the connection without an answer.
        socket.waitForDisconnected(10000);
        return socket.bytesAvailable() > 0;
    });
    EXPECT_FALSE(answered);
    EXPECT_EQ(messages, 0);
}

// A crowd of connections held open at once, more than there are descriptors left: the listener
// drops what is over the connections it reads and keeps listening, and the next launch is taken.
TEST_F(SingleInstanceSocket, ACrowdOfConnectionsNeverEndsListening) {
    const QString path = scratch() + "/instance.socket";
    constexpr int crowd = 1100;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    ASSERT_LT(size_t(encoded.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const auto openDescriptors = [] { return int(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size()); };

    // Descriptors left to the listener: a few (it runs out), and plenty (only the bound holds it).
    for (const int headroom : {16, 4 * crowd}) {
        SCOPED_TRACE(headroom);
        SingleInstance first(path);
        ASSERT_TRUE(first.listen());
        int reopens = 0;
        QObject::connect(&first, &SingleInstance::reopen, [&reopens] { ++reopens; });
        int ready[2], release[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
        ASSERT_GE(before.rlim_max, rlim_t(crowd + 64));
        // The crowd is another process: its connections take none of this process's descriptors.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            rlimit room = before;
            room.rlim_cur = room.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &room);
            for (int i = 0; i < crowd; ++i) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                if (fd >= 0) (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            }
            char byte = 'x';
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(release[0], &byte, 1); // until the test lets go
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        rlimit bounded = before;
        bounded.rlim_cur = rlim_t(openDescriptors() + headroom);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &bounded), 0);
        const auto crowdIn = [&] {
            pollfd entry{ready[0], POLLIN, 0};
            return ::poll(&entry, 1, 0) > 0;
        };
        QDeadlineTimer deadline(120000);
        while (!crowdIn() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(crowdIn());
        QCoreApplication::processEvents();
        EXPECT_TRUE(first.isListening());
        EXPECT_TRUE(QFileInfo::exists(path));
        ::close(release[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(ready[0]);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

        EXPECT_EQ(elsewhere<Handover>([&] { return SingleInstance(path).forward(Message::reopen()); }),
                  Handover::taken);
        EXPECT_EQ(reopens, 1);
    }
}

// Idle connections to the socket, each a plain client that never writes: connected in order, and
// watched for the listener closing them.
class IdleConnections {
public:
    explicit IdleConnections(const QString& path) {
        m_address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        std::memcpy(m_address.sun_path, encoded.constData(), size_t(encoded.size()));
    }
    ~IdleConnections() {
        for (const int fd : m_fds)
            if (fd >= 0) ::close(fd);
    }
    // Opens `count` more; their indexes follow those of the ones before.
    void open(int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&m_address), sizeof m_address), 0);
            m_fds << fd;
        }
    }
    // The indexes of the connections the listener has closed.
    QList<int> closed() const {
        QList<int> out;
        for (int i = 0; i < m_fds.size(); ++i) {
            pollfd entry{m_fds[i], POLLIN, 0};
            char byte = 0;
            if (m_fds[i] < 0 || (::poll(&entry, 1, 0) == 1 && ::recv(m_fds[i], &byte, 1, MSG_PEEK) <= 0)) out << i;
        }
        return out;
    }
    // Replaces each connection the listener closed with a new one, as a process that reconnects at
    // once; gives how many.
    int renew() {
        int renewed = 0;
        for (int i = 0; i < m_fds.size(); ++i) {
            pollfd entry{m_fds[i], POLLIN, 0};
            char byte = 0;
            if (m_fds[i] < 0 || ::poll(&entry, 1, 0) != 1 || ::recv(m_fds[i], &byte, 1, MSG_PEEK) > 0) continue;
            ::close(m_fds[i]);
            m_fds[i] = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            (void)::connect(m_fds[i], reinterpret_cast<const sockaddr*>(&m_address), sizeof m_address);
            ++renewed;
        }
        return renewed;
    }
    // Closes the connection at `index` from this end.
    void drop(int index) {
        ::close(m_fds[index]);
        m_fds[index] = -1;
    }
    int size() const { return int(m_fds.size()); }

private:
    sockaddr_un m_address{};
    QList<int> m_fds;
};

// Beyond maxConnections connections being read, the one that waited longest is let go at once (not
// after the patience for its line), and the places of connections that went are free again.
TEST_F(SingleInstanceSocket, AtMostMaxConnectionsAreReadAndTheLongestWaitingGoes) {
    const QString path = scratch() + "/instance.socket";
    SingleInstance first(path);
    ASSERT_TRUE(first.listen());
    constexpr int bound = SingleInstance::maxConnections;
    IdleConnections idle(path);
    idle.open(bound + 8);
    QList<int> oldest;
    for (int i = 0; i < 8; ++i)
        oldest << i;
    // Well within the patience for a line, which would close them all at once.
    const auto until = [](const std::function<bool()>& done) {
        QDeadlineTimer deadline(SingleInstance::patienceMs / 2);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    };
    EXPECT_TRUE(until([&] { return idle.closed().size() >= 8; }));
    EXPECT_EQ(idle.closed(), oldest);

    // The rest go from their end; a launch is taken meanwhile, and then as many as the bound are
    // read again: one more lets the first of them go, and only it.
    for (int i = 8; i < idle.size(); ++i)
        idle.drop(i);
    EXPECT_EQ(elsewhere<Handover>([&] { return SingleInstance(path).forward(Message::reopen()); }),
              Handover::taken);
    const int start = idle.size();
    idle.open(bound + 1);
    QList<int> gone;
    for (int i = 0; i < start; ++i)
        gone << i;
    EXPECT_TRUE(until([&] { return idle.closed().size() > start; }));
    EXPECT_EQ(idle.closed(), gone + QList<int>{start});
}

// Whatever holds the socket (connections kept open and opened again as soon as they are closed, by
// a process of the same user), a launch is taken at once, never refused and never kept waiting.
TEST_F(SingleInstanceSocket, ALaunchIsTakenWhateverHoldsTheSocket) {
    const QString path = scratch() + "/instance.socket";
    SingleInstance first(path);
    ASSERT_TRUE(first.listen());
    int reopens = 0;
    QObject::connect(&first, &SingleInstance::reopen, [&reopens] { ++reopens; });
    std::atomic<bool> stop{false};
    std::atomic<int> renewed{0};
    std::thread crowd([&] {
        IdleConnections idle(path);
        idle.open(40);
        while (!stop) {
            renewed += idle.renew();
            ::poll(nullptr, 0, 1);
        }
    });
    // The listener has met the crowd: it closed some of it, which came back.
    QDeadlineTimer met(30000);
    while (renewed < 8 && !met.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const bool crowded = renewed >= 8;
    // Within the second a later launch is answered in, far below the crowd's patience.
    QDeadlineTimer second(1000);
    const Handover handed = elsewhere<Handover>([&] { return SingleInstance(path).forward(Message::reopen()); });
    EXPECT_FALSE(second.hasExpired());
    stop = true;
    crowd.join();
    EXPECT_TRUE(crowded);
    EXPECT_EQ(handed, Handover::taken);
    EXPECT_EQ(reopens, 1);
}

// A launch that meets a quit (the process has a termination signal, or has stopped listening) is not
// taken and gets no answer: it waits for the process to end and becomes the instance itself.
TEST_F(SingleInstanceSocket, ALaunchThatMeetsAQuitBecomesTheInstance) {
    const QString path = scratch() + "/instance.socket";
    auto first = std::make_unique<SingleInstance>(path);
    ASSERT_TRUE(first->listen());
    bool quitting = false;
    first->setQuitting([&quitting] { return quitting; });
    int reopens = 0;
    QObject::connect(first.get(), &SingleInstance::reopen, [&reopens] { ++reopens; });

    // Signalled: a message that comes is closed without an answer.
    quitting = true;
    const QByteArray answer = answerTo(path, "reopen\n");
    EXPECT_EQ(answer, QByteArray());
    EXPECT_EQ(reopens, 0);

    // A launch whose connection waits on the socket while the quit begins: it is let go unanswered
    // with the socket, and the launch runs once the quitting process has ended.
    quitting = false;
    std::atomic<int> result{-1}, claimed{-1};
    std::thread later([&] {
        SingleInstance second(path);
        result = int(second.forward(Message::reopen(), second.claim() == Claim::held));
        claimed = int(second.claim());
    });
    pollfd waiting{first->listenerDescriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 30000), 1);
    first->close();
    first.reset();
    later.join();
    EXPECT_EQ(Handover(result.load()), Handover::noInstance);
    EXPECT_EQ(Claim(claimed.load()), Claim::claimed);
    EXPECT_EQ(reopens, 0);
}

// The application's own wiring of the instance to its quit. Once the quit begins, the socket is gone:
// a launch during the quit's waits (which serve events) reaches nobody and waits for the lock. Once a
// termination signal has come, before the quit steps run, a launch's message is let go unanswered.
TEST_F(SingleInstanceSocket, TheApplicationTakesNoLaunchOnceItsQuitBegins) {
    const QString path = scratch() + "/instance.socket";
    SingleInstance instance(path);
    ASSERT_TRUE(instance.listen());
    int reopens = 0;
    QObject::connect(&instance, &SingleInstance::reopen, [&reopens] { ++reopens; });
    AppDelegate delegate({QStringLiteral("/opt/vantrel/vantrel")});
    delegate.holdLaunchesWhileQuitting(instance);
    AppDelegate::Steps& steps = delegate.steps();
    steps.record = [](const QString&, const FlightRecorder::Fields&) {};
    steps.exit = [](int) {};
    steps.quitPatience = [] {};

    // Signalled, the quit steps not yet begun.
    {
        SignalPipe pipe;
        ASSERT_TRUE(pipe.watch(SIGTERM));
        ASSERT_EQ(::raise(SIGTERM), 0);
        EXPECT_EQ(answerTo(path, "reopen\n"), QByteArray());
        EXPECT_EQ(reopens, 0);
    }
    // The quit under way.
    QByteArray answer = "not asked";
    steps.quitting = [&] { answer = answerTo(path, "reopen\n"); };
    delegate.willTerminate();
    EXPECT_EQ(answer, "not sent");
    EXPECT_EQ(reopens, 0);
}

// A message cut short by its sender is not carried out and gets no answer, and the next one is
// taken. Listening leaves nothing beside the lock but the socket; closing takes the socket away.
TEST_F(SingleInstanceSocket, AMessageCutShortIsDroppedAndListeningLeavesOnlyTheSocket) {
    const QString folder = scratch() + "/run";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/instance.socket";
    SingleInstance first(path);
    ASSERT_TRUE(first.listen());
    const auto entries = [&folder] {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    EXPECT_EQ(entries(), (QStringList{"instance.lock", "instance.socket"}));
    int reopens = 0;
    QObject::connect(&first, &SingleInstance::reopen, [&reopens] { ++reopens; });

    // Sent with its end shut, so the listener sees the message end before its line break.
    const QByteArray answer = answerTo(path, "reopen", true);
    EXPECT_EQ(answer, QByteArray());
    EXPECT_EQ(reopens, 0);
    EXPECT_EQ(elsewhere<Handover>([&] { return SingleInstance(path).forward(Message::reopen()); }),
              Handover::taken);
    EXPECT_EQ(reopens, 1);

    first.close();
    EXPECT_FALSE(first.isListening());
    EXPECT_EQ(entries(), QStringList{"instance.lock"});
    EXPECT_EQ(elsewhere<Handover>([&] { return SingleInstance(path).forward(Message::reopen()); }),
              Handover::noInstance);
    // And it listens again.
    ASSERT_TRUE(first.listen());
    EXPECT_EQ(TestFiles::mode(path), 0600);
    EXPECT_EQ(elsewhere<Handover>([&] { return SingleInstance(path).forward(Message::reopen()); }),
              Handover::taken);
    EXPECT_EQ(reopens, 2);
}

TEST_F(SingleInstanceSocket, AStaleSocketIsReplaced) {
    const QString path = scratch() + "/instance.socket";
    TestFiles::write(path, "left over");
    SingleInstance first(path);
    EXPECT_TRUE(first.listen());
}

// A lock file that is not this user's plain file is not used: no instance claims it.
TEST_F(SingleInstanceSocket, ALockThatIsNoPlainFileIsUnavailable) {
    const QString path = scratch() + "/instance.socket";
    ASSERT_TRUE(QFile::link(scratch() + "/elsewhere", scratch() + "/instance.lock"));
    SingleInstance first(path);
    EXPECT_EQ(first.claim(), Claim::unavailable);
    EXPECT_FALSE(QFile::exists(scratch() + "/elsewhere"));
}

// The instance's socket and lock lie in a folder of our own that nobody else can enter. A base
// that others may enter or write to, a link, or a "vantrel" that is no folder of ours (planted
// there by another user: simulated here by modes and links, and by another owner when the test may
// give files away) is passed over for the next base.
TEST_F(SingleInstanceSocket, ThePrivateFolderIsOneNobodyElseCanEnter) {
    using Base = SingleInstance::Base;
    const QString good = scratch() + "/good";
    ASSERT_TRUE(QDir().mkpath(good));
    ASSERT_EQ(::chmod(QFile::encodeName(good).constData(), 0700), 0);
    const auto folder = [this](const QString& name, mode_t mode) {
        const QString path = scratch() + "/" + name;
        EXPECT_TRUE(QDir().mkpath(path));
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    };
    const QString open = folder("open", 0777);         // like /tmp
    const QString readable = folder("readable", 0755); // others may enter
    const QString link = scratch() + "/link";
    ASSERT_TRUE(QFile::link(good, link));
    const QString plantedLink = folder("plantedLink", 0700);
    ASSERT_TRUE(QFile::link(good, plantedLink + "/vantrel"));
    const QString plantedFile = folder("plantedFile", 0700);
    ASSERT_TRUE(TestFiles::write(plantedFile + "/vantrel", "x"));
    const QString wide = folder("wide", 0700);
    ASSERT_TRUE(QDir().mkpath(wide + "/vantrel"));
    ASSERT_EQ(::chmod(QFile::encodeName(wide + "/vantrel").constData(), 0777), 0);
    const QString cache = folder("cache", 0755); // the cache folder need only be closed to writers
    const QString writable = folder("writable", 0775);

    const struct {
        QList<Base> bases;
        QString expected;
    } cases[] = {
        {{{good, true}}, good + "/vantrel"},
        {{{open, true}, {good, true}}, good + "/vantrel"},
        {{{readable, true}, {good, true}}, good + "/vantrel"},
        {{{link, true}, {cache, false}}, cache + "/vantrel"},
        {{{plantedLink, true}, {plantedFile, true}, {writable, false}}, QString()},
        {{{wide, true}}, wide + "/vantrel"}, // our own folder, narrowed
        {{{open, false}, {cache, false}}, cache + "/vantrel"},
        // A cache folder that does not exist yet is made; a runtime folder never is.
        {{{scratch() + "/gone", true}, {scratch() + "/new/.cache", false}}, scratch() + "/new/.cache/vantrel"},
    };
    for (const auto& c : cases) {
        QString why;
        EXPECT_EQ(SingleInstance::privateFolder(c.bases, &why), c.expected) << why.toStdString();
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(why.isEmpty());
            continue;
        }
        struct stat st = {};
        ASSERT_EQ(::lstat(QFile::encodeName(c.expected).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u) << c.expected.toStdString();
    }
    EXPECT_FALSE(QFile::exists(good + "/vantrel/instance.lock"));
    EXPECT_FALSE(QFileInfo(open + "/vantrel").exists());

    // A "vantrel" of another user is never used, whatever its mode.
    if (::geteuid() == 0) {
        const QString theirs = folder("theirs", 0700);
        ASSERT_TRUE(QDir().mkpath(theirs + "/vantrel"));
        ASSERT_EQ(::chown(QFile::encodeName(theirs + "/vantrel").constData(), 65534, 65534), 0);
        EXPECT_EQ(SingleInstance::privateFolder({{theirs, true}}), QString());
        const QString lent = folder("lent", 0700);
        ASSERT_EQ(::chown(QFile::encodeName(lent).constData(), 65534, 65534), 0);
        EXPECT_EQ(SingleInstance::privateFolder({{lent, true}}), QString());
    }
}

// The bases follow the environment: the runtime folder when absolute, the login manager's folder,
// then the cache folder.
TEST(SingleInstanceBases, RuntimeThenLoginManagerThenCache) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR"), cache = qgetenv("XDG_CACHE_HOME");
    const QString user = QString::number(::geteuid());
    qputenv("XDG_RUNTIME_DIR", "/run/here");
    qputenv("XDG_CACHE_HOME", "/c");
    QList<SingleInstance::Base> bases = SingleInstance::bases();
    ASSERT_EQ(bases.size(), 3);
    EXPECT_EQ(bases[0].path, "/run/here");
    EXPECT_TRUE(bases[0].mustBePrivate);
    EXPECT_EQ(bases[1].path, "/run/user/" + user);
    EXPECT_EQ(bases[2].path, "/c");
    EXPECT_FALSE(bases[2].mustBePrivate);
    qputenv("XDG_RUNTIME_DIR", "relative");
    qunsetenv("XDG_CACHE_HOME");
    bases = SingleInstance::bases();
    ASSERT_EQ(bases.size(), 2);
    EXPECT_EQ(bases[1].path, QDir::homePath() + "/.cache");
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("XDG_CACHE_HOME", cache);
    if (runtime.isNull()) qunsetenv("XDG_RUNTIME_DIR");
    if (cache.isNull()) qunsetenv("XDG_CACHE_HOME");
}

// Without a private folder nobody can claim the instance, and nobody listens.
TEST_F(SingleInstanceSocket, NoPrivateFolderNoInstance) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR"), cache = qgetenv("XDG_CACHE_HOME");
    const QString open = scratch() + "/open";
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    qputenv("XDG_RUNTIME_DIR", open.toUtf8());
    qputenv("XDG_CACHE_HOME", open.toUtf8());
    SingleInstance instance;
    if (!QFileInfo::exists("/run/user/" + QString::number(::geteuid()))) {
        EXPECT_EQ(instance.socketPath(), QString());
        EXPECT_FALSE(instance.problem().isEmpty());
        EXPECT_EQ(instance.claim(), Claim::unavailable);
        EXPECT_FALSE(instance.listen());
    }
    EXPECT_FALSE(QFileInfo(open + "/vantrel").exists());
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("XDG_CACHE_HOME", cache);
    if (runtime.isNull()) qunsetenv("XDG_RUNTIME_DIR");
    if (cache.isNull()) qunsetenv("XDG_CACHE_HOME");
}

// A termination signal ends the process even while the main thread is held up: the pipe's own
// thread calls the backstop once the patience has run out, with the signal's number; so does the
// normal quit once its patience has begun.
TEST(SignalPipeTest, ASignalEndsTheProcessWhileTheMainThreadIsHeldUp) {
    std::mutex lock;
    std::condition_variable woke;
    int ended = 0;
    int arrivals = 0;
    {
        SignalPipe pipe(nullptr,
                        [&](int signal) {
                            std::lock_guard<std::mutex> hold(lock);
                            ended = signal;
                            woke.notify_all();
                        },
                        200);
        QObject::connect(&pipe, &SignalPipe::arrived, [&arrivals] { ++arrivals; });
        ASSERT_TRUE(pipe.watch(SIGTERM));
        ASSERT_EQ(::raise(SIGTERM), 0);
        // The main thread does not serve its events (held up, as by a clipboard that does not answer).
        std::unique_lock<std::mutex> hold(lock);
        EXPECT_TRUE(woke.wait_for(hold, std::chrono::seconds(30), [&] { return ended != 0; }));
        EXPECT_EQ(ended, SIGTERM);
        EXPECT_EQ(arrivals, 0);
    }
    // The normal quit, held to the same patience: the backstop ends it, with no signal's number.
    ended = -1;
    {
        SignalPipe pipe(nullptr,
                        [&](int signal) {
                            std::lock_guard<std::mutex> hold(lock);
                            ended = signal;
                            woke.notify_all();
                        },
                        200);
        pipe.startPatience();
        std::unique_lock<std::mutex> hold(lock);
        EXPECT_TRUE(woke.wait_for(hold, std::chrono::seconds(30), [&] { return ended != -1; }));
        EXPECT_EQ(ended, 0);
    }
    // A pipe that goes away before any signal calls nothing.
    ended = 0;
    {
        SignalPipe pipe(nullptr, [&](int signal) { ended = signal; }, 1);
        ASSERT_TRUE(pipe.watch(SIGTERM));
    }
    EXPECT_EQ(ended, 0);
}

} // namespace
