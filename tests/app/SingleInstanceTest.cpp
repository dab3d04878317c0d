#include "TestEnv.h"

#include "shell/SingleInstance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>

#include <atomic>
#include <thread>

namespace {

TEST(SingleInstanceMessages, OnlyReopenAndOurOwnScheme) {
    const QList<QPair<QByteArray, std::optional<QString>>> cases = {
        {"reopen\n", QStringLiteral("reopen")},
        {"vantrel://log\n", QStringLiteral("vantrel://log")},
        {"vantrel://settings/about", QStringLiteral("vantrel://settings/about")},
        {"VANTREL://welcome/2\n", QStringLiteral("VANTREL://welcome/2")},
        {"http://example.com/\n", std::nullopt},
        {"file:///etc/passwd\n", std::nullopt},
        {"vantrel-evil://log\n", std::nullopt},
        {"vantrel://log\nreopen\n", std::nullopt},
        {QByteArray("vantrel://lo\0g\n", 15), std::nullopt},
        {"vantrel://\xff\xfe\n", std::nullopt},
        {"\n", std::nullopt},
        {"vantrel://" + QByteArray(5000, 'a') + "\n", std::nullopt},
    };
    for (const auto& [message, expected] : cases)
        EXPECT_EQ(SingleInstance::accept(message, "vantrel"), expected) << message.left(40).toStdString();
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

TEST_F(SingleInstanceSocket, ASecondLaunchHandsOverItsAddress) {
    const QString path = scratch() + "/instance.socket";
    SingleInstance first(path);
    EXPECT_FALSE(elsewhere<bool>([&] { return SingleInstance(path).forward("reopen"); })); // nobody listens
    ASSERT_TRUE(first.listen());
    EXPECT_EQ(TestFiles::mode(path), 0600);
    QStringList got;
    int reopens = 0;
    QObject::connect(&first, &SingleInstance::openURL, [&got](const QString& a) { got << a; });
    QObject::connect(&first, &SingleInstance::reopen, [&reopens] { ++reopens; });

    EXPECT_TRUE(elsewhere<bool>([&] { return SingleInstance(path).forward("vantrel://log"); }));
    EXPECT_TRUE(elsewhere<bool>([&] { return SingleInstance(path).forward("reopen"); }));
    EXPECT_FALSE(elsewhere<bool>([&] { return SingleInstance(path).forward("https://example.com"); }));
    EXPECT_EQ(got, QStringList{"vantrel://log"});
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

} // namespace
