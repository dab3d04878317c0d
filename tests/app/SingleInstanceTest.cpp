#include "TestEnv.h"

#include "shell/SingleInstance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>

#include <atomic>
#include <thread>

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
    };
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(SingleInstance::messagesFor(arguments, "vantrel"), expected)
            << arguments.join(" ").toStdString();
}

class SingleInstanceSocket : public TempFolders {
protected:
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

} // namespace
